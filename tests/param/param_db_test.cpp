#include "platform/param/param_db.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/stream/byte_order.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kPub = 0x100, kPriv = 0x200, kRo = 0x300, kComp = 0x400, kRef = 0x500, kPrivRef = 0x600;

bool Below10(uint32_t v) { return v < 10; }

struct FakeComputer : IComputedParams {
  uint32_t result = 0;
  Error fail = kOk;
  int calls = 0;
  uint32_t seen = 0;
  Error Compute(uint32_t, uint32_t* value) override {
    ++calls;
    seen = *value;
    if (fail) return fail;
    *value = result;
    return kOk;
  }
};

std::vector<uint32_t> Ids(const ParamDB& db, Error (ParamDB::*fetch)(uint32_t**, uint32_t*) const) {
  uint32_t* ids = nullptr;
  uint32_t count = 99;
  EXPECT_EQ((db.*fetch)(&ids, &count), kOk);
  std::vector<uint32_t> out(ids, ids + count);
  if (count == 0) {
    EXPECT_EQ(ids, nullptr);
  }
  db.ReturnAllParams(ids);
  return out;
}

uint32_t Get(const ParamDB& db, uint32_t id) {
  uint32_t v = 0xDEAD;
  EXPECT_EQ(db.GetParam(id, &v), kOk) << std::hex << id;
  return v;
}

uint32_t Factory(const ParamDB& db, uint32_t id) {
  uint32_t v = 0xDEAD;
  EXPECT_EQ(db.GetFactoryParam(id, &v), kOk) << std::hex << id;
  return v;
}

std::vector<uint8_t> Fetch(const ParamDB& db) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(db.FetchBinaryBuffer(&buf, &size), kOk);
  std::vector<uint8_t> out(buf, buf + size);
  db.ReturnBinaryBuffer(buf);
  return out;
}

void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> Stored(uint32_t count, std::initializer_list<std::vector<uint32_t>> records) {
  std::vector<uint8_t> b;
  PutU32(b, count);
  for (const auto& r : records)
    for (uint32_t w : r) PutU32(b, w);
  return b;
}

// The test fixture: one parameter of each kind.
class ParamDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.AddPublicParam(kPub, 5, Below10), kOk);
    ASSERT_EQ(db.AddPrivateParam(kPriv, 7, ParameterCheck_Boolean), kOk);
    ASSERT_EQ(db.AddPublicReadOnlyParam(kRo, 11, nullptr), kOk);
    ASSERT_EQ(db.AddComputedParam(kComp, 100, Below10, &computer), kOk);
    ASSERT_EQ(db.AddPublicParamRef(kRef, 3, Below10, &field), kOk);
    ASSERT_EQ(db.AddPrivateParamRef(kPrivRef, static_cast<uint32_t>(-6000), nullptr, &signedField), kOk);
  }
  TestHeap heap;
  ParamDB db{&heap.Allocator()};
  FakeComputer computer;
  uint32_t field = 0;
  int32_t signedField = 0;
};

TEST(ParameterCheckTest, AcceptedValues) {
  struct Case {
    uint32_t value;
    bool boolean, nonNegative, positive;
  };
  const Case cases[] = {
      {0, true, true, false},           {1, true, true, true},
      {2, false, true, true},           {0x7FFFFFFFu, false, true, true},
      {0x80000000u, false, false, false}, {0xFFFFFFFFu, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ParameterCheck_Boolean(c.value), c.boolean);
    EXPECT_EQ(ParameterCheck_NonNegative(c.value), c.nonNegative);
    EXPECT_EQ(ParameterCheck_Positive(c.value), c.positive);
    EXPECT_TRUE(ParameterCheck_NoCheck(c.value));
  }
}

TEST_F(ParamDBTest, DeclaredParametersReadBackWithTheirKinds) {
  const struct {
    uint32_t id, value;
    ParamKind kind;
  } expected[] = {{kPub, 5, ParamKind::Public},       {kPriv, 7, ParamKind::Private},
                  {kRo, 11, ParamKind::ReadOnly},     {kComp, 100, ParamKind::Computed},
                  {kRef, 3, ParamKind::Public},       {kPrivRef, static_cast<uint32_t>(-6000), ParamKind::Private}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    EXPECT_TRUE(db.HasParam(e.id));
    EXPECT_EQ(Get(db, e.id), e.value);
    EXPECT_EQ(Factory(db, e.id), e.value);
    ParamKind kind;
    ASSERT_EQ(db.GetParamKind(e.id, &kind), kOk);
    EXPECT_EQ(kind, e.kind);
  }
  EXPECT_EQ(field, 3u);
  EXPECT_EQ(signedField, -6000);
  EXPECT_EQ(db.GetNbrParams(), 6u);
  EXPECT_TRUE(db.IsComputedParam(kComp));
  EXPECT_FALSE(db.IsComputedParam(kPub));
  EXPECT_FALSE(db.IsComputedParam(0x999));
}

TEST_F(ParamDBTest, DuplicateAndUnknownIdsAreRefused) {
  EXPECT_EQ(db.AddPublicParam(kPriv, 0, nullptr).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(db.AddPrivateParamRef(0x777, 0, nullptr, static_cast<uint32_t*>(nullptr)).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(db.GetNbrParams(), 6u);
  EXPECT_EQ(Get(db, kPriv), 7u);

  const uint32_t unknown = 0x999;
  uint32_t v = 0;
  EXPECT_FALSE(db.HasParam(unknown));
  EXPECT_FALSE(db.IsParamValueValid(unknown, 0));
  EXPECT_EQ(db.GetParam(unknown, &v).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text, "Unknown parameter.");
  EXPECT_EQ(db.GetFactoryParam(unknown, &v).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(db.SetParam(unknown, 0).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(db.SetFactoryParam(unknown, 0).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(db.ResetParamToFactorySetting(unknown).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(db.UpdateComputedParam(unknown).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(db.RemoveParam(unknown).Kind(), VX_ERRKIND_NOT_SUPPORTED);
}

TEST_F(ParamDBTest, SetFollowsKindAndCheck) {
  // Checked values.
  EXPECT_TRUE(db.IsParamValueValid(kPub, 9));
  EXPECT_FALSE(db.IsParamValueValid(kPub, 10));
  EXPECT_EQ(db.SetParam(kPub, 10).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "value");
  EXPECT_EQ(Get(db, kPub), 5u);
  EXPECT_EQ(db.SetParam(kPub, 9), kOk);
  EXPECT_EQ(Get(db, kPub), 9u);

  // Private parameters are set and read by id like public ones.
  EXPECT_EQ(db.SetParam(kPriv, 2).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(db.SetParam(kPriv, 1), kOk);
  EXPECT_EQ(Get(db, kPriv), 1u);

  // Read-only refuses even a valid value.
  EXPECT_TRUE(db.IsParamValueValid(kRo, 12));
  EXPECT_EQ(db.SetParam(kRo, 12).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text, "Parameter is read-only.");
  EXPECT_EQ(Get(db, kRo), 11u);

  // A computed parameter may also be set.
  EXPECT_EQ(db.SetParam(kComp, 4), kOk);
  EXPECT_EQ(Get(db, kComp), 4u);
}

TEST_F(ParamDBTest, FieldParametersLiveInTheField) {
  EXPECT_EQ(db.SetParam(kRef, 8), kOk);
  EXPECT_EQ(field, 8u);
  field = 2;  // the object changes its field itself
  EXPECT_EQ(Get(db, kRef), 2u);
  EXPECT_EQ(db.SetParam(kPrivRef, static_cast<uint32_t>(-7200)), kOk);
  EXPECT_EQ(signedField, -7200);
  db.ResetAllParamsToFactorySetting();
  EXPECT_EQ(field, 3u);
  EXPECT_EQ(signedField, -6000);
}

TEST_F(ParamDBTest, FactorySettings) {
  // A default outside the check is kept as the factory value.
  ASSERT_EQ(db.AddPublicParam(0x700, 50, Below10), kOk);
  EXPECT_EQ(Get(db, 0x700), 50u);

  EXPECT_EQ(db.SetFactoryParam(kPub, 12).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(db.SetFactoryParam(kPub, 2), kOk);
  EXPECT_EQ(Factory(db, kPub), 2u);
  EXPECT_EQ(Get(db, kPub), 5u);  // setting the factory value leaves the current one
  EXPECT_EQ(db.SetFactoryParam(kRo, 13), kOk);  // read-only guards only the current value

  ASSERT_EQ(db.SetParam(kPriv, 0), kOk);
  ASSERT_EQ(db.SetParam(0x700, 1), kOk);
  EXPECT_EQ(db.ResetParamToFactorySetting(kPub), kOk);
  EXPECT_EQ(Get(db, kPub), 2u);
  EXPECT_EQ(Get(db, kPriv), 0u);  // only the one parameter
  db.ResetAllParamsToFactorySetting();
  EXPECT_EQ(Get(db, kPriv), 7u);
  EXPECT_EQ(Get(db, kRo), 13u);
  EXPECT_EQ(Get(db, 0x700), 50u);
}

TEST_F(ParamDBTest, ComputedParametersUpdate) {
  computer.result = 4242;  // stored even outside the check
  EXPECT_EQ(db.UpdateComputedParam(kComp), kOk);
  EXPECT_EQ(computer.seen, 100u);  // Compute sees the current value
  EXPECT_EQ(Get(db, kComp), 4242u);
  EXPECT_EQ(Factory(db, kComp), 100u);

  EXPECT_EQ(db.UpdateComputedParam(kPub).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text, "Parameter is not computable.");

  FakeComputer second;
  second.result = 77;
  ASSERT_EQ(db.AddComputedParam(0x800, 1, nullptr, &second), kOk);
  ASSERT_EQ(db.AddComputedParam(0x900, 9, nullptr, nullptr), kOk);  // set-only
  EXPECT_EQ(db.UpdateComputedParam(0x900).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  computer.result = 5;
  EXPECT_EQ(db.UpdateAllComputedParams(), kOk);
  EXPECT_EQ(Get(db, kComp), 5u);
  EXPECT_EQ(Get(db, 0x800), 77u);
  EXPECT_EQ(Get(db, 0x900), 9u);

  // A failing Compute is returned, the value stays and later ones are not run.
  computer.fail = err_GenerateErrorInternal();
  second.calls = 0;
  EXPECT_EQ(db.UpdateAllComputedParams().Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_EQ(Get(db, kComp), 5u);
  EXPECT_EQ(second.calls, 0);
}

TEST_F(ParamDBTest, IdListsKeepDeclarationOrder) {
  EXPECT_EQ(Ids(db, &ParamDB::FetchPublicParams), (std::vector<uint32_t>{kPub, kRo, kComp, kRef}));
  EXPECT_EQ(Ids(db, &ParamDB::FetchComputableParams), (std::vector<uint32_t>{kComp}));
  EXPECT_EQ(Ids(db, &ParamDB::FetchAllParams),
            (std::vector<uint32_t>{kPub, kPriv, kRo, kComp, kRef, kPrivRef}));

  EXPECT_EQ(db.RemoveParam(kPriv), kOk);
  EXPECT_EQ(db.RemoveParam(kComp), kOk);
  EXPECT_FALSE(db.HasParam(kPriv));
  EXPECT_EQ(Ids(db, &ParamDB::FetchAllParams), (std::vector<uint32_t>{kPub, kRo, kRef, kPrivRef}));
  EXPECT_TRUE(Ids(db, &ParamDB::FetchComputableParams).empty());
  // A removed id may be declared again, now of another kind.
  EXPECT_EQ(db.AddPublicReadOnlyParam(kPriv, 1, nullptr), kOk);
  EXPECT_EQ(Ids(db, &ParamDB::FetchPublicParams), (std::vector<uint32_t>{kPub, kRo, kRef, kPriv}));
}

TEST(ParamDBBinaryTest, StoredFormIsLittleEndianRecords) {
  TestHeap heap;
  ParamDB db(&heap.Allocator());
  ASSERT_EQ(db.AddPrivateParam(0x11223344u, 0xA1B2C3D4u, nullptr), kOk);
  ASSERT_EQ(db.AddPublicParam(0x01020304u, 2, nullptr), kOk);
  ASSERT_EQ(db.SetParam(0x01020304u, 0x0FFFFFFFu), kOk);
  EXPECT_EQ(Fetch(db), Stored(2, {{0x11223344u, 1, 0xA1B2C3D4u, 0xA1B2C3D4u},
                                  {0x01020304u, 0, 2, 0x0FFFFFFFu}}));
  EXPECT_EQ(Fetch(ParamDB(&heap.Allocator())), Stored(0, {}));
}

TEST_F(ParamDBTest, BinaryRoundTripIntoAnEmptyDatabase) {
  ASSERT_EQ(db.SetParam(kPub, 6), kOk);
  ASSERT_EQ(db.SetFactoryParam(kPriv, 0), kOk);
  ASSERT_EQ(db.SetParam(kRef, 1), kOk);
  computer.result = 321;
  ASSERT_EQ(db.UpdateComputedParam(kComp), kOk);
  std::vector<uint8_t> stored = Fetch(db);
  ASSERT_EQ(stored.size(), ParamDB::kBinaryHeaderSize + 6 * ParamDB::kBinaryRecordSize);

  ParamDB copy(&heap.Allocator());
  ASSERT_EQ(copy.LoadBinaryBuffer(stored.data(), static_cast<uint32_t>(stored.size())), kOk);
  EXPECT_EQ(Ids(copy, &ParamDB::FetchAllParams), Ids(db, &ParamDB::FetchAllParams));
  for (uint32_t id : Ids(db, &ParamDB::FetchAllParams)) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Get(copy, id), Get(db, id));
    EXPECT_EQ(Factory(copy, id), Factory(db, id));
    EXPECT_TRUE(copy.IsParamValueValid(id, 0xFFFFFFFFu));  // added without check
  }
  // Every parameter arrives with its kind (the Ref ones as plain values).
  for (uint32_t id : Ids(db, &ParamDB::FetchAllParams)) {
    SCOPED_TRACE(id);
    ParamKind original, loaded;
    ASSERT_EQ(db.GetParamKind(id, &original), kOk);
    ASSERT_EQ(copy.GetParamKind(id, &loaded), kOk);
    EXPECT_EQ(loaded, original);
  }
  EXPECT_EQ(Ids(copy, &ParamDB::FetchComputableParams), (std::vector<uint32_t>{kComp}));
  EXPECT_EQ(Ids(copy, &ParamDB::FetchPublicParams), Ids(db, &ParamDB::FetchPublicParams));
  // No computer travels with the buffer: the computed parameter keeps its
  // value, can be set, and cannot be updated.
  EXPECT_EQ(Get(copy, kComp), 321u);
  EXPECT_EQ(copy.UpdateComputedParam(kComp).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(copy.UpdateAllComputedParams(), kOk);
  EXPECT_EQ(Get(copy, kComp), 321u);
  // And the copy writes the same bytes back.
  EXPECT_EQ(Fetch(copy), stored);
  EXPECT_EQ(copy.SetParam(kComp, 12), kOk);
  EXPECT_EQ(copy.SetParam(kRo, 12).Kind(), VX_ERRKIND_NOT_SUPPORTED);
}

TEST_F(ParamDBTest, LoadIntoDeclaredParametersKeepsTheirDeclaration) {
  std::vector<uint8_t> stored =
      Stored(3, {{kRef, 2 /* stored kind is ignored */, 4, 6}, {kRo, 0, 20, 21}, {0xABC, 1, 8, 9}});
  ASSERT_EQ(db.LoadBinaryBuffer(stored.data(), static_cast<uint32_t>(stored.size())), kOk);
  EXPECT_EQ(field, 6u);  // the field receives the stored value
  EXPECT_EQ(Factory(db, kRef), 4u);
  EXPECT_FALSE(db.IsParamValueValid(kRef, 10));  // the declared check stays
  EXPECT_EQ(db.SetParam(kRef, 7), kOk);
  EXPECT_EQ(field, 7u);
  EXPECT_EQ(Get(db, kRo), 21u);                      // read-only takes stored values
  EXPECT_EQ(db.SetParam(kRo, 1).Kind(), VX_ERRKIND_NOT_SUPPORTED);  // and stays read-only
  EXPECT_EQ(Get(db, 0xABC), 9u);                     // undeclared: added
  EXPECT_EQ(Ids(db, &ParamDB::FetchAllParams).back(), 0xABCu);
  EXPECT_EQ(Ids(db, &ParamDB::FetchPublicParams).size(), 4u);  // 0xABC came private
  // Parameters missing from the buffer keep their values.
  EXPECT_EQ(Get(db, kPub), 5u);
}

TEST_F(ParamDBTest, MalformedBuffersAreDataErrorsAndChangeNothing) {
  std::vector<uint8_t> good = Stored(1, {{kPub, 0, 1, 2}});
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"short header", {1, 0, 0}},
      {"count beyond the buffer", Stored(2, {{kPub, 0, 1, 2}})},
      {"huge count", Stored(0xFFFFFFFFu, {{kPub, 0, 1, 2}})},
      {"truncated record", truncated},
      {"trailing bytes", trailing},
      {"unknown kind", Stored(2, {{0xABC, 0, 1, 1}, {0xDEF, 4, 1, 2}})},
      {"id stored twice", Stored(3, {{0xABC, 0, 1, 1}, {kPub, 0, 1, 2}, {0xABC, 1, 1, 2}})},
  };
  std::vector<uint8_t> before = Fetch(db);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error e = db.LoadBinaryBuffer(c.bytes.empty() ? good.data() : c.bytes.data(),
                                  static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
    EXPECT_EQ(Fetch(db), before);
  }
  EXPECT_EQ(db.LoadBinaryBuffer(nullptr, 4).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(heap.LiveBlocks(), 1u);  // the entry table only
}

TEST_F(ParamDBTest, StoredValuesPassTheDeclaredCheck) {
  // kPub and kRef allow values below 10, kPriv is Boolean; kPriv (7) and
  // kComp (100) have defaults outside their checks.
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool accepted;
  } cases[] = {
      {"Boolean current all ones", Stored(2, {{kPub, 0, 1, 2}, {kPriv, 1, 0, 0xFFFFFFFFu}}), false},
      {"Boolean factory 2", Stored(1, {{kPriv, 1, 2, 1}}), false},
      {"factory above the limit", Stored(1, {{kPub, 0, 10, 2}}), false},
      {"field value above the limit", Stored(1, {{kRef, 0, 3, 12}}), false},
      {"computed value above the limit", Stored(1, {{kComp, 3, 100, 101}}), false},
      {"values the checks allow", Stored(2, {{kPub, 0, 9, 0}, {kPriv, 1, 1, 0}}), true},
      {"the defaults outside the checks", Stored(2, {{kPriv, 1, 7, 7}, {kComp, 3, 100, 100}}), true},
      {"undeclared: no check", Stored(1, {{0xABC, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParamDB fresh(&heap.Allocator());
    uint32_t freshField = 0;
    ASSERT_EQ(fresh.AddPublicParam(kPub, 5, Below10), kOk);
    ASSERT_EQ(fresh.AddPrivateParam(kPriv, 7, ParameterCheck_Boolean), kOk);
    ASSERT_EQ(fresh.AddComputedParam(kComp, 100, Below10, nullptr), kOk);
    ASSERT_EQ(fresh.AddPublicParamRef(kRef, 3, Below10, &freshField), kOk);
    std::vector<uint8_t> before = Fetch(fresh);
    Error e = fresh.LoadBinaryBuffer(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    if (c.accepted) {
      EXPECT_EQ(e, kOk);
      continue;
    }
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
    uint32_t id = vx_GetU32LE(c.bytes.data() + c.bytes.size() - ParamDB::kBinaryRecordSize);
    char name[16];
    std::snprintf(name, sizeof name, "0x%08X", id);
    EXPECT_NE(std::string(err_LastInfo().text).find(name), std::string::npos) << err_LastInfo().text;
    EXPECT_EQ(Fetch(fresh), before);
    EXPECT_EQ(freshField, 3u);
  }
}

TEST_F(ParamDBTest, DatabaseReadsItsOwnStoredFormBack) {
  // Defaults outside the checks (kPriv, kComp) and a factory value changed
  // after declaration: the stored form still loads, into the database
  // itself and into one declared the same way.
  ASSERT_EQ(db.SetFactoryParam(kPub, 8), kOk);
  std::vector<uint8_t> stored = Fetch(db);
  ASSERT_EQ(db.LoadBinaryBuffer(stored.data(), static_cast<uint32_t>(stored.size())), kOk);
  EXPECT_EQ(Fetch(db), stored);
  ParamDB same(&heap.Allocator());
  uint32_t sameField = 0;
  int32_t sameSigned = 0;
  ASSERT_EQ(same.AddPublicParam(kPub, 5, Below10), kOk);
  ASSERT_EQ(same.AddPrivateParam(kPriv, 7, ParameterCheck_Boolean), kOk);
  ASSERT_EQ(same.AddPublicReadOnlyParam(kRo, 11, nullptr), kOk);
  ASSERT_EQ(same.AddComputedParam(kComp, 100, Below10, nullptr), kOk);
  ASSERT_EQ(same.AddPublicParamRef(kRef, 3, Below10, &sameField), kOk);
  ASSERT_EQ(same.AddPrivateParamRef(kPrivRef, static_cast<uint32_t>(-6000), nullptr, &sameSigned), kOk);
  ASSERT_EQ(same.LoadBinaryBuffer(stored.data(), static_cast<uint32_t>(stored.size())), kOk);
  EXPECT_EQ(Fetch(same), stored);
}

TEST(ParamDBAllocTest, EveryOperationSurvivesAllocationFailure) {
  FakeComputer computer;
  uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ParamDB* db = nullptr;
    VX_TRY(ParamDB::Create(a, a, &db));
    Error e = kOk;
    // Enough declarations to grow the table more than once.
    for (uint32_t i = 0; i < 20 && !e; ++i) e = db->AddPublicParam(i, i, nullptr);
    if (!e) e = db->AddComputedParam(100, 1, nullptr, &computer);
    uint8_t* buf = nullptr;
    uint32_t size = 0;
    if (!e) e = db->FetchBinaryBuffer(&buf, &size);
    uint32_t* ids = nullptr;
    uint32_t n = 0;
    if (!e) e = db->FetchPublicParams(&ids, &n);
    db->ReturnPublicParams(ids);
    if (!e) e = db->FetchComputableParams(&ids, &n);
    db->ReturnComputableParams(ids);
    if (!e) e = db->FetchAllParams(&ids, &n);
    db->ReturnAllParams(ids);
    ParamDB* copy = nullptr;
    if (!e) e = ParamDB::Create(a, a, &copy);
    if (!e) {
      Error le = copy->LoadBinaryBuffer(buf, size);
      // A failed load leaves the copy as it was: still empty.
      if (le && copy->GetNbrParams() != 0) le = err_GenerateErrorInternal();
      e = le;
    }
    if (!e && copy->GetNbrParams() != 21) e = err_GenerateErrorInternal();
    db->ReturnBinaryBuffer(buf);
    ParamDB::Delete(a, copy);
    ParamDB::Delete(a, db);
    return e;
  });
  EXPECT_GE(points, 8u);
}

TEST_F(ParamDBTest, FailedLoadKeepsEarlierState) {
  std::vector<uint8_t> stored = Stored(2, {{kPub, 0, 1, 2}, {0xABC, 0, 1, 1}});
  std::vector<uint8_t> before = Fetch(db);
  heap.FailAt(1, true);
  EXPECT_EQ(db.LoadBinaryBuffer(stored.data(), static_cast<uint32_t>(stored.size())).Kind(),
            VX_ERRKIND_RESOURCE);
  heap.FailAt(0);
  EXPECT_EQ(Fetch(db), before);
}

// Seeds for the stored-form fuzz target (written when VX_FUZZ_CORPUS_DIR is set).
TEST(ParamDBBinaryTest, WritesFuzzSeeds) {
  TestHeap heap;
  ParamDB db(&heap.Allocator());
  ASSERT_EQ(db.AddComputedParam(0x154D5340u, 10000, nullptr, nullptr), kOk);
  ASSERT_EQ(db.AddPrivateParam(0x24221021u, 0x13D9D4AEu, nullptr), kOk);
  ASSERT_EQ(db.AddPublicReadOnlyParam(0x16EF5416u, 0, nullptr), kOk);
  std::vector<uint8_t> stored = Fetch(db);
  ASSERT_EQ(stored.size(), ParamDB::kBinaryHeaderSize + 3 * ParamDB::kBinaryRecordSize);
  WriteFuzzSeed("param_db", "three", stored);
  WriteFuzzSeed("param_db", "empty", Stored(0, {}));
}

}  // namespace

}  // namespace orvex
