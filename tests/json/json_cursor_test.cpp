// Cursor walks over an in-memory tree, qualified names, and the moves of
// the base cursor.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Builds one small document and checks how a cursor moves over it, then checks the qualified names
// that tell where a cursor stands. Tree owns a document and its cursor; Walk drives the cursor
// with HasNext and Next and turns each stop into text through Position, so a whole walk compares
// against one string. Accessors depend on the current stop, so the tests move first and ask
// afterwards. The heap has to be declared before the Tree that allocates from it, since the Tree
// deletes its document on destruction.
std::string QNameText(const JSONQName& q) {
  std::string s;
  for (uint32_t i = 0; i < q.GetNbrSegments(); ++i) {
    const JSONQNameSegment& seg = q.BorrowSegment(i);
    if (!s.empty()) s += ' ';
    s += seg.name != nullptr ? std::string(seg.name) : "[" + std::to_string(seg.index) + "]";
  }
  return s;
}

std::string Position(const BaseJSONCursor& c) {
  // Indexed by the cursor's type, so the table must follow the order of the type values: 0 none, 1
  // and 2 object start and end, 3 and 4 array start and end. The start of "_a" gives "[ _a"; the
  // root has an empty name and gives just "{".
  static const char* const kKind[] = {"none", "{", "}", "[", "]"};
  std::string q = QNameText(c.BorrowQName());
  return std::string(kKind[c.GetType()]) + (q.empty() ? "" : " " + q);
}

// {"_a":[{"_b":[]},{}], "_n":[1,2]}
struct Tree {
  explicit Tree(OOCAllocator& a) : mem(&a) {
    static const uint16_t kNumbers[] = {1, 2};
    EXPECT_EQ(JSON::Create(a, a, &doc).code, 0u);
    JSONItemArray* arr = nullptr;
    EXPECT_EQ(JSONItemArray::Create(a, a, &arr).code, 0u);
    JSONObject* first = nullptr;
    JSONObject* second = nullptr;
    JSONItemArray* inner = nullptr;
    EXPECT_EQ(JSONObject::CreateNoCopyOfStrings(a, a, &first).code, 0u);
    EXPECT_EQ(JSONObject::CreateNoCopyOfStrings(a, a, &second).code, 0u);
    EXPECT_EQ(JSONItemArray::Create(a, a, &inner).code, 0u);
    // A number member is no stop of its own: "_k" appears nowhere in the walk and is read by an
    // accessor at the start of its object.
    EXPECT_EQ(first->AddNumberValue("_k", 5).code, 0u);
    EXPECT_EQ(first->AddArray("_b", inner).code, 0u);
    arr->AppendItem(first);
    arr->AppendItem(second);
    EXPECT_EQ(doc->BorrowRoot()->AddArray("_a", arr).code, 0u);
    EXPECT_EQ(doc->BorrowRoot()->AddNumbersArray("_n", kNumbers, 2).code, 0u);
    // The creator's references can go once the containers hold their own; from here the document
    // keeps the items alive.
    inner->DecRefCount();
    first->DecRefCount();
    second->DecRefCount();
    arr->DecRefCount();
    EXPECT_EQ(doc->CreateCursor(&cursor).code, 0u);
  }
  ~Tree() {
    cursor->DecRefCount();
    (void)OOC_PlacementDeleteObject(*mem, doc);
  }
  OOCAllocator* alloc() { return mem; }
  OOCAllocator* mem;
  JSON* doc = nullptr;
  BaseJSONCursor* cursor = nullptr;
};

std::string Walk(BaseJSONCursor& c) {
  std::string s;
  while (c.HasNext()) {
    Error e = c.Next();
    // An error ends the walk but keeps the stops made so far, so a failed comparison shows where
    // it broke off.
    if (e) return s + " ERROR";
    if (!s.empty()) s += " | ";
    s += Position(c);
  }
  return s;
}

// Six containers with a start and an end each make twelve stops: the root, "_a", its two objects,
// "_b" and "_n". The numbers in "_n" add none, so its end directly follows its start.
const char kWalk[] =
    "{ | [ _a | { _a [0] | [ _a [0] _b | ] _a [0] _b | } _a [0] | { _a [1] | } _a [1] | ] _a | "
    "[ _n | ] _n | }";

TEST(JSONTreeCursor, WalksMembersInOrderAndRepeatsAfterReset) {
  TestHeap heap;
  Tree t(heap.Allocator());
  EXPECT_EQ(Position(*t.cursor), "none");
  EXPECT_EQ(Walk(*t.cursor), kWalk);
  EXPECT_FALSE(t.cursor->HasNext());
  EXPECT_EQ(t.cursor->Next().Kind(), uint32_t{VX_ERRKIND_DATA});
  EXPECT_NE(std::string(err_LastInfo().text).find("vx_JSONCursorNext"), std::string::npos);
  // A null name takes the cursor back to before the root, so the second walk begins with "{"
  // again.
  ASSERT_EQ(t.cursor->ResetTo(nullptr).code, 0u);
  EXPECT_EQ(Walk(*t.cursor), kWalk);
}

TEST(JSONTreeCursor, AccessorsAnswerAtTheirPositionsOnly) {
  TestHeap heap;
  Tree t(heap.Allocator());
  BaseJSONCursor& c = *t.cursor;
  uint32_t v = 0;
  const uint16_t* numbers = nullptr;
  const char* const* strings = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(c.ObjectGetNumberValue("_k", &v).Kind(), uint32_t{VX_ERRKIND_DATA});  // before the walk
  ASSERT_EQ(c.Next().code, 0u);                                                   // root start
  EXPECT_EQ(c.ArrayGetSize(&n).Kind(), uint32_t{VX_ERRKIND_DATA});
  EXPECT_NE(std::string(err_LastInfo().text).find("vx_JSONCursorArrayGetSize"), std::string::npos);
  ASSERT_EQ(c.Next().code, 0u);  // "_a" start
  ASSERT_EQ(c.ArrayGetSize(&n).code, 0u);
  EXPECT_EQ(n, 2u);
  // The items of "_a" are objects, so it has a size but no number values.
  EXPECT_EQ(c.ArrayBorrowNumberValues(&numbers, &n).Kind(), uint32_t{VX_ERRKIND_DATA});
  EXPECT_EQ(c.ObjectBorrowNumberKeys(&strings, &n).Kind(), uint32_t{VX_ERRKIND_DATA});
  ASSERT_EQ(c.Next().code, 0u);  // "_a"[0] start
  ASSERT_EQ(c.ObjectGetNumberValue("_k", &v).code, 0u);
  EXPECT_EQ(v, 5u);
  JSONQName target(t.alloc());
  ASSERT_EQ(target.AddNameSegment("_n").code, 0u);
  ASSERT_EQ(c.AdvanceTo(target).code, 0u);
  ASSERT_EQ(c.ArrayBorrowNumberValues(&numbers, &n).code, 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(numbers[1], 2);
  EXPECT_EQ(c.ArrayBorrowStringValues(&strings, &n).Kind(), uint32_t{VX_ERRKIND_DATA});
  // A name that does not exist runs to the end.
  ASSERT_EQ(target.AddIndexSegment(4).code, 0u);
  // The target is now _n [4], while "_n" holds two plain numbers, which are not stops of the
  // cursor.
  EXPECT_EQ(c.AdvanceTo(target).Kind(), uint32_t{VX_ERRKIND_DATA});
}

TEST(JSONTreeCursor, ParseErrorsReachTheErrorCallback) {
  TestHeap heap;
  Tree t(heap.Allocator());
  struct Seen {
    std::string operation;
    uint32_t code = 0;
  } seen;
  t.cursor->SetErrorCallback(
      [](void* u, const char* op, uint32_t code) {
        static_cast<Seen*>(u)->operation = op;
        static_cast<Seen*>(u)->code = code;
      },
      &seen);
  uint32_t size = 0;
  // Next has not been called, so the cursor stands on no array and this fails. The callback must
  // see the same code as the caller.
  Error e = t.cursor->ArrayGetSize(&size);
  EXPECT_EQ(seen.operation, "vx_JSONCursorArrayGetSize");
  EXPECT_EQ(seen.code, e.code);
}

TEST(JSONTreeCursor, AdvanceToNextArrayItemSkipsWholeItems) {
  TestHeap heap;
  Tree t(heap.Allocator());
  BaseJSONCursor& c = *t.cursor;
  JSONQName a(t.alloc());
  ASSERT_EQ(a.AddNameSegment("_a").code, 0u);
  ASSERT_EQ(c.ResetTo(&a).code, 0u);
  EXPECT_EQ(Position(c), "[ _a");
  // 9 is neither of the two answers, so a call that leaves found unset is noticed.
  uint32_t found = 9;
  ASSERT_EQ(c.AdvanceToNextArrayItem(&found).code, 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(Position(c), "{ _a [0]");
  ASSERT_EQ(c.AdvanceToNextArrayItem(&found).code, 0u);  // over [0]'s own array
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(Position(c), "{ _a [1]");
  // No item is left: the call succeeds with found 0 and stops on the array's end, from where
  // asking again is an error.
  ASSERT_EQ(c.AdvanceToNextArrayItem(&found).code, 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(Position(c), "] _a");
  EXPECT_EQ(c.AdvanceToNextArrayItem(&found).Kind(), uint32_t{VX_ERRKIND_DATA});
}

TEST(JSONTreeCursor, EveryAllocationFailureOfAWalkIsCleanedUp) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    JSON* doc = nullptr;
    VX_TRY(JSON::Create(a, a, &doc));
    JSONItemArray* arr = nullptr;
    // From here on the document has to be deleted on success and on failure, so the error is
    // carried in e instead of returned at once.
    Error e = JSONItemArray::Create(a, a, &arr);
    if (!e) {
      e = doc->BorrowRoot()->AddArray("_a", arr);
      arr->DecRefCount();
    }
    BaseJSONCursor* c = nullptr;
    if (!e) e = doc->CreateCursor(&c);
    while (!e && c->HasNext()) e = c->Next();
    if (c != nullptr) c->DecRefCount();
    (void)OOC_PlacementDeleteObject(a, doc);
    return e;
  });
}

TEST(JSONQName, SegmentsCompareByNameAndIndex) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // A null name marks an index segment, so this reads _hypotheses [1] _items.
  const JSONQNameSegment segs[] = {{"_hypotheses", 0}, {nullptr, 1}, {"_items", 0}};
  JSONQName* made = nullptr;
  ASSERT_EQ(JSONQName::CreateFromSegmentsNoCopyOfNames(a, segs, 3, &made).code, 0u);
  JSONQName q(&a);
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.RemoveLastSegment().Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  ASSERT_EQ(q.AddNameSegment("_hypotheses").code, 0u);
  EXPECT_EQ(q.IncrementIndexSegment().Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  ASSERT_EQ(q.AddIndexSegment(0).code, 0u);
  ASSERT_EQ(q.IncrementIndexSegment().code, 0u);
  uint32_t index = 0;
  ASSERT_EQ(q.GetLastSegmentIndex(&index).code, 0u);
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(q.IsEqualTo(*made));
  std::string items = "_items";  // equal by text, not by address
  ASSERT_EQ(q.AddNameSegment(items.c_str()).code, 0u);
  EXPECT_TRUE(q.IsEqualTo(*made));
  EXPECT_TRUE(q.IsSegmentNamed(0, "_hypotheses"));
  EXPECT_FALSE(q.IsSegmentNamed(1, "_hypotheses"));
  EXPECT_FALSE(q.IsSegmentNamed(5, "_items"));
  EXPECT_TRUE(q.IsLastSegmentNamed("_items"));
  EXPECT_EQ(q.GetLastSegmentIndex(&index).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  ASSERT_EQ(q.RemoveLastSegment().code, 0u);
  ASSERT_EQ(q.AddIndexSegment(0).code, 0u);  // [1] [0] differs from [1] "_items"
  // Both names have three segments and their last ones share index 0; only the null name against
  // "_items" tells them apart.
  EXPECT_FALSE(q.IsEqualTo(*made));
  EXPECT_EQ(q.GetNbrSegments(), 3u);
  JSONQName::Delete(made);
  AllocFailureSweep([&segs](OOCAllocator& al) -> Error {
    JSONQName* m = nullptr;
    VX_TRY(JSONQName::CreateFromSegmentsNoCopyOfNames(al, segs, 3, &m));
    JSONQName::Delete(m);
    return kOk;
  });
}

}  // namespace

}  // namespace orvex
