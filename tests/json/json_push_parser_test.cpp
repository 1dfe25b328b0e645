// The push parser over JSON text, over cursors and over archives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json_test_util.h"
#include "platform/json/json.h"
#include "platform/json/json_archiver.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Feeds the push parser from JSON text, from a cursor and from an archive, and checks that the
// events agree. EventTrace turns the callbacks into one string of tokens, which tests compare with
// a table entry or with the events of a fixed document. BuildDoc makes that document, Doc owns it
// for a scope, and MemOut collects the bytes that JSONArchiver writes so that ParseArchive can
// read them back. Other tests cover refused input, callbacks and writers that fail, and failing
// allocations. Some inputs are also saved as fuzz seeds.
struct TextCase {
  const char* text;
  const char* events;
};

// Number events carry the spelling of the text, so "-0" and "12.5e-3" stay as written. Literals
// come as 2 for true, 1 for false and 0 for null. The surrogate pair D83D DE00 joins to 0x10000 +
// (0x3D << 10) + 0x200 = U+1F600, which is four bytes in UTF-8.
const TextCase kValid[] = {
    {"{}", "{ }"},
    {" [ ] ", "[ ]"},
    {"{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}",
     "{ K:a N:1 K:b [ L:2 L:1 L:0 ] K:c { K:d S:e } }"},
    {"[-0,12.5e-3,1E+2,0.25]", "[ N:-0 N:12.5e-3 N:1E+2 N:0.25 ]"},
    {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "S:\"\\/\b\f\n\r\t"},
    {"\"\\u0041\\u00e9\\u20AC\"", "S:A\xc3\xa9\xe2\x82\xac"},
    {"\"\\ud83d\\ude00\"", "S:\xf0\x9f\x98\x80"},
    {"\"\xc3\xa9\xf0\x9f\x98\x80\"", "S:\xc3\xa9\xf0\x9f\x98\x80"},
    {"\t\r\n42\n", "N:42"},
};

TEST(JSONPushParserText, ValidDocumentsGiveTheirEvents) {
  for (const TextCase& c : kValid) {
    TestHeap heap;
    EventTrace trace;
    JSONPushParser parser(heap.Allocator(), EventTrace::Callbacks(), &trace);
    EXPECT_EQ(parser.ParseText(c.text, std::strlen(c.text)).code, 0u) << c.text << ": " << err_LastInfo().text;
    EXPECT_EQ(trace.text, c.events) << c.text;
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    std::string name = "valid" + std::to_string(&c - kValid);
    WriteFuzzSeed("json_push_parser", name, std::vector<uint8_t>(c.text, c.text + std::strlen(c.text)));
  }
}

TEST(JSONPushParserText, TextWithU0000KeepsItsLength) {
  TestHeap heap;
  EventTrace trace;
  JSONPushParser parser(heap.Allocator(), EventTrace::Callbacks(), &trace);
  const char text[] = "\"a\\u0000b\"";
  ASSERT_EQ(parser.ParseText(text, sizeof text - 1).code, 0u);
  // Five bytes: S, colon, a, NUL, b. Without the length the expected string would end at the NUL.
  EXPECT_EQ(trace.text, std::string("S:a\0b", 5));
}

const char* const kMalformed[] = {
    "", "   ", "{", "[1,", "{\"a\"", "{\"a\":}", "{\"a\" 1}", "{a:1}", "[1 2]", "[1,]", "{,}",
    "\"abc", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\ud800\"", "\"\\ud800\\u0041\"",
    "\"\\udc00\"", "\"\\ud800x\"", "\"a\nb\"", "\"\xc3\"", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
    "\"\xff\"", "\"\xf4\x90\x80\x80\"", "01", "-", "1.", ".5", "1e", "+1", "tru", "nul", "True",
    "{} x", "[] []", "1 2", "\"a\"\"b\"",
};

TEST(JSONPushParserText, MalformedTextIsADataError) {
  for (const char* t : kMalformed) {
    TestHeap heap;
    EventTrace trace;
    JSONPushParser parser(heap.Allocator(), EventTrace::Callbacks(), &trace);
    EXPECT_EQ(parser.ParseText(t, std::strlen(t)).Kind(), uint32_t{VX_ERRKIND_DATA}) << "[" << t << "]";
    EXPECT_NE(std::string(err_LastInfo().text).find("byte"), std::string::npos) << t;
    EXPECT_EQ(heap.LiveBlocks(), 0u);
    // Python has to refuse the text as well, which guards the table against a valid document
    // listed by mistake.
    EXPECT_EQ(PythonCanonical(t), "ERROR") << "python accepts [" << t << "]";
  }
  WriteFuzzSeed("json_push_parser", "truncated", {'{', '"', 'a', '"', ':', '['});
}

TEST(JSONPushParserText, NestingIsRefusedBeyondTheLimit) {
  for (uint32_t depth : {kJSONMaxDepth, kJSONMaxDepth + 1}) {
    std::string text = std::string(depth, '[') + std::string(depth, ']');
    std::string mixed;
    // Even levels open an object with the key "k", odd ones an array, and the next loop closes
    // them in reverse: depth 2 gives {"k":[]}. Testing i before the decrement ends the unsigned
    // countdown at 0.
    for (uint32_t i = 0; i < depth; ++i) mixed += i % 2 ? "[" : "{\"k\":";
    for (uint32_t i = depth; i-- > 0;) mixed += i % 2 ? "]" : "}";
    for (const std::string& t : {text, mixed}) {
      TestHeap heap;
      JSONPushParser parser(heap.Allocator(), nullptr, nullptr);
      Error e = parser.ParseText(t.data(), t.size());
      if (depth <= kJSONMaxDepth) {
        EXPECT_EQ(e.code, 0u) << t;
      } else {
        EXPECT_EQ(e.Kind(), uint32_t{VX_ERRKIND_DATA}) << t;
      }
    }
    if (depth <= kJSONMaxDepth) WriteFuzzSeed("json_push_parser", "deep", std::vector<uint8_t>(mixed.begin(), mixed.end()));
  }
}

TEST(JSONPushParserText, ACallbackThatRefusesStopsTheParse) {
  TestHeap heap;
  EventTrace trace;
  // Events count from 0: "{" is 0, the key is 1 and the string "b" is 2. Its token is still in the
  // trace because Add appends before it returns non-zero; nothing after it is reported.
  trace.failOn = 2;
  JSONPushParser parser(heap.Allocator(), EventTrace::Callbacks(), &trace);
  const char text[] = "{\"a\":\"b\",\"c\":1}";
  EXPECT_EQ(parser.ParseText(text, sizeof text - 1).Kind(), uint32_t{VX_ERRKIND_CALLBACK});
  EXPECT_STREQ(err_LastInfo().text, "pfString");
  EXPECT_EQ(trace.text, "{ K:a S:b");
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(JSONPushParserText, EveryAllocationFailureIsCleanedUp) {
  // The reader decodes numbers and strings into one buffer that only grows.
  // Each value below is sized so that the buffer grows at exactly one of the
  // five places that append to it, in turn: a number, the run before an
  // escape, the escaped character, a \u code point, the run before the
  // closing quote. A failure at each place must come back as a resource
  // error.
  uint32_t capacity = vx_GrowCapacity(0, 2);  // after the number "1"
  std::string text = "[1,\"" + std::string(capacity, 'a') + "\\n\"";
  capacity = vx_GrowCapacity(capacity, capacity + 1);
  text += ",\"" + std::string(capacity - 1, 'b') + "\\t\"";
  capacity = vx_GrowCapacity(capacity, capacity + 1);
  text += ",\"" + std::string(capacity - 1, 'c') + "\\u00e9\"";
  capacity = vx_GrowCapacity(capacity, capacity + 2);
  text += ",{\"" + std::string(capacity, 'd') + "\":null}]";
  // The sweep returns its number of failure points; five means one for each growth and no other
  // allocation in the parser.
  uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    JSONPushParser parser(a, nullptr, nullptr);
    return parser.ParseText(text.data(), text.size());
  });
  EXPECT_EQ(points, 5u) << "the input no longer makes the buffer grow once at each place";
}

// A document with every kind of member, its events from a cursor, its text
// read back, and its archive read back, all agree.
Error BuildDoc(OOCAllocator& a, JSON** out) {
  static const uint16_t kNumbers[] = {3, 65535};
  static const char* const kStrings[] = {"x", "\xc3\xa9\"\n"};
  JSON* json = nullptr;
  VX_TRY(JSON::Create(a, a, &json));
  JSONObject* root = json->BorrowRoot();
  JSONItemArray* arr = nullptr;
  JSONObject* o = nullptr;
  // From here one chain carries the error to a single cleanup, where both references are dropped
  // and a half-built document is deleted; out is set only on success.
  Error e = root->AddStringValue("_s", "t\\ab");
  if (!e) e = root->AddNumberValue("_n", 4000000000u);
  if (!e) e = root->AddNumbersArray("_nums", kNumbers, 2);
  if (!e) e = root->AddStringsArray("_strs", kStrings, 2);
  if (!e) e = JSONItemArray::Create(a, a, &arr);
  if (!e) e = root->AddArray("_objs", arr);
  if (!e) e = JSONObject::CreateNoCopyOfStrings(a, a, &o);
  if (!e) e = o->AddNumberValue("_v", 0);
  if (!e) arr->AppendItem(o);
  if (o != nullptr) o->DecRefCount();
  if (arr != nullptr) arr->DecRefCount();
  if (e) {
    (void)OOC_PlacementDeleteObject(a, json);
    return e;
  }
  *out = json;
  return kOk;
}

// Owns the document for a scope. A cursor made from it has to be released before the scope ends,
// when the document is deleted.
struct Doc {
  explicit Doc(OOCAllocator& a) : mem(&a) { EXPECT_EQ(BuildDoc(a, &json).code, 0u); }
  ~Doc() { (void)OOC_PlacementDeleteObject(*mem, json); }
  OOCAllocator* mem;
  JSON* json = nullptr;
};

// Members come in the order BuildDoc adds them and strings are shown decoded, so the same trace
// fits all three sources.
const char kDocEvents[] =
    "{ K:_s S:t\\ab K:_n N:4000000000 K:_nums [ N:3 N:65535 ] K:_strs [ S:x S:\xc3\xa9\"\n ] "
    "K:_objs [ { K:_v N:0 } ] }";

struct MemOut {
  std::vector<uint8_t> bytes;
  size_t failAfter = SIZE_MAX;
  static const VX_STREAM_OUT_FUNCS* Funcs() {
    static const VX_STREAM_OUT_FUNCS f = {
        [](const void* p, size_t size, size_t count, void* s) -> size_t {
          MemOut* m = static_cast<MemOut*>(s);
          // Takes a write whole or not at all: with failAfter 20 and 18 bytes stored, a write of 4
          // returns 0 and stores nothing. A successful write returns the count of items, not of
          // bytes.
          if (m->bytes.size() + size * count > m->failAfter) return 0;
          m->bytes.insert(m->bytes.end(), static_cast<const uint8_t*>(p),
                          static_cast<const uint8_t*>(p) + size * count);
          return count;
        },
        nullptr, nullptr, nullptr};
    return &f;
  }
};

TEST(JSONPushParserCursor, CursorTextAndArchiveGiveTheSameEvents) {
  TestHeap heap;
  Doc d(heap.Allocator());
  BaseJSONCursor* cursor = nullptr;
  ASSERT_EQ(d.json->CreateCursor(&cursor).code, 0u);

  EventTrace fromCursor;
  JSONPushParser p1(heap.Allocator(), EventTrace::Callbacks(), &fromCursor);
  ASSERT_EQ(p1.Parse(*cursor, 0).code, 0u);
  EXPECT_EQ(fromCursor.text, kDocEvents);
  EXPECT_EQ(p1.Parse(*cursor, 1).Kind(), uint32_t{VX_ERRKIND_ARG});

  const char* text = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(d.json->FetchString(&text, &length).code, 0u);
  EXPECT_EQ(PythonCanonical(std::string(text, length)), std::string(text, length));
  EventTrace fromText;
  JSONPushParser p2(heap.Allocator(), EventTrace::Callbacks(), &fromText);
  ASSERT_EQ(p2.ParseText(text, length).code, 0u);
  EXPECT_EQ(fromText.text, kDocEvents);
  WriteFuzzSeed("json_push_parser", "document", std::vector<uint8_t>(text, text + length));
  ASSERT_EQ(d.json->ReturnString(text).code, 0u);

  MemOut out;
  JSONArchiver archiver(heap.Allocator());
  ASSERT_EQ(archiver.Archive(*cursor, MemOut::Funcs(), &out).code, 0u);  // cursor has moved: reset
  EventTrace fromArchive;
  JSONPushParser p3(heap.Allocator(), EventTrace::Callbacks(), &fromArchive);
  ASSERT_EQ(p3.ParseArchive(out.bytes.data(), out.bytes.size()).code, 0u) << err_LastInfo().text;
  EXPECT_EQ(fromArchive.text, kDocEvents);
  std::vector<uint8_t> seed(out.bytes.size() + 1, 0xA5);  // first byte: the archive selector
  std::copy(out.bytes.begin(), out.bytes.end(), seed.begin() + 1);
  WriteFuzzSeed("json_push_parser", "archive", seed);
  cursor->DecRefCount();
}

// Archives the test document into out.
Error ArchiveDoc(OOCAllocator& a, MemOut& out) {
  Doc d(a);
  BaseJSONCursor* cursor = nullptr;
  VX_TRY(d.json->CreateCursor(&cursor));
  JSONArchiver archiver(a);
  Error e = archiver.Archive(*cursor, MemOut::Funcs(), &out);
  // Released on failure too, and before d deletes the document at the end of the function.
  cursor->DecRefCount();
  return e;
}

TEST(JSONArchiver, ShortWritesAreCallbackErrors) {
  TestHeap heap;
  MemOut out;
  out.failAfter = 20;
  EXPECT_EQ(ArchiveDoc(heap.Allocator(), out).Kind(), uint32_t{VX_ERRKIND_CALLBACK});
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");
}

TEST(JSONArchiver, DamagedArchivesAreRefused) {
  TestHeap heap;
  MemOut out;
  ASSERT_EQ(ArchiveDoc(heap.Allocator(), out).code, 0u);
  const std::vector<uint8_t> good = out.bytes;
  JSONPushParser parser(heap.Allocator(), nullptr, nullptr);
  // Every truncation.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(parser.ParseArchive(good.data(), n).Kind(), uint32_t{VX_ERRKIND_DATA}) << n;
  }
  // Changes one byte in a fresh copy, so that the damages do not add up.
  auto damaged = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good;
    b[at] = value;
    return parser.ParseArchive(b.data(), b.size()).Kind();
  };
  // The offsets depend on the archive layout and on "_s" being the first member BuildDoc adds:
  // magic at 0, version at 4, the root's record at 8, the first key's record at 9 and its text at
  // 14, after its length. A change to either moves them.
  EXPECT_EQ(damaged(0, 'X'), uint32_t{VX_ERRKIND_DATA});     // magic
  EXPECT_EQ(damaged(4, 2), uint32_t{VX_ERRKIND_VERSION});    // version
  EXPECT_EQ(damaged(8, 4), uint32_t{VX_ERRKIND_DATA});       // root starts with an array end
  EXPECT_EQ(damaged(8, 9), uint32_t{VX_ERRKIND_DATA});       // unknown record
  EXPECT_EQ(damaged(9, 6), uint32_t{VX_ERRKIND_DATA});       // a string where a key must be
  EXPECT_EQ(damaged(12, 0x7F), uint32_t{VX_ERRKIND_DATA});   // key length beyond the data
  EXPECT_EQ(damaged(14, 0xFF), uint32_t{VX_ERRKIND_DATA});   // key text not UTF-8
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(parser.ParseArchive(trailing.data(), trailing.size()).Kind(), uint32_t{VX_ERRKIND_DATA});
}

TEST(JSONArchiver, EveryAllocationFailureIsCleanedUp) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    JSON* json = nullptr;
    VX_TRY(BuildDoc(a, &json));
    BaseJSONCursor* cursor = nullptr;
    // The vector gets its memory from the standard allocator, so the sweep does not make its
    // growth fail.
    MemOut out;
    Error e = json->CreateCursor(&cursor);
    if (!e) {
      JSONArchiver archiver(a);
      e = archiver.Archive(*cursor, MemOut::Funcs(), &out);
      cursor->DecRefCount();
    }
    (void)OOC_PlacementDeleteObject(a, json);
    // Returned only now that the cursor and the document are gone; an earlier return would leak
    // them.
    VX_TRY(e);
    JSONPushParser parser(a, nullptr, nullptr);
    return parser.ParseArchive(out.bytes.data(), out.bytes.size());
  });
}

}  // namespace

}  // namespace orvex
