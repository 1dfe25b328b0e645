#include "platform/param/param_db.h"

#include <algorithm>

#include "platform/stream/byte_order.h"

namespace orvex {

bool ParameterCheck_Boolean(uint32_t value) { return value <= 1; }
bool ParameterCheck_NonNegative(uint32_t value) { return static_cast<int32_t>(value) >= 0; }
bool ParameterCheck_Positive(uint32_t value) { return static_cast<int32_t>(value) > 0; }
bool ParameterCheck_NoCheck(uint32_t) { return true; }

namespace {

Error UnknownParam() { return err_GenerateErrorNotSupported("Unknown parameter."); }

constexpr uint32_t kMaxStoredKind = static_cast<uint32_t>(ParamKind::Computed);

}  // namespace

ParamDB::~ParamDB() { m_alloc->Free(m_entries); }

Error ParamDB::Create(OOCAllocator& mem, OOCAllocator& own, ParamDB** out) {
  return OOC_NewObject(mem, out, &own);
}

const ParamDB::Entry* ParamDB::Find(uint32_t id) const {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_entries[i].id == id) return &m_entries[i];
  }
  return nullptr;
}

ParamDB::Entry* ParamDB::Find(uint32_t id) {
  return const_cast<Entry*>(static_cast<const ParamDB*>(this)->Find(id));
}

Error ParamDB::FindOrFail(uint32_t id, Entry** out) {
  *out = Find(id);
  return *out != nullptr ? kOk : UnknownParam();
}

Error ParamDB::FindOrFail(uint32_t id, const Entry** out) const {
  *out = Find(id);
  return *out != nullptr ? kOk : UnknownParam();
}

Error ParamDB::Reserve(uint32_t needed) {
  if (needed <= m_capacity) return kOk;
  uint32_t capacity = vx_GrowCapacity(m_capacity, needed);
  VX_TRY(m_alloc->ReallocArray(&m_entries, capacity));
  m_capacity = capacity;
  return kOk;
}

Error ParamDB::Add(uint32_t id, ParamKind kind, uint32_t defaultValue, ParameterCheck check,
                   uint32_t* field, IComputedParams* computer) {
  if (Find(id) != nullptr) return err_GenerateErrorArg("id");
  if (m_count == UINT32_MAX) return err_GenerateErrorLimit("Too many parameters.");
  VX_TRY(Reserve(m_count + 1));
  Entry& e = m_entries[m_count++];
  e.id = id;
  e.kind = kind;
  e.value = defaultValue;
  e.factoryValue = defaultValue;
  e.check = check != nullptr ? check : ParameterCheck_NoCheck;
  e.field = field;
  e.computer = computer;
  if (field != nullptr) *field = defaultValue;
  return kOk;
}

Error ParamDB::AddPublicParam(uint32_t id, uint32_t defaultValue, ParameterCheck check) {
  return Add(id, ParamKind::Public, defaultValue, check, nullptr, nullptr);
}

Error ParamDB::AddPrivateParam(uint32_t id, uint32_t defaultValue, ParameterCheck check) {
  return Add(id, ParamKind::Private, defaultValue, check, nullptr, nullptr);
}

Error ParamDB::AddPublicReadOnlyParam(uint32_t id, uint32_t defaultValue, ParameterCheck check) {
  return Add(id, ParamKind::ReadOnly, defaultValue, check, nullptr, nullptr);
}

Error ParamDB::AddRef(uint32_t id, ParamKind kind, uint32_t defaultValue, ParameterCheck check,
                      uint32_t* field) {
  if (field == nullptr) return err_GenerateErrorArg("field");
  return Add(id, kind, defaultValue, check, field, nullptr);
}

Error ParamDB::AddPublicParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check,
                                 uint32_t* field) {
  return AddRef(id, ParamKind::Public, defaultValue, check, field);
}

Error ParamDB::AddPrivateParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check,
                                  uint32_t* field) {
  return AddRef(id, ParamKind::Private, defaultValue, check, field);
}

// A signed field has the size and alignment of an unsigned one, and the two
// may alias each other.
Error ParamDB::AddPublicParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check,
                                 int32_t* field) {
  return AddRef(id, ParamKind::Public, defaultValue, check, reinterpret_cast<uint32_t*>(field));
}

Error ParamDB::AddPrivateParamRef(uint32_t id, uint32_t defaultValue, ParameterCheck check,
                                  int32_t* field) {
  return AddRef(id, ParamKind::Private, defaultValue, check, reinterpret_cast<uint32_t*>(field));
}

Error ParamDB::AddComputedParam(uint32_t id, uint32_t defaultValue, ParameterCheck check,
                                IComputedParams* computer) {
  return Add(id, ParamKind::Computed, defaultValue, check, nullptr, computer);
}

Error ParamDB::RemoveParam(uint32_t id) {
  Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  uint32_t index = static_cast<uint32_t>(e - m_entries);
  // Later entries move down so that declaration order is kept.
  for (uint32_t i = index + 1; i < m_count; ++i) m_entries[i - 1] = m_entries[i];
  --m_count;
  return kOk;
}

Error ParamDB::GetParam(uint32_t id, uint32_t* value) const {
  const Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  *value = e->Get();
  return kOk;
}

Error ParamDB::GetFactoryParam(uint32_t id, uint32_t* value) const {
  const Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  *value = e->factoryValue;
  return kOk;
}

Error ParamDB::GetParamKind(uint32_t id, ParamKind* kind) const {
  const Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  *kind = e->kind;
  return kOk;
}

bool ParamDB::IsParamValueValid(uint32_t id, uint32_t value) const {
  const Entry* e = Find(id);
  return e != nullptr && e->check(value);
}

bool ParamDB::IsComputedParam(uint32_t id) const {
  const Entry* e = Find(id);
  return e != nullptr && e->kind == ParamKind::Computed;
}

Error ParamDB::SetParam(uint32_t id, uint32_t value) {
  Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  if (e->kind == ParamKind::ReadOnly) return err_GenerateErrorNotSupported("Parameter is read-only.");
  if (!e->check(value)) return err_GenerateErrorArg("value");
  e->Put(value);
  return kOk;
}

Error ParamDB::SetFactoryParam(uint32_t id, uint32_t value) {
  Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  if (!e->check(value)) return err_GenerateErrorArg("value");
  e->factoryValue = value;
  return kOk;
}

Error ParamDB::ResetParamToFactorySetting(uint32_t id) {
  Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  e->Put(e->factoryValue);
  return kOk;
}

void ParamDB::ResetAllParamsToFactorySetting() {
  for (uint32_t i = 0; i < m_count; ++i) m_entries[i].Put(m_entries[i].factoryValue);
}

Error ParamDB::UpdateComputedParam(uint32_t id) {
  Entry* e = nullptr;
  VX_TRY(FindOrFail(id, &e));
  if (e->kind != ParamKind::Computed || e->computer == nullptr) {
    return err_GenerateErrorNotSupported("Parameter is not computable.");
  }
  uint32_t value = e->Get();
  VX_TRY(e->computer->Compute(id, &value));
  // Compute may have declared or removed parameters: look the entry up again.
  VX_TRY(FindOrFail(id, &e));
  e->Put(value);
  return kOk;
}

Error ParamDB::UpdateAllComputedParams() {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_entries[i].kind == ParamKind::Computed && m_entries[i].computer != nullptr) {
      VX_TRY(UpdateComputedParam(m_entries[i].id));
    }
  }
  return kOk;
}

template <class Pred>
Error ParamDB::FetchIds(uint32_t** ids, uint32_t* count, Pred pred) const {
  *ids = nullptr;
  *count = 0;
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_count; ++i) n += pred(m_entries[i]) ? 1 : 0;
  if (n == 0) return kOk;
  uint32_t* list = nullptr;
  VX_TRY(m_alloc->MallocArray(n, &list));
  uint32_t k = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (pred(m_entries[i])) list[k++] = m_entries[i].id;
  }
  *ids = list;
  *count = n;
  return kOk;
}

Error ParamDB::FetchPublicParams(uint32_t** ids, uint32_t* count) const {
  return FetchIds(ids, count, [](const Entry& e) { return e.kind != ParamKind::Private; });
}

Error ParamDB::FetchSettableParams(uint32_t** ids, uint32_t* count) const {
  return FetchIds(ids, count, [](const Entry& e) { return e.kind == ParamKind::Public || e.kind == ParamKind::Computed; });
}

Error ParamDB::FetchComputableParams(uint32_t** ids, uint32_t* count) const {
  return FetchIds(ids, count, [](const Entry& e) { return e.kind == ParamKind::Computed; });
}

Error ParamDB::FetchAllParams(uint32_t** ids, uint32_t* count) const {
  return FetchIds(ids, count, [](const Entry&) { return true; });
}

Error ParamDB::FetchBinaryBuffer(uint8_t** buffer, uint32_t* size) const {
  *buffer = nullptr;
  *size = 0;
  if (m_count > (UINT32_MAX - kBinaryHeaderSize) / kBinaryRecordSize) {
    return err_GenerateErrorLimit("Too many parameters.");
  }
  uint32_t total = kBinaryHeaderSize + m_count * kBinaryRecordSize;
  uint8_t* out = nullptr;
  VX_TRY(m_alloc->MallocArray(total, &out));
  vx_PutU32LE(out, m_count);
  uint8_t* p = out + kBinaryHeaderSize;
  for (uint32_t i = 0; i < m_count; ++i, p += kBinaryRecordSize) {
    const Entry& e = m_entries[i];
    vx_PutU32LE(p, e.id);
    vx_PutU32LE(p + 4, static_cast<uint32_t>(e.kind));
    vx_PutU32LE(p + 8, e.factoryValue);
    vx_PutU32LE(p + 12, e.Get());
  }
  *buffer = out;
  *size = total;
  return kOk;
}

// A stored value of a declared parameter passes its check as SetParam
// would, or is one the parameter already holds: a default may lie outside
// the check, and a database in its factory state must read its own stored
// form back.
bool ParamDB::AcceptsStored(const Entry& e, uint32_t value) {
  return e.check(value) || value == e.factoryValue || value == e.Get();
}

Error ParamDB::LoadBinaryBuffer(const uint8_t* buffer, uint32_t size) {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  if (size < kBinaryHeaderSize) return err_GenerateErrorData("Parameter buffer is too short.");
  uint32_t count = vx_GetU32LE(buffer);
  if (count > (size - kBinaryHeaderSize) / kBinaryRecordSize ||
      size - kBinaryHeaderSize != count * kBinaryRecordSize) {
    return err_GenerateErrorDataF("Parameter buffer holds %u bytes, not the %u parameters it announces.",
                                  size, count);
  }
  const uint8_t* records = buffer + kBinaryHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records + i * kBinaryRecordSize;
    if (vx_GetU32LE(r + 4) > kMaxStoredKind) {
      return err_GenerateErrorDataF("Parameter 0x%08X has an unknown kind %u.", vx_GetU32LE(r), vx_GetU32LE(r + 4));
    }
  }
  if (count == 0) return kOk;

  // Scratch: the record indices sorted by id (duplicates and the declared
  // parameters are found in n log n, whatever the buffer holds), then for each
  // record the index of the entry it sets, or kNone when it adds one.
  constexpr uint32_t kNone = UINT32_MAX;
  uint32_t* scratch = nullptr;
  VX_TRY(m_alloc->MallocArray(static_cast<size_t>(count) * 2, &scratch));
  uint32_t* order = scratch;
  uint32_t* target = scratch + count;
  auto idOf = [records](uint32_t record) { return vx_GetU32LE(records + record * kBinaryRecordSize); };
  for (uint32_t i = 0; i < count; ++i) {
    order[i] = i;
    target[i] = kNone;
  }
  std::sort(order, order + count, [&](uint32_t a, uint32_t b) { return idOf(a) < idOf(b); });
  for (uint32_t i = 1; i < count; ++i) {
    if (idOf(order[i]) == idOf(order[i - 1])) {
      uint32_t id = idOf(order[i]);
      m_alloc->Free(scratch);
      return err_GenerateErrorDataF("Parameter 0x%08X is stored twice.", id);
    }
  }
  uint32_t toAdd = count;
  Error err = kOk;
  for (uint32_t k = 0; k < m_count && !err; ++k) {
    const Entry& e = m_entries[k];
    uint32_t* hit = std::lower_bound(order, order + count, e.id,
                                     [&](uint32_t record, uint32_t v) { return idOf(record) < v; });
    if (hit != order + count && idOf(*hit) == e.id) {
      target[*hit] = k;
      --toAdd;
      const uint8_t* r = records + *hit * kBinaryRecordSize;
      if (!AcceptsStored(e, vx_GetU32LE(r + 8)) || !AcceptsStored(e, vx_GetU32LE(r + 12))) {
        err = err_GenerateErrorDataF("Parameter 0x%08X: a stored value is refused by its check.", e.id);
      }
    }
  }
  if (!err && toAdd > UINT32_MAX - m_count) err = err_GenerateErrorLimit("Too many parameters.");
  if (!err) err = Reserve(m_count + toAdd);
  if (err) {
    m_alloc->Free(scratch);
    return err;
  }
  // With room reserved nothing below can fail.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* r = records + i * kBinaryRecordSize;
    uint32_t factoryValue = vx_GetU32LE(r + 8);
    uint32_t value = vx_GetU32LE(r + 12);
    Entry* e = nullptr;
    if (target[i] == kNone) {
      e = &m_entries[m_count++];
      e->id = vx_GetU32LE(r);
      e->kind = static_cast<ParamKind>(vx_GetU32LE(r + 4));
      e->check = ParameterCheck_NoCheck;
      e->field = nullptr;
      e->computer = nullptr;
    } else {
      e = &m_entries[target[i]];
    }
    e->factoryValue = factoryValue;
    e->Put(value);
  }
  m_alloc->Free(scratch);
  return kOk;
}

}  // namespace orvex
