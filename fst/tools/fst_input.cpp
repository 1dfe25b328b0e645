/*
 * Turns a source string, an open file or a stream into an FST, and stores a text-built FST into
 * one buffer. FSTRead picks the route by prefix: FSTReadText parses lines through a TextReader
 * into an FSTInput, ReadBinary loads a buffer whole, and FSTReadFileOnDemand puts a listener and a
 * random reader over the file or a memory copy. In the text route states are created as lines name
 * them, while arcs wait in the reader until the end. The on-demand route takes the file over; the
 * other two leave closing it to FSTRead.
 */
#include "fst/tools/fst_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_streamed.h"
#include "fst/tools/fst_stdio.h"
#include "fst/views/fst_concat.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// ReadLine's array has one slot more, and splitting stops after a sixth item, so whatever follows
// the fifth is ignored.
constexpr uint32_t kMaxItems = 5;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole token of decimal digits.
bool ParseUnsigned(const char* t, uint64_t* value) {
  if (!IsDigit(*t)) return false;
  uint64_t v = 0;
  for (; *t != '\0'; ++t) {
    if (!IsDigit(*t)) return false;
    // Digits stop being added once v passes 32 bits, so v cannot overflow however long the token
    // is, yet it stays too large for the later range checks: 99999999999 ends as 9999999999, which
    // CheckId still rejects.
    if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<uint64_t>(*t - '0');
  }
  *value = v;
  return true;
}

// An optional sign and decimal digits at the start of t; *whole tells
// whether they make up all of t. False when no digit follows the sign.
bool ParseSignedPrefix(const char* t, int64_t* value, bool* whole) {
  // "12ab" gives 12 with *whole false, "-7" gives -7 with *whole true. On false neither output is
  // written, so callers set them beforehand.
  bool negative = *t == '-';
  if (*t == '-' || *t == '+') ++t;
  if (!IsDigit(*t)) return false;
  int64_t v = 0;
  for (; IsDigit(*t); ++t)
    if (v <= 0xFFFFFFFFll) v = v * 10 + (*t - '0');
  *value = negative ? -v : v;
  *whole = *t == '\0';
  return true;
}

bool ParseSigned(const char* t, int64_t* value) {
  bool whole = false;
  return ParseSignedPrefix(t, value, &whole) && whole;
}

// Parses the text format line by line into an FSTInput it does not own. It keeps what spans lines:
// whether a state was created yet, the detected type and the arcs collected so far. Call ReadLine
// for the lines in order, then AddCollectedArcs once; without that last call the FST has states
// but no arcs.
class TextReader {
 public:
  TextReader(OOCAllocator& alloc, FSTInput* fst, uint32_t type, uint32_t* line)
      : m_fst(fst), m_type(type), m_line(line), m_alloc(alloc) {}
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // Splits text in place, so the caller's buffer is changed. n becomes the number of leading items
  // that fit the arc pattern: "1 2 7 -3 9" gives 5, "4 -10" gives 2. Fewer than three go to
  // ShortLine, the rest to ArcLine.
  Error ReadLine(char* text) {
    char* items[kMaxItems + 1] = {};
    uint32_t count = 0;
    for (char* p = text; *p != '\0' && count <= kMaxItems;) {
      while (IsBlank(*p)) ++p;
      if (*p == '\0') break;
      items[count++] = p;
      while (*p != '\0' && !IsBlank(*p)) ++p;
      if (*p != '\0') *p++ = '\0';
    }
    if (count == 0) return kOk;
    // The items that scan as source, target, two texts and a weight.
    uint64_t source = 0, target = 0;
    int64_t second = 0, weight = 0;
    uint32_t n = 0;
    // An item such as "+5" fails this scan because of its sign, which leaves n at 0; ShortLine
    // then recognises the line by its first character.
    if (ParseUnsigned(items[0], &source)) {
      n = 1;
      if (count > 1 && ParseSigned(items[1], &second)) {
        n = 2;
        if (count > 2) n = 3;
        if (count > 3) n = 4;
        if (count > 4 && ParseSigned(items[4], &weight)) n = 5;
      }
    }
    if (n < 3) return ShortLine(items[0], n, source, second);
    // The second item is scanned as signed because it may be a final weight; as an arc's target it
    // must not be negative.
    if (second < 0) return Invalid();
    target = static_cast<uint64_t>(second);
    return ArcLine(items, n, source, target, weight);
  }

  Error Invalid() { return err_GenerateErrorData("Invalid input line"); }
  uint32_t Type() const { return m_type; }

 private:
  Error CheckId(uint64_t id) {
    // The table is sized by the id; stored formats hold 28-bit ids.
    return id > FSTMaxStoredStateId ? err_GenerateErrorData("State id too large") : kOk;
  }
  // Creates the state unless it exists. The first state created becomes the initial one if
  // mayBeInitial allows it. With "3 5 1" as the first line, ArcLine ensures 3 before 5, so 3 is
  // initial; swapping the two calls would leave the FST without an initial state.
  Error Ensure(uint64_t id, bool mayBeInitial) {
    VX_TRY(CheckId(id));
    uint32_t sid = static_cast<uint32_t>(id);
    if (m_fst->BorrowStateFn(sid) != nullptr) return kOk;
    uint32_t initial = mayBeInitial && !m_created ? 1 : 0;
    VX_TRY(m_fst->InitializeState(sid, 0, 0, initial));
    m_created = true;
    return kOk;
  }
  Error Int32(int64_t v, int32_t* out) {
    if (v < INT32_MIN || v > INT32_MAX) return err_GenerateErrorData("Number out of range");
    *out = static_cast<int32_t>(v);
    return kOk;
  }
  // A label item: a number, "eps", or the number at its start (0 when none).
  Error Label(const char* t, int32_t* out) {
    int64_t v = 0;
    bool whole = false;
    bool any = ParseSignedPrefix(t, &v, &whole);
    if (!(any && whole) && std::strcmp(t, "eps") == 0) {
      *out = FSTEpsilonId;
      return kOk;
    }
    return Int32(any ? v : 0, out);
  }

  Error ShortLine(const char* first, uint32_t n, uint64_t id, int64_t second) {
    if (first[0] == '+' || first[0] == '*') {
      uint64_t named = 0;
      if (!ParseUnsigned(first + 1, &named)) return Invalid();
      VX_TRY(Ensure(named, true));
      return m_fst->SetStateFlags(static_cast<uint32_t>(named),
                                  first[0] == '+' ? FSTFlagStateIsTagged : FSTFlagStateIsStartNullWord);
    }
    if (n == 0) return Invalid();
    int32_t finalWeight = 0;
    // The weight is checked before Ensure, so one out of range creates no state.
    if (n == 2) VX_TRY(Int32(second, &finalWeight));
    VX_TRY(Ensure(id, true));
    uint32_t sid = static_cast<uint32_t>(id);
    VX_TRY(m_fst->SetStateFlags(sid, FSTFlagStateIsFinal));
    return m_fst->SetFinalStateWeight(sid, finalWeight);
  }

  // Both states are created at once, but the arc only goes into the collected arrays. Without an
  // output item the output copies the input: "1 2 7" gives 7:7 with weight 0.
  Error ArcLine(char** items, uint32_t n, uint64_t source, uint64_t target, int64_t weight5) {
    VX_TRY(Ensure(source, true));
    VX_TRY(Ensure(target, false));
    int32_t input = 0;
    VX_TRY(Label(items[2], &input));
    int32_t output = input;
    int32_t weight = 0;
    if (n >= 4) {
      const char* item = items[3];
      int64_t v = 0;
      bool number = ParseSigned(item, &v);
      // This must come before the type branches: five items settle the detection, so the same line
      // already reads its fourth item as the output. "3 4 7 8 9" gives input 7, output 8 and
      // weight 9, and later four-item lines then take their fourth item as an output too.
      if (n == 5 && m_type == FSTTextDetect) m_type = FSTTypeTransducer;  // "s t i o w" has an output
      if (m_type == FSTTypeAcceptor) {
        if (number)
          VX_TRY(Int32(v, &weight));
        else
          std::fprintf(stderr, "*** WARNING[line %ld]: expected acceptor arc weight, got string '%s'\n",
                       static_cast<long>(*m_line), item);
      } else if (m_type == FSTTypeTransducer) {
        VX_TRY(Label(item, &output));
      } else if (number) {
        VX_TRY(Int32(v, &weight));
      } else if (std::strcmp(item, "eps") == 0) {
        output = FSTEpsilonId;
      } else {
        m_type = FSTTypeTransducer;
      }
    }
    if (n == 5) VX_TRY(Int32(weight5, &weight));
    // Arcs are collected and added once the text is read, so that each
    // state's arcs are reserved once however many there are.
    if (m_arcCount == m_arcCapacity) {
      const uint32_t capacity = vx_GrowCapacity(m_arcCapacity, m_arcCount + 1);
      // Each array is stored in its member as soon as it has grown, and the capacity rises only
      // after both have. If the second call fails, the destructor still frees the current blocks
      // and no index reaches past the shorter array.
      uint32_t* sources = m_pSources;
      VX_TRY(m_alloc.ReallocArray(&sources, capacity));
      m_pSources = sources;
      FSTArc* arcs = m_pArcs;
      VX_TRY(m_alloc.ReallocArray(&arcs, capacity));
      m_pArcs = arcs;
      m_arcCapacity = capacity;
    }
    m_pSources[m_arcCount] = static_cast<uint32_t>(source);
    m_pArcs[m_arcCount++] = FSTArc{static_cast<uint32_t>(target), input, output, weight};
    return kOk;
  }

 public:
  ~TextReader() {
    m_alloc.Free(m_pSources);
    m_alloc.Free(m_pArcs);
  }
  Error AddCollectedArcs() { return m_fst->AddArcsInReadingOrder(m_pSources, m_pArcs, m_arcCount); }

 private:
  FSTInput* m_fst;
  uint32_t m_type;
  uint32_t* m_line;
  bool m_created = false;
  OOCAllocator& m_alloc;
  uint32_t* m_pSources = nullptr;
  FSTArc* m_pArcs = nullptr;
  uint32_t m_arcCount = 0;
  uint32_t m_arcCapacity = 0;
};

// Opens a file by name only; the name is never given to a shell.
Error OpenSource(const char* source, const char* path, const char* mode, FILE** file) {
  *file = std::fopen(path, mode);
  return *file == nullptr ? err_GenerateErrorArg(source) : kOk;
}

// Reads the file whole and builds the FST over that memory. On success the caller owns *buffer; on
// failure the memory is freed here and *buffer is not written.
Error ReadBinary(OOCAllocator& alloc, FSTStatePool* pool, FILE* file, FST** out, uint8_t** buffer) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  VX_TRY(FSTReadWholeFile(alloc, file, &data, &size));
  Error err;
  if (size < FSTHeaderSize || std::memcmp(data, "QFST", 4) != 0)
    err = err_GenerateErrorData("Wrong FST buffer");
  else if (vx_GetU32LE(data + 8) == FSTClassConcat) {
    FSTConcat* concat = nullptr;
    err = FSTConcat::CreateFromBuffer(alloc, alloc, pool, data, size, nullptr, &concat);
    *out = concat;
  } else
    err = FSTCreateFromBuffer(alloc, pool, size, data, nullptr, out);
  if (err) {
    alloc.Free(data);
    return err;
  }
  *buffer = data;
  return kOk;
}

// The stream's size by seeking to its end; it must also seek to the header's
// end and back to the start.
Error StreamSize(FILE* file, uint32_t* size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return err_GenerateErrorData("Cannot seek to buffer end");
  long end = std::ftell(file);
  // The limit is the largest offset that a 32-bit long can hold.
  if (end < 0 || static_cast<unsigned long>(end) > 0x7FFFFFFFul) return err_GenerateErrorData("Cannot seek to buffer end");
  if (std::fseek(file, static_cast<long>(FSTHeaderSize), SEEK_SET) != 0)
    return err_GenerateErrorData("Cannot seek to FST header end");
  // The copy into memory in FSTReadFileOnDemand relies on the position being 0 on return.
  if (std::fseek(file, 0, SEEK_SET) != 0) return err_GenerateErrorData("Cannot seek to buffer start");
  *size = static_cast<uint32_t>(end);
  return kOk;
}

}  // namespace

// Owns file from the call on, whatever the outcome. Until the listener exists, failures are
// cleaned up here; after that, ending the stream is the listener's part.
Error FSTReadFileOnDemand(OOCAllocator& alloc, FSTStatePool* pool, FILE* file, bool inMemory, FST** out) {
  uint32_t size = 0;
  Error err = StreamSize(file, &size);
  const VX_STREAM_IN_FUNCS* funcs = &FSTStdioInput();
  void* stream = file;
  OOCAllocator* streamAlloc = nullptr;
  if (!err && inMemory) {
    FSTMemStream* mem = nullptr;
    err = FSTMemStreamCreate(alloc, size, &mem);
    if (!err && std::fread(FSTMemStreamData(mem), 1, size, file) != size) {
      alloc.Free(mem);
      err = err_GenerateErrorData("Cannot read buffer");
    }
    if (!err) {
      // The copy is complete, so the file can go. Setting file to null keeps the error path below
      // from closing it twice, and makes stream differ from file there, so that the copy is freed
      // with alloc.
      std::fclose(file);
      file = nullptr;
      funcs = &mem->funcs;
      stream = mem;
      streamAlloc = &alloc;
    }
  }
  FSTStreamListener* listener = nullptr;
  if (!err) err = FSTStreamListener::Create(alloc, funcs, stream, streamAlloc, &listener);
  if (err) {
    if (file != nullptr) std::fclose(file);
    if (stream != file) alloc.Free(stream);
    return err;
  }
  return FSTReadCreateFstFromStream(alloc, pool, listener, size, out);
}

// Checks the header through the stream's own functions, rewinds, and picks the FST by the class
// word at offset 8. A null listener is the one failure that is not reported to a listener.
Error FSTReadCreateFstFromStream(OOCAllocator& alloc, FSTStatePool* pool, FSTStreamListener* listener,
                                 uint32_t size, FST** out) {
  *out = nullptr;
  if (listener == nullptr) return err_GenerateErrorArg("listener");
  const VX_STREAM_IN_FUNCS* funcs = listener->Funcs();
  void* stream = listener->Stream();
  uint8_t header[FSTHeaderSize];
  Error err;
  if (funcs->pfread(header, 1, FSTHeaderSize, stream) != FSTHeaderSize) err = err_GenerateErrorData("Cannot read buffer");
  else if (std::memcmp(header, "QFST", 4) != 0) err = err_GenerateErrorData("Wrong FST buffer");
  else if (funcs->pfseek(stream, 0, SEEK_SET) != 0) err = err_GenerateErrorData("Cannot seek to buffer start");
  DataSectionRandomReader* reader = nullptr;
  if (!err) err = DataSectionRandomReader::Create(alloc, alloc, funcs, stream, listener, 0, size, 0, &reader);
  // There is no reader yet to do it, so the listener is finished here.
  if (err) {
    (void)listener->Finish(0, 0);
    return err;
  }
  // From here the reader tells the listener when it is done with the stream.
  switch (vx_GetU32LE(header + 8)) {
    case FSTClassCompact: {
      FSTStreamedCompact* fst = nullptr;
      err = FSTStreamedCompact::Create(alloc, alloc, pool, reader, &fst);
      *out = fst;
      break;
    }
    case FSTClassStatic: {
      FSTStreamedFlat* fst = nullptr;
      err = FSTStreamedFlat::Create(alloc, alloc, pool, reader, &fst);
      *out = fst;
      break;
    }
    case FSTClassConcat: {
      FSTConcat* fst = nullptr;
      err = FSTConcat::CreateFromRandomReader(alloc, alloc, pool, reader, &fst);
      *out = fst;
      break;
    }
    default:
      err = FSTCreateFromRandomReader(alloc, pool, reader, out);
      break;
  }
  // Drops the reference this function got from Create, on success and failure alike; from here on
  // it no longer keeps the reader alive.
  reader->DecRefCount();
  return err;
}

Error FSTInput::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FSTInput** out) {
  return OOC_CreateObject(mem, out, [pool](FSTInput* f) { return f->Init(pool); }, &mem, &heap);
}

// A missing id is no error: the result is kOk, so callers must test the value. GetFinalStateWeight
// works the same way.
Error FSTInput::GetStateFlags(uint32_t id, uint32_t* flags) {
  const FSTState* s = BorrowStateFn(id);
  *flags = s != nullptr ? s->Flags() : 0xFFFFFFFFu;
  return kOk;
}

Error FSTInput::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  const FSTState* s = BorrowStateFn(id);
  *weight = s != nullptr ? s->finalWeight : FSTWeightInfinite;
  return kOk;
}

// Goes over the states twice: first to sum the size, then to write. With a null buffer only the
// size is returned. An acceptor with two states and one arc needs the header plus 4 + 2 * 8 + 12 =
// 32 bytes. A change to what is written per state or arc must be made in both passes.
Error FSTInput::FillBuffer(uint8_t* buffer, uint32_t* size) {
  const uint32_t arcWords = m_type == FSTTypeAcceptor ? 3 : 4;
  uint64_t needed = FSTHeaderSize + 4;
  for (uint32_t i = 0; i < TableSize(); ++i) {
    const FSTState* s = BorrowStateFn(i);
    if (s != nullptr) needed += 8 + 4ull * arcWords * (s->nbrEpsilonArcs + s->nbrArcs);
  }
  if (needed > 0xFFFFFFFFull) return err_GenerateErrorLimit("FST buffer too large");
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(needed);
    return kOk;
  }
  // The whole image must fit, not only its header.
  if (*size < needed) return err_GenerateErrorData("Wrong Buffer Type");
  uint32_t given = *size;
  VX_TRY(FillHeader(buffer, &given));
  uint32_t initial = FSTNoStateId;
  VX_TRY(GetInitialStateId(&initial));
  uint8_t* p = buffer + FSTHeaderSize;
  vx_PutU32LE(p, initial);
  p += 4;
  for (uint32_t i = 0; i < TableSize(); ++i) {
    const FSTState* s = BorrowStateFn(i);
    // Gaps in the id table are left out; the id in each state word tells which state it is.
    if (s == nullptr) continue;
    vx_PutU32LE(p, s->Flags() | (s->stateId & FSTMaxStoredStateId));
    vx_PutU32LE(p + 4, static_cast<uint32_t>(s->finalWeight));
    p += 8;
    const FSTArc* lists[2] = {s->epsilonArcs, s->arcs};
    const uint32_t counts[2] = {s->nbrEpsilonArcs, s->nbrArcs};
    for (int k = 0; k < 2; ++k)
      for (uint32_t a = 0; a < counts[k]; ++a) {
        const FSTArc& arc = lists[k][a];
        vx_PutU32LE(p, arc.target);
        vx_PutU32LE(p + 4, static_cast<uint32_t>(arc.input));
        p += 8;
        if (arcWords == 4) {
          vx_PutU32LE(p, static_cast<uint32_t>(arc.output));
          p += 4;
        }
        vx_PutU32LE(p, static_cast<uint32_t>(arc.weight));
        p += 4;
      }
  }
  *size = static_cast<uint32_t>(needed);
  return kOk;
}

// Counts array capacities, not used lengths: a state with room for 4 arcs adds 36 + 16 * 4 = 100
// bytes. The sum is capped at 0xFFFFFFFF instead of wrapping.
FSTMemoryInfo FSTInput::GetMemoryInfo() {
  uint64_t bytes = 4ull * (TableCapacity() + 13);
  for (uint32_t i = 0; i < TableSize(); ++i) {
    const FSTState* s = BorrowStateFn(i);
    if (s == nullptr) continue;
    uint32_t cap = s->arcs != nullptr ? s->ArcCapacity() : s->EpsilonArcCapacity();
    bytes += 36 + 16ull * cap;
  }
  return {bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes), 0};
}

// The FST is handed out only when all lines and the collected arcs went in; a failure before that
// releases it. The file stays open for the caller.
Error FSTReadText(OOCAllocator& alloc, FSTStatePool* pool, FILE* file, uint32_t type, FSTInput** out,
                  uint32_t* line) {
  *out = nullptr;
  uint32_t lineNo = 1;
  uint32_t* where = line != nullptr ? line : &lineNo;
  *where = 0;
  if (type > FSTTypeTransducer) return err_GenerateErrorArg("type");
  FSTInput* fst = nullptr;
  VX_TRY(FSTInput::Create(alloc, alloc, pool, &fst));
  TextReader reader(alloc, fst, type, where);
  char text[FSTTextLineLimit];
  Error err;
  // The counter moves on only after a good line, so a break leaves it at the offending one. After
  // a text of two lines read to its end it stands at 3.
  for (*where = 1; !err && std::fgets(text, sizeof text, file) != nullptr; ++*where) {
    size_t length = std::strlen(text);
    // A full buffer without a line end is a line over the limit.
    if (length == sizeof text - 1 && text[length - 1] != '\n' && !std::feof(file)) {
      err = err_GenerateErrorData("Line too long");
      break;
    }
    err = reader.ReadLine(text);
    if (err) break;
  }
  if (!err && std::ferror(file)) err = err_GenerateErrorData("Cannot read text");
  if (!err) err = reader.AddCollectedArcs();
  if (err) {
    fst->DecRefCount();
    return err;
  }
  fst->SetType(reader.Type() == FSTTextDetect ? FSTTypeAcceptor : reader.Type());
  *out = fst;
  return kOk;
}

Error FSTRead(OOCAllocator& alloc, FSTStatePool* pool, const char* source, uint32_t type, FST** out,
              uint8_t** buffer, uint32_t* line) {
  *out = nullptr;
  if (line != nullptr) *line = 0;
  if (source == nullptr) return err_GenerateErrorArg("source");
  const char* colon = std::strchr(source, ':');
  const char* path = source;
  char kind = 'b';
  if (colon != nullptr) {
    // The first colon must be the fourth character and have a name after it: "txt:a" passes,
    // "bin:" and "dir/a:b" do not. Later colons belong to the name, so "bin:a:b" opens "a:b".
    if (std::strlen(source) <= 4 || colon - source != 3) return err_GenerateErrorArg(source);
    if (std::strncmp(source, "bin", 3) == 0) kind = 'b';
    else if (std::strncmp(source, "odl", 3) == 0) kind = 'o';
    else if (std::strncmp(source, "mem", 3) == 0) kind = 'm';
    else if (std::strncmp(source, "txt", 3) == 0) kind = 't';
    else return err_GenerateErrorArg(source);
    path = colon + 1;
  }
  FILE* file = nullptr;
  VX_TRY(OpenSource(source, path, kind == 't' ? "rt" : "rb", &file));
  Error err;
  if (kind == 't') {
    FSTInput* fst = nullptr;
    err = FSTReadText(alloc, pool, file, type, &fst, line);
    *out = fst;
    *buffer = nullptr;
  } else if (kind == 'o' || kind == 'm') {
    // The file is closed or passed on by this call, so this route must return before the fclose
    // below.
    err = FSTReadFileOnDemand(alloc, pool, file, kind == 'm', out);
    if (!err && type != FSTTextDetect) (*out)->SetType(type);
    return err;
  } else {
    err = ReadBinary(alloc, pool, file, out, buffer);
    if (!err && type != FSTTextDetect) (*out)->SetType(type);
  }
  std::fclose(file);
  return err;
}

}  // namespace orvex
