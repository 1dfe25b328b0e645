// Documents built from objects and arrays, written as text and read back by
// an independent parser.
#include <gtest/gtest.h>

#include <string>

#include "json_test_util.h"
#include "platform/json/json.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Builds {"_publisher":..., numbers..., "_contexts":[{..},{..}], "__states":[..]}.
Error BuildReport(OOCAllocator& a, JSON* doc, const char* publisher) {
  static const uint16_t kStates[] = {0, 7, 65535};
  JSONObject* root = doc->BorrowRoot();
  VX_TRY(root->AddStringValue("_publisher", publisher));
  VX_TRY(root->AddNumberValue("_featureExtractionMs", 12));
  // The largest 32-bit value must come out as 4294967295 and not as a negative number.
  VX_TRY(root->AddNumberValue("_overshootMs", 4294967295u));
  JSONItemArray* contexts = nullptr;
  VX_TRY(JSONItemArray::Create(a, a, &contexts));
  // The array joins the root while still empty; objects appended later show up in the text because
  // the root refers to this same array. The error is held in e so that the creator's reference is
  // released on failure too.
  Error e = root->AddArray("_contexts", contexts);
  for (uint32_t i = 0; !e && i < 2; ++i) {
    JSONObject* ctx = nullptr;
    e = JSONObject::CreateNoCopyOfStrings(a, a, &ctx);
    if (e) break;
    e = ctx->AddNumberValue("_backEndPass1ContextsTimeMs", 100 + i);
    if (!e) e = ctx->AddNumberValue("_backEndPass2ContextsTimeMs", i);
    contexts->AppendItem(ctx);
    ctx->DecRefCount();
  }
  contexts->DecRefCount();
  VX_TRY(e);
  return root->AddNumbersArray("__states", kStates, 3);
}

// Fetches the text, copies it by its length and hands it back, so the document is free for another
// fetch. On an error there is no text to hand back and the result is empty.
std::string Fetch(JSON* doc) {
  const char* text = nullptr;
  uint32_t length = 0;
  Error e = doc->FetchString(&text, &length);
  EXPECT_EQ(e.code, 0u) << err_LastInfo().text;
  if (e) return "";
  std::string s(text, length);
  EXPECT_EQ(doc->ReturnString(text).code, 0u);
  return s;
}

TEST(JSONDocument, TextKeepsMemberOrderAndParsesElsewhere) {
  TestHeap heap;
  JSON* doc = nullptr;
  ASSERT_EQ(JSON::Create(heap.Allocator(), heap.Allocator(), &doc).code, 0u);
  ASSERT_EQ(BuildReport(heap.Allocator(), doc, "rec \"1\"").code, 0u);
  std::string text = Fetch(doc);
  EXPECT_EQ(text,
            "{\"_publisher\":\"rec \\\"1\\\"\",\"_featureExtractionMs\":12,\"_overshootMs\":4294967295,"
            "\"_contexts\":[{\"_backEndPass1ContextsTimeMs\":100,\"_backEndPass2ContextsTimeMs\":0},"
            "{\"_backEndPass1ContextsTimeMs\":101,\"_backEndPass2ContextsTimeMs\":1}],"
            "\"__states\":[0,7,65535]}");
  // Python prints members in order and without spaces, so equal strings mean that an independent
  // parser read the same document.
  EXPECT_EQ(PythonCanonical(text), text);
  ASSERT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), doc).code, 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Texts python prints back byte for byte: every escape our writer makes is
// the canonical one, and UTF-8 passes through.
TEST(JSONDocument, StringsAreEscapedAndUtf8PassesThrough) {
  const char* const kTexts[] = {
      "plain", "", "quote \" backslash \\ slash /", "\b\f\n\r\t", "\x01\x1f\x7f",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xef\xbf\xbf",
  };
  for (const char* t : kTexts) {
    TestHeap heap;
    JSON* doc = nullptr;
    ASSERT_EQ(JSON::Create(heap.Allocator(), heap.Allocator(), &doc).code, 0u);
    // The same text serves as key and as value, so the escaping of both is covered.
    ASSERT_EQ(doc->BorrowRoot()->AddStringValue(t, t).code, 0u);
    std::string text = Fetch(doc);
    EXPECT_EQ(PythonCanonical(text), text) << t;
    // No raw control character may remain: a newline, for one, has to appear as a backslash and an
    // n.
    EXPECT_EQ(text.find_first_of(std::string("\x01\x1f\n\t", 4)), std::string::npos) << t;
    ASSERT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), doc).code, 0u);
  }
}

TEST(JSONDocument, InvalidUtf8IsADataError) {
  // In order: a lead byte alone, an overlong form of "/", the surrogate U+D800, a code point past
  // U+10FFFF, a continuation byte without a lead, and a three-byte sequence cut after two.
  const char* const kBad[] = {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\x80",
                              "\xe2\x82"};
  for (const char* t : kBad) {
    TestHeap heap;
    JSON* doc = nullptr;
    ASSERT_EQ(JSON::Create(heap.Allocator(), heap.Allocator(), &doc).code, 0u);
    // Adding the string succeeds; the encoding is checked when the text is written, so the error
    // comes from FetchString.
    ASSERT_EQ(doc->BorrowRoot()->AddStringValue("k", t).code, 0u);
    const char* text = nullptr;
    EXPECT_EQ(doc->FetchString(&text, nullptr).Kind(), uint32_t{VX_ERRKIND_DATA}) << t;
    // Nothing is out after a failed fetch.
    EXPECT_EQ(doc->ReturnString(nullptr).Kind(), uint32_t{VX_ERRKIND_STATE});
    ASSERT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), doc).code, 0u);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(JSONDocument, OneTextOutAtATime) {
  TestHeap heap;
  JSON* doc = nullptr;
  ASSERT_EQ(JSON::Create(heap.Allocator(), heap.Allocator(), &doc).code, 0u);
  const char* text = nullptr;
  ASSERT_EQ(doc->FetchString(&text, nullptr).code, 0u);
  EXPECT_STREQ(text, "{}");
  // One text is already out, which state id 1 reports. Once it is returned, a second return fails
  // with state id 0, for no text out.
  EXPECT_EQ(doc->FetchString(&text, nullptr).Kind(), uint32_t{VX_ERRKIND_STATE});
  EXPECT_EQ(err_LastInfo().stateId, 1u);
  EXPECT_EQ(doc->ReturnString(text).code, 0u);
  EXPECT_EQ(doc->ReturnString(text).Kind(), uint32_t{VX_ERRKIND_STATE});
  EXPECT_EQ(err_LastInfo().stateId, 0u);
  ASSERT_EQ(OOC_PlacementDeleteObject(heap.Allocator(), doc).code, 0u);
}

TEST(JSONObject, AddingAKeyAgainReplacesItsValueInPlace) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  JSONObject* o = nullptr;
  ASSERT_EQ(JSONObject::CreateNoCopyOfStrings(a, a, &o).code, 0u);
  ASSERT_EQ(o->AddNumberValue("_a", 1).code, 0u);
  ASSERT_EQ(o->AddNumberValue("_b", 2).code, 0u);
  // Takes over the slot of the first "_a": the keys stay "_a", "_b" and the value becomes 3.
  ASSERT_EQ(o->AddNumberValue("_a", 3).code, 0u);
  ASSERT_EQ(o->AddStringValue("_s", "x").code, 0u);
  ASSERT_EQ(o->AddStringValue("_s", "y").code, 0u);
  const char* const* keys = nullptr;
  uint32_t n = 0;
  // Number keys and string keys are listed apart, so "_s" is not counted among these two.
  ASSERT_EQ(o->BorrowNumberKeys(&keys, &n).code, 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(keys[0], "_a");
  EXPECT_STREQ(keys[1], "_b");
  uint32_t v = 0;
  ASSERT_EQ(o->GetNumberValue("_a", &v).code, 0u);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(o->GetNumberValue("_missing", &v).Kind(), uint32_t{VX_ERRKIND_DATA});
  const char* s = nullptr;
  uint32_t found = 0;
  ASSERT_EQ(o->BorrowStringValue("_s", &s, &found).code, 0u);
  EXPECT_EQ(found, 1u);
  EXPECT_STREQ(s, "y");
  // A missing string is no error and is told by found being 0, whereas the missing number above is
  // a data error.
  ASSERT_EQ(o->BorrowStringValue("_t", &s, &found).code, 0u);
  EXPECT_EQ(found, 0u);
  ASSERT_EQ(o->BorrowStringKeys(&keys, &n).code, 0u);
  EXPECT_EQ(n, 1u);
  o->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(JSONItemArray, SizeIsGivenOrCountsChildAndSiblings) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  JSONItemArray* sized = nullptr;
  JSONItemArray* counted = nullptr;
  ASSERT_EQ(JSONItemArray::CreateWithSize(a, a, 7, &sized).code, 0u);
  ASSERT_EQ(JSONItemArray::Create(a, a, &counted).code, 0u);
  // The given size is reported as it stands, though no item was appended.
  EXPECT_EQ(sized->GetSize(), 7u);
  EXPECT_EQ(counted->GetSize(), 0u);
  for (int i = 0; i < 3; ++i) {
    JSONObject* o = nullptr;
    ASSERT_EQ(JSONObject::CreateNoCopyOfStrings(a, a, &o).code, 0u);
    counted->AppendItem(o);
    o->DecRefCount();
  }
  EXPECT_EQ(counted->GetSize(), 3u);
  EXPECT_EQ(counted->GetItemsType(), kJSONItemsTypeObject);
  // GetChild hands out a reference of its own, which has to be released or the block count at the
  // end would not reach zero.
  JSONItem* child = counted->GetChild();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetRefCount(), 2u);  // the array's and ours
  child->DecRefCount();
  sized->DecRefCount();
  counted->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(JSONDocument, EveryAllocationFailureIsCleanedUp) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    JSON* doc = nullptr;
    VX_TRY(JSON::Create(a, a, &doc));
    // BuildReport releases its own references when it fails; members it has already added go with
    // the document, which is deleted below either way.
    Error e = BuildReport(a, doc, "p");
    const char* text = nullptr;
    if (!e) e = doc->FetchString(&text, nullptr);
    if (!e) e = doc->ReturnString(text);
    (void)OOC_PlacementDeleteObject(a, doc);
    return e;
  });
}

}  // namespace

}  // namespace orvex
