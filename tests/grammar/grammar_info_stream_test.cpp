// ExtInfo and FieldInfo through the public file streams and the platform's
// block writer and reader, and the same file cut at every byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "grammar/info/ext_info.h"
#include "grammar/info/field_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "grammar_bytes.h"
#include "grammar_info_fixtures.h"
#include "orvex/vx_stream.h"
#include "platform/stream/binblock.h"
#include "platform/stream/stream_reg.h"
#include "support/faulty_in.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// What the tests ask of both objects, as text, so two loads can be compared.
std::string Answers(ExtInfo& x, FieldInfo& f) {
  // A null name is written as "-" and a null slot adds nothing, so a lost entry changes the text
  // instead of crashing the comparison.
  std::string s;
  const EISlotRecord* slot = nullptr;
  EXPECT_FALSE(x.BorrowSlot("main#city", &slot));
  if (slot != nullptr) s += "slot " + std::to_string(slot->id) + " " + std::to_string(slot->nbrOccurrences) + ";";
  const char* name = nullptr;
  uint32_t uid[2] = {0, 0};
  uint32_t found = 0;
  EXPECT_FALSE(x.FindSlotName(nullptr, kSampleTag, &name, uid, &found));
  s += std::string(name != nullptr ? name : "-") + " " + std::to_string(uid[1]) + ";";
  const char* g = nullptr;
  EXPECT_FALSE(x.FindActivatableRule(kSampleCmd, &g, &name));
  s += std::string(name != nullptr ? name : "-") + ";";
  s += f.CanActivateFrom("intro", "a2", nullptr) ? "act;" : "no;";
  const uint32_t ids[2] = {0, 5};
  const uint32_t* states = nullptr;
  const uint32_t* parents = nullptr;
  uint32_t n = 0, np = 0;
  EXPECT_FALSE(f.BorrowStatesFromFieldIdx(2, ids, 1, &states, &n, &parents, &np));
  for (uint32_t i = 0; i < n; ++i) s += std::to_string(states[i]) + "/" + std::to_string(parents[i]) + " ";
  return s;
}

// Writes the sample ExtInfo and FieldInfo as two block streams, one after
// the other, into the output stream.
void WriteBoth(OOCAllocator& a, const StreamOut& so, ExtInfo& x, FieldInfo& f) {
  // The ExtInfo reports how many sections it has, while the FieldInfo has three: properties, names
  // and lists. Each writer is finished before it is released and before the next one starts on the
  // same output, and ReadBoth relies on this order.
  BinBlockStreamWriter* w = nullptr;
  ASSERT_FALSE(BinBlockStreamWriter::Create(a, a, so, kExtInfoBlockType, kExtInfoBlockVersion, x.GetNbrSections(), 0, &w));
  EXPECT_FALSE(x.Archive(*w));
  EXPECT_FALSE(w->Finish());
  w->DecRefCount();
  ASSERT_FALSE(BinBlockStreamWriter::Create(a, a, so, kFieldInfoBlockType, kFieldInfoBlockVersion, 3, 0, &w));
  EXPECT_FALSE(f.Archive(*w));
  EXPECT_FALSE(w->Finish());
  w->DecRefCount();
}

// Reads both back from the input stream; an interrupted one is null and
// sets its flag (the FieldInfo is read only after the ExtInfo loaded).
void ReadBoth(OOCAllocator& a, const StreamIn& si, ExtInfo** x, FieldInfo** f, uint32_t* xInterrupted,
              uint32_t* fInterrupted) {
  *x = nullptr;
  *f = nullptr;
  *xInterrupted = *fInterrupted = 0;
  BinBlockStreamReader* r = nullptr;
  uint32_t intr = 0;
  ASSERT_FALSE(BinBlockStreamReader::Create(a, a, si, 0, &intr, &r));
  EXPECT_FALSE(ExtInfo::CreateFromStreamInterruptible(a, *r, x, xInterrupted));
  // The reader and the loader report the interruption separately, and the two must agree.
  EXPECT_EQ(*xInterrupted, intr);
  r->DecRefCount();
  // Without an ExtInfo the input stands somewhere inside the first block stream, so there is no
  // start of a second one to read from.
  if (*x == nullptr) return;
  intr = 0;
  ASSERT_FALSE(BinBlockStreamReader::Create(a, a, si, 0, &intr, &r));
  EXPECT_FALSE(FieldInfo::CreateFromStreamInterruptible(a, *r, f, fInterrupted));
  EXPECT_EQ(*fInterrupted, intr);
  r->DecRefCount();
}

// Compares the answers of the sample objects before and after a trip through a file, then replays
// the file from memory, stopping at each possible length.
TEST(GrammarInfoStream, FileRoundTripAndEveryCut) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ExtInfo* x = nullptr;
  ASSERT_FALSE(MakeSampleExtInfo(a, true, &x));
  const Bytes fieldBytes = SampleFieldInfoBytes(a);
  BinBlockStreamReader* fr = nullptr;
  ASSERT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, fieldBytes.data(), static_cast<uint32_t>(fieldBytes.size()),
                                                      0, &fr));
  FieldInfo* f = nullptr;
  ASSERT_FALSE(FieldInfo::CreateFromBuffer(a, a, *fr, &f));
  // The FieldInfo is still queried after this, so it must not depend on the reader it was loaded
  // from.
  fr->DecRefCount();
  const std::string expected = Answers(*x, *f);
  // 1073741825 is 0x40000000 + 1, the label of main#city, and its 2 occurrences come from two
  // AddSlot calls. 42 is the id given with the tag. The last three items are the rows of the kind
  // 3 list that begin with 5; the row {9, 33, 11} must not appear.
  EXPECT_EQ(expected, "slot 1073741825 2;tag 42;main#cmd;act;30/10 31/10 32/11 ");

  // mkstemp overwrites the six X in place, so this has to be a writable array. It also creates and
  // opens the file; that descriptor is closed because the streams open the file by its path.
  char path[] = "/tmp/vx_grammar_info_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  VX_STREAM_OUT out{};
  ASSERT_EQ(vx_StreamOutOpenFile(path, TestHeap::Interface(), heap.Instance(), &out), VX_OK);
  StreamOut so;
  ASSERT_FALSE(stm_StreamOutRegister(out.pFuncs, out.pInst, nullptr, &so));
  WriteBoth(a, so, *x, *f);
  ASSERT_EQ(vx_StreamOutClose(&out), VX_OK);
  // The originals are gone before anything is read back, so the later answers can come only from
  // the file.
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));

  VX_STREAM_IN in{};
  ASSERT_EQ(vx_StreamInOpenFile(path, TestHeap::Interface(), heap.Instance(), &in), VX_OK);
  StreamIn si;
  ASSERT_FALSE(stm_StreamInRegister(in.pFuncs, in.pInst, nullptr, &si));
  uint32_t xi = 0, fi = 0;
  ReadBoth(a, si, &x, &f, &xi, &fi);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Answers(*x, *f), expected);
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
  ASSERT_EQ(vx_StreamInClose(&in), VX_OK);

  std::ifstream file(path, std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(path);
  // Makes sure there is enough data for the bounds on the number of cuts checked at the end.
  ASSERT_GT(bytes.size(), 100u);
  size_t extInfoCuts = 0;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // Stops after cut bytes with an interruption instead of an error, so the loaders must succeed
    // and hand back null with the flag set.
    FaultyIn faulty{&bytes, cut, false, VX_STREAM_INTERRUPTED};
    ASSERT_FALSE(stm_StreamInRegister(&FaultyIn::Funcs(), &faulty, nullptr, &si));
    ReadBoth(a, si, &x, &f, &xi, &fi);
    // Exactly one object is interrupted: either the ExtInfo, and the FieldInfo is not tried, or
    // the FieldInfo after a complete ExtInfo.
    EXPECT_EQ(xi + fi, 1u) << "cut at " << cut;
    EXPECT_EQ(f, nullptr) << "cut at " << cut;
    if (xi != 0) {
      EXPECT_EQ(x, nullptr) << "cut at " << cut;
      ++extInfoCuts;
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, x));
    // Checked inside the loop so that a leak is reported with the cut that caused it.
    EXPECT_EQ(heap.LiveBlocks(), 0u) << "cut at " << cut;
  }
  // The buffer loaders cannot stop part-way: an interrupted reader is an error.
  FaultyIn faulty{&bytes, 10, false, VX_STREAM_INTERRUPTED};
  ASSERT_FALSE(stm_StreamInRegister(&FaultyIn::Funcs(), &faulty, nullptr, &si));
  BinBlockStreamReader* r = nullptr;
  uint32_t intr = 0;
  // Creating the reader succeeds although the input stops at byte 10; only the flag tells. Both
  // loaders are then given this same reader.
  ASSERT_FALSE(BinBlockStreamReader::Create(a, a, si, 0, &intr, &r));
  EXPECT_EQ(intr, 1u);
  EXPECT_EQ(MessageOf(ExtInfo::CreateFromBuffer(a, a, *r, &x)), "Stream can not be interrupted");
  EXPECT_EQ(MessageOf(FieldInfo::CreateFromBuffer(a, a, *r, &f)), "Stream can not be interrupted");
  // x can still hold the address freed in the last pass of the loop, so this shows that the
  // failing loader resets it.
  EXPECT_EQ(x, nullptr);
  EXPECT_EQ(f, nullptr);
  r->DecRefCount();
  // Together the bounds prove that both halves were tested: more than 50 cuts fell into the
  // ExtInfo, and at least one came after it.
  EXPECT_GT(extInfoCuts, 50u);
  EXPECT_LT(extInfoCuts, bytes.size());
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace orvex
