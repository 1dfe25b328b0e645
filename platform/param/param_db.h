// Parameter database: a table of 32-bit parameters, each with an id, a
// factory value, a current value, a value check and a kind. Objects with
// settings own one and expose it through IConfig (platform/param/config.h).
//
// Kinds:
// - public: read and set by id, listed among the supported parameters;
// - private: read and set by id like a public one, but not listed;
// - public read-only: read by id and listed, refused by SetParam;
// - computed: a public parameter whose value an IComputedParams object
//   recomputes on UpdateComputedParam; it can also be set like a public one.
// A parameter's value is kept in the database, or, for the "Ref" variants,
// in a 32-bit field of the owning object that the database reads and writes.
//
// Stored form (FetchBinaryBuffer / LoadBinaryBuffer), little-endian:
//   u32 count
//   count records of 16 bytes: u32 id, u32 kind (0 public, 1 private,
//   2 read-only, 3 computed), u32 factory value, u32 current value.
// The buffer is exactly 4 + 16 * count bytes long.
#ifndef ORVEX_PLATFORM_PARAM_PARAM_DB_H
#define ORVEX_PLATFORM_PARAM_PARAM_DB_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// Interface id of IComputedParams.
constexpr uint32_t VX_IID_ICOMPUTEDPARAMS = 0x2D8E702Eu;

// Computes the value of the computed parameters an object declares. On entry
// *value holds the parameter's current value; an implementation that does
// not know the id leaves it unchanged.
class IComputedParams {
 public:
  virtual Error Compute(uint32_t id, uint32_t* value) = 0;

 protected:
  ~IComputedParams() = default;
};

// A value check: true when the value is acceptable for the parameter.
using ParameterCheck = bool (*)(uint32_t value);

// 0 or 1.
bool ParameterCheck_Boolean(uint32_t value);
// The value read as a signed 32-bit number is at least 0.
bool ParameterCheck_NonNegative(uint32_t value);
// The value read as a signed 32-bit number is above 0.
bool ParameterCheck_Positive(uint32_t value);
// Every value.
bool ParameterCheck_NoCheck(uint32_t value);

enum class ParamKind : uint32_t { Public = 0, Private = 1, ReadOnly = 2, Computed = 3 };

class ParamDB {
 public:
  // Size of the stored form's header and of one stored parameter.
  static constexpr uint32_t kBinaryHeaderSize = 4;
  static constexpr uint32_t kBinaryRecordSize = 16;

  // The database takes all its memory from alloc, which must outlive it.
  explicit ParamDB(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~ParamDB();
  ParamDB(const ParamDB&) = delete;
  ParamDB& operator=(const ParamDB&) = delete;

  // Allocates an empty database from mem that takes its memory from own.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, ParamDB** out);
  // Destroys a database made by Create on the same mem allocator.
  static void Delete(OOCAllocator& mem, ParamDB* db) { OOC_DeleteRaw(mem, db); }

  // Declarations. A null check means ParameterCheck_NoCheck. The default is
  // both the factory and the current value; it is not checked (a factory
  // value may lie outside what callers are allowed to set). Declaring an id
  // that exists is an argument error naming "id". For the Ref variants the
  // field receives the default and holds the current value from then on.
  Error AddPublicParam(uint32_t id, uint32_t defaultValue, ParameterCheck check);
  Error AddPrivateParam(uint32_t id, uint32_t defaultValue, ParameterCheck check);
  Error AddPublicReadOnlyParam(uint32_t id, uint32_t defaultValue, ParameterCheck check);
  Error AddPublicParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check, uint32_t* field);
  Error AddPublicParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check, int32_t* field);
  Error AddPrivateParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check, uint32_t* field);
  Error AddPrivateParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check, int32_t* field);
  // computer may be null for a parameter whose value is only ever set.
  Error AddComputedParam(uint32_t id, uint32_t defaultValue, ParameterCheck check,
                         IComputedParams* computer);
  // Removes a parameter; an unknown id is the unknown-parameter error.
  Error RemoveParam(uint32_t id);

  // Queries. An unknown id is a not-supported error "Unknown parameter."
  bool HasParam(uint32_t id) const { return Find(id) != nullptr; }
  Error GetParam(uint32_t id, uint32_t* value) const;
  Error GetFactoryParam(uint32_t id, uint32_t* value) const;
  Error GetParamKind(uint32_t id, ParamKind* kind) const;
  // False for an unknown id.
  bool IsParamValueValid(uint32_t id, uint32_t value) const;
  bool IsComputedParam(uint32_t id) const;

  // Changes. A value the check refuses is an argument error naming "value";
  // SetParam of a read-only parameter is a not-supported error
  // "Parameter is read-only." On any error nothing changes.
  Error SetParam(uint32_t id, uint32_t value);
  Error SetFactoryParam(uint32_t id, uint32_t value);
  Error ResetParamToFactorySetting(uint32_t id);
  void ResetAllParamsToFactorySetting();

  // Runs the parameter's Compute and stores the result (unchecked: the check
  // governs what callers set). Not a computed parameter, or one without a
  // computer: not-supported error "Parameter is not computable."
  Error UpdateComputedParam(uint32_t id);
  // Every computed parameter with a computer, in declaration order; stops at
  // the first failure.
  Error UpdateAllComputedParams();

  // Id lists, in declaration order, allocated from the database's allocator
  // and given back with the matching Return (which accepts null). An empty
  // list is a null array with count 0.
  // Public list: every parameter but the private ones.
  Error FetchPublicParams(uint32_t** ids, uint32_t* count) const;
  void ReturnPublicParams(uint32_t* ids) const { m_alloc->Free(ids); }
  // Settable list: the public and computed parameters (what SetParam takes
  // from an application that only knows the listed ids).
  Error FetchSettableParams(uint32_t** ids, uint32_t* count) const;
  Error FetchComputableParams(uint32_t** ids, uint32_t* count) const;
  void ReturnComputableParams(uint32_t* ids) const { m_alloc->Free(ids); }
  // Every parameter, private ones included.
  Error FetchAllParams(uint32_t** ids, uint32_t* count) const;
  void ReturnAllParams(uint32_t* ids) const { m_alloc->Free(ids); }

  // The stored form of every parameter (see the top of this file), allocated
  // from the database's allocator; give it back with ReturnBinaryBuffer.
  Error FetchBinaryBuffer(uint8_t** buffer, uint32_t* size) const;
  void ReturnBinaryBuffer(const uint8_t* buffer) const { m_alloc->Free(const_cast<uint8_t*>(buffer)); }
  // Reads a stored form. A declared parameter takes the stored factory and
  // current values and keeps its kind, check and field; each stored value
  // must pass its check, unless the parameter holds it already (as current
  // or factory value), else the load is a data error naming the parameter.
  // An undeclared one is
  // added with the stored kind and no check (a stored computed parameter
  // stays computed, without a computer: it can be set but not updated).
  // The whole buffer is checked before anything changes: a malformed one is
  // a data error and a failed allocation a resource error, both leaving the
  // database as it was.
  Error LoadBinaryBuffer(const uint8_t* buffer, uint32_t size);

  uint32_t GetNbrParams() const { return m_count; }
  OOCAllocator* BorrowAllocator() const { return m_alloc; }

 private:
  struct Entry {
    uint32_t id;
    ParamKind kind;
    uint32_t value;         // current value when field is null
    uint32_t factoryValue;
    ParameterCheck check;
    uint32_t* field;        // where the current value lives, or null
    IComputedParams* computer;
    uint32_t Get() const { return field != nullptr ? *field : value; }
    void Put(uint32_t v) {
      if (field != nullptr) *field = v;
      else value = v;
    }
  };

  Error Add(uint32_t id, ParamKind kind, uint32_t defaultValue, ParameterCheck check,
            uint32_t* field, IComputedParams* computer);
  Error AddRef(uint32_t id, ParamKind kind, uint32_t defaultValue, ParameterCheck check, uint32_t* field);
  Error Reserve(uint32_t needed);
  static bool AcceptsStored(const Entry& e, uint32_t value);
  const Entry* Find(uint32_t id) const;
  Entry* Find(uint32_t id);
  Error FindOrFail(uint32_t id, Entry** out);
  Error FindOrFail(uint32_t id, const Entry** out) const;
  template <class Pred>
  Error FetchIds(uint32_t** ids, uint32_t* count, Pred pred) const;

  OOCAllocator* m_alloc;
  Entry* m_entries = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
};

}  // namespace orvex

#endif
