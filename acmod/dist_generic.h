// The scorer of generic models: an external distance-computation library
// computes the costs of all states of a frame at once and delivers them into
// the cost cache of an inner integer scorer, which computes whatever the
// library leaves open. The library's costs of the first frames can be kept
// in a score matrix for later passes. In lag mode each call delivers the
// frame given by the previous call while the library works on the new one.
//
// The library is reached through IDistanceComputation, registered once by
// the application (or a test); without one, generic models cannot be scored.
#ifndef ORVEX_ACMOD_DIST_GENERIC_H
#define ORVEX_ACMOD_DIST_GENERIC_H

#include <cstdint>

#include "acmod/dist_algo.h"

namespace orvex {

// The distance-computation library's six operations. Results: 0 success;
// Create gives -1 when the work buffer is too small.
class IDistanceComputation {
 public:
  virtual int32_t Create(const char* fileName, uint32_t dims, uint32_t cacheEntries, uint32_t phonemes, void* work,
                         uint32_t workSize, void** handle) = 0;
  virtual int32_t SetFeatureMatrix(void* handle, const uint16_t* factors) = 0;
  virtual int32_t SetFeature(void* handle, uint32_t pass, uint32_t frame, const uint8_t* features) = 0;
  virtual int32_t ComputeScores(void* handle, uint32_t pass, uint32_t frame, uint32_t a, uint32_t b) = 0;
  // Writes the costs available into cache; *pending becomes 0 when all are.
  virtual int32_t FillScores(void* handle, int16_t* cache, uint32_t* pending) = 0;
  virtual int32_t Close(void* handle) = 0;

 protected:
  ~IDistanceComputation() = default;
};

// Registers the library (none: generic models are refused).
void DistanceComputation_Register(IDistanceComputation* library);
IDistanceComputation* DistanceComputation_Get();

constexpr uint32_t kDistGenericWorkSmall = 10000;
constexpr uint32_t kDistGenericWorkLarge = 3000000;
constexpr uint32_t kDistGenericNameSize = 128;

// Makes the integer scorer for a model kind (flags word without bit 15).
Error DistAlgo_CreateInteger(OOCAllocator& alloc, IAcMod* acmod, uint16_t flags, DistAlgo** out);

class DistAlgoGeneric : public Object, public IDistAlgo {
 public:
  DistAlgoGeneric(OOCAllocator* alloc, IAcMod* acmod, IDistanceComputation* lib)
      : m_alloc(alloc), m_acmod(acmod), m_lib(lib) {}
  ~DistAlgoGeneric() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, DistAlgoGeneric** out);

  Error SetParam(uint32_t id, uint32_t value) override { return m_inner->SetParam(id, value); }
  Error GetParam(uint32_t id, uint32_t* value) override { return m_inner->GetParam(id, value); }
  Error FillInStateMemento(void* buffer, uint32_t* size) override { return m_inner->FillInStateMemento(buffer, size); }
  Error SetStateMemento(const void* buffer) override { return m_inner->SetStateMemento(buffer); }
  Error FillInDistCalcFunc(DistCalcFunc* record, void** object) override;
  Error Start() override { return m_inner->Start(); }
  Error Stop() override { return m_inner->Stop(); }
  Object* CastToObject() override { return this; }

  Error InitCalculateDistances(const uint8_t* features, uint32_t flag, int32_t offset, uint32_t frame, uint32_t lag,
                               uint32_t* ready);
  Error InitCalculateDistancesSecondPass(const uint8_t* features, uint32_t flag, int32_t offset, uint32_t frame,
                                         uint32_t* ready);
  int16_t CalculateDistance(uint32_t id);
  DistAlgo* Inner() const { return m_inner; }
  const char* FileName() const { return m_name; }
  uint32_t MatrixRows() const { return m_rows; }

 private:
  Error Init();
  void Store(int32_t result) {
    if (result != 0 && !m_err) m_err = err_GenerateErrorInternal();
  }
  void SetFeatureMatrix();
  void FillUntilDone();
  void CopyToRow(uint32_t frame);
  int16_t* Row(uint32_t frame) const { return m_matrix + size_t{frame} * m_inner->CacheSize(); }

  OOCAllocator* m_alloc;
  IAcMod* m_acmod;
  IDistanceComputation* m_lib;
  DistAlgo* m_inner = nullptr;
  void* m_handle = nullptr;
  uint8_t* m_work = nullptr;
  uint32_t m_pending = 0;
  uint32_t m_flag = 0;
  int32_t m_offset = 0;
  int32_t m_frame = -1;
  int32_t m_lastNoFeatures = -1;
  bool m_disc = false;
  uint8_t* m_features = nullptr;
  uint32_t m_dims = 0;
  Error m_err;
  int16_t* m_matrix = nullptr;  // rows x cache entries; a row starting with the marker is not filled
  uint32_t m_rows = 0;
  uint16_t* m_factors = nullptr;
  char m_name[kDistGenericNameSize] = {};
};

}  // namespace orvex

#endif
