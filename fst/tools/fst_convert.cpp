/*
 * Converts an FST into one of the stored classes and prints a report about an FST. A conversion
 * enters at FSTConvert, which puts a normalising view in front of sources whose ids may have gaps;
 * ConvertClass then picks the route by target class and by whether a path was given. Without a
 * path the result is built in memory. With one, a stream writer fills the file, which is then
 * opened again for reading, except that packed and packed2 are built in memory first and written
 * from their buffer. FSTInfo stands apart and only queries the FST it is given.
 */
#include "fst/tools/fst_convert.h"

#include <type_traits>

#include "fst/formats/fst_compact.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_field_syntax_builder.h"
#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_packed.h"
#include "fst/formats/fst_packed2.h"
#include "fst/formats/fst_stream_builders.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "fst/packed3/fst_packed3.h"
#include "fst/packed3/fst_packed3_builder.h"
#include "fst/tools/fst_input.h"
#include "fst/tools/fst_stdio.h"
#include "fst/views/fst_normalize.h"

namespace orvex {

namespace {

template <class Reader>
Error InMemory(OOCAllocator& alloc, FST* source, FST** out) {
  // CreateFromFST fills a Reader*, and the address of an FST* does not convert to Reader**, hence
  // the local. *out is assigned only after success.
  Reader* fst = nullptr;
  VX_TRY(Reader::CreateFromFST(alloc, alloc, source, &fst));
  *out = fst;
  return kOk;
}

// Reads a written file back whole into an FST that owns the buffer.
Error ReadBack(OOCAllocator& alloc, FSTStatePool* pool, const char* path, FST** out) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return err_GenerateErrorData("Cannot open file for reading");
  uint8_t* data = nullptr;
  uint32_t size = 0;
  Error err = FSTReadWholeFile(alloc, file, &data, &size);
  std::fclose(file);
  if (!err) {
    // The buffer changes hands only when this succeeds; after a failure it still belongs to this
    // function and is freed here.
    err = FSTCreateFromBuffer(alloc, pool, size, data, &alloc, out);
    if (err) alloc.Free(data);
  }
  return err;
}

// Streams source onto the file with one of the stream writers; packed3
// takes its format id (0: the writer chooses).
template <class Builder>
Error StreamTo(OOCAllocator& alloc, FST* source, const char* path, uint32_t packed3Format = 0) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return err_GenerateErrorData("Cannot open file for writing");
  Builder* builder = nullptr;
  Error err = Builder::CreateToStream(alloc, alloc, FSTStdioOutput(), file, 0, &builder);
  // Without a builder there is no Finish to close the file, so it is closed by hand.
  if (err) {
    std::fclose(file);
    return err;
  }
  // Compiled for the packed3 builder alone, so the other builders need no SetFormat. The format
  // has to be set before ConvertFST starts writing.
  if constexpr (std::is_same_v<Builder, FSTPacked3Builder>) builder->SetFormat(packed3Format);
  // No early return on failure: Finish and the deletion below must still run, or the file would
  // stay open and the builder would leak. The conversion's error is the one reported, as it came
  // first.
  err = builder->ConvertFST(source);
  // Finishing closes the file; a failed close is reported.
  err_KeepFirst(err, builder->Finish());
  err_KeepFirst(err, OOC_PlacementDeleteObject(alloc, builder));
  return err;
}

// Converts source into a field-syntax buffer of its own in memory and makes
// the reader that owns it; the writer's state map is not kept.
Error FieldSyntaxInMemory(OOCAllocator& alloc, FST* source, FST** out) {
  FSTFieldSyntaxBuilder* builder = nullptr;
  VX_TRY(FSTFieldSyntaxBuilder::Create(alloc, alloc, &builder));
  Error err = builder->ConvertFST(source);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  OOCAllocator* owner = nullptr;
  // The buffer is taken out of the builder before the builder is deleted, so it outlives it. owner
  // is the allocator that has to free it, which is why alloc is not used for that below.
  if (!err) err = builder->ReleaseBuffer(&data, &size, &owner);
  err_KeepFirst(err, OOC_PlacementDeleteObject(alloc, builder));
  if (!err && data == nullptr) err = err_GenerateErrorInternal();
  // The deletion above can fail after the buffer was released, so both branches have to deal with
  // data: either a reader takes it over or it is freed.
  if (!err) {
    err = FSTCreateFromBuffer(alloc, source->StatePool(), size, data, owner, out);
    if (err) owner->Free(data);
  } else if (data != nullptr) {
    owner->Free(data);
  }
  return err;
}

// Writes the stored buffer of fst to the file, checking every step.
Error WriteBuffer(OOCAllocator& alloc, FST* fst, const char* path) {
  uint32_t size = 0;
  // The first call passes no buffer and only asks for the size; the second one fills a buffer of
  // that size.
  VX_TRY(fst->FillBuffer(nullptr, &size));
  uint8_t* data = nullptr;
  // An empty FST buffer still gets one byte, so the allocation is never asked for zero elements.
  // The write below then passes size 0, and fwrite returning 0 counts as complete.
  VX_TRY(alloc.MallocArray(size == 0 ? 1 : size, &data));
  uint32_t filled = size;
  Error err = fst->FillBuffer(data, &filled);
  // Both calls must agree on the size; otherwise the file would hold bytes that were not filled or
  // lack some that were.
  if (!err && filled != size) err = err_GenerateErrorInternal();
  if (!err) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
      err = err_GenerateErrorData("Cannot open file for writing");
    } else {
      if (std::fwrite(data, 1, size, file) != size) err = err_GenerateErrorCallback("pfwrite");
      // Buffered bytes may reach the disk only when the file is closed, so a full disk can show up
      // here first. An earlier write error is kept.
      if (std::fclose(file) != 0) err_KeepFirst(err, err_GenerateErrorCallback("pffinished"));
    }
  }
  alloc.Free(data);
  return err;
}

// Packed and packed2 state ids are the offsets of their records, and the
// states of a concatenation come from its components, which may be such
// FSTs. The writers fetch every id up to the largest one reached, but an id
// between two records names nothing a reader can decode.
bool IdsAreRecordOffsets(uint32_t classId) {
  switch (classId) {
    case FSTClassPacked:
    case FSTClassStreamedPacked:
    case FSTClassPacked2:
    case FSTClassStreamedPacked2:
    // Answered by class alone, without looking at the components, so a concatenation of FSTs with
    // dense ids is normalised too.
    case FSTClassConcat:
      return true;
    default:
      return false;
  }
}

Error ConvertClass(OOCAllocator& alloc, FST* source, uint32_t classId, const char* formatName, const char* path,
                   FST** out) {
  switch (classId) {
    case FSTClassStatic:
    case FSTClassCompact:
      if (path == nullptr)
        return classId == FSTClassStatic ? InMemory<FSTFlat>(alloc, source, out)
                                         : InMemory<FSTCompact>(alloc, source, out);
      // StreamTo returns after Finish has closed the file, so the open below sees the whole
      // content.
      VX_TRY(classId == FSTClassStatic ? StreamTo<FSTFlatBuilder>(alloc, source, path)
                                       : StreamTo<FSTCompactBuilder>(alloc, source, path));
      {
        // Read back on demand: the file stays open while the FST lives.
        FILE* file = std::fopen(path, "rb");
        if (file == nullptr) return err_GenerateErrorData("Cannot open file for reading");
        return FSTReadFileOnDemand(alloc, source->StatePool(), file, false, out);
      }
    case FSTClassPacked:
    case FSTClassPacked2: {
      FST* fst = nullptr;
      // Built in memory whether or not there is a path, because the file is a dump of this FST's
      // own buffer. That FST is also the result, so nothing is read back.
      VX_TRY(classId == FSTClassPacked ? InMemory<FSTPacked>(alloc, source, &fst)
                                       : InMemory<FSTPacked2>(alloc, source, &fst));
      if (path != nullptr) {
        Error err = WriteBuffer(alloc, fst, path);
        if (err) {
          // The caller gets no FST when the write fails, so the reference held here is dropped.
          fst->DecRefCount();
          return err;
        }
      }
      *out = fst;
      return kOk;
    }
    case FSTClassPacked3: {
      // An unknown or missing name lets the writer choose the format.
      uint32_t format = FSTBasePacked3_GetFormatFromString(formatName);
      if (path == nullptr) {
        FSTPacked3* fst = nullptr;
        // InMemory does not fit here, as this CreateFromFST takes the format as well.
        VX_TRY(FSTPacked3::CreateFromFST(alloc, alloc, source, format, &fst));
        *out = fst;
        return kOk;
      }
      VX_TRY(StreamTo<FSTPacked3Builder>(alloc, source, path, format));
      return ReadBack(alloc, source->StatePool(), path, out);
    }
    case FSTClassFieldSyntax:
      if (path == nullptr) return FieldSyntaxInMemory(alloc, source, out);
      VX_TRY(StreamTo<FSTFieldSyntaxBuilder>(alloc, source, path));
      return ReadBack(alloc, source->StatePool(), path, out);
    default:
      // Classes that can be a source, such as the concatenation, are refused as a target here.
      return err_GenerateErrorArg("fstClass");
  }
}

}  // namespace

Error FSTConvert(OOCAllocator& alloc, FST* source, uint32_t classId, const char* formatName, const char* path,
                 FST** out) {
  *out = nullptr;
  if (!IdsAreRecordOffsets(source->GetClassId()))
    return ConvertClass(alloc, source, classId, formatName, path, out);
  // Such a source is converted through the normalising view: its ids are the
  // reachable states numbered densely, so every id a writer fetches is a
  // state that the view handed out.
  FSTNormalize* normalized = nullptr;
  // The view comes before any writer is chosen, so the same dense ids reach the in-memory and the
  // file routes.
  VX_TRY(FSTNormalize::Create(alloc, alloc, source, &normalized));
  // The error is held rather than returned at once, so that the view's reference is released on
  // failure as well.
  Error err = ConvertClass(alloc, normalized, classId, formatName, path, out);
  normalized->DecRefCount();
  return err;
}

void prettyPrintMemorySize(uint32_t n, FILE* file) {
  // The comparisons are strict, so a limit itself stays in the smaller unit: 1000 prints as 1000,
  // 1001 as 1.0KB, 1000000 as 1000.0KB and 1500000 as 1.5MB.
  if (n > 1000000000u)
    std::fprintf(file, "%.1fGB", n / 1e9);
  else if (n > 1000000u)
    std::fprintf(file, "%.1fMB", n / 1e6);
  else if (n > 1000u)
    std::fprintf(file, "%.1fKB", n / 1e3);
  else
    std::fprintf(file, "%d", static_cast<int>(n));
}

// Lines are written as the values are obtained, so an error part way leaves the sections printed
// so far in the file.
Error FSTInfo(OOCAllocator& alloc, FST* fst, FILE* file) {
  std::fputs("--- fst --------------------------------\n", file);
  const char* type = FST::GetStringFromType(fst->GetType());
  const char* cls = FST::GetStringFromClass(fst->GetClassId());
  // Either name may be null, which %s does not accept, so an empty text is printed instead.
  std::fprintf(file, "type\t\t\t%s\n", type != nullptr ? type : "");
  std::fprintf(file, "class\t\t\t%s\n", cls != nullptr ? cls : "");
  std::fputs("properties\t\t", file);
  // Tries all 32 bits; a set bit that has no name is passed over silently. The unsigned 1u keeps
  // the shift by 31 well defined.
  for (uint32_t bit = 0; bit < 32; ++bit) {
    uint32_t property = 1u << bit;
    const char* name = FST::GetStringFromProperty(property);
    if ((fst->GetProperties() & property) && name != nullptr) std::fprintf(file, "%s ", name);
  }
  std::fputc('\n', file);
  uint32_t branch = 0;
  VX_TRY(fst->GetMaxBranchFactor(&branch));
  std::fprintf(file, "max branch factor\t%lu\n", static_cast<unsigned long>(branch));
  std::fputs("--- states -----------------------------\n", file);
  uint32_t maxId = FSTNoStateId;
  VX_TRY(fst->GetMaxStateId(&maxId));
  if (maxId != FSTNoStateId) std::fprintf(file, "max state id\t\t%lu\n", static_cast<unsigned long>(maxId));
  uint32_t initial = FSTNoStateId;
  VX_TRY(fst->GetInitialStateId(&initial));
  // Without an initial state there is nothing to fetch or count, so the fan-out, state and arc
  // lines are left out and the report goes on with memory.
  if (initial != FSTNoStateId) {
    std::fprintf(file, "initial state id\t%d\n", static_cast<int>(initial));
    FSTState* state = nullptr;
    VX_TRY(fst->FetchState(initial, FSTQueryAny, &state));
    if (state != nullptr) {
      std::fprintf(file, "initial fan-out \t%lu\n",
                   static_cast<unsigned long>(state->nbrEpsilonArcs + state->nbrArcs));
      // The fetched state is handed back before FSTCount works on the same FST.
      VX_TRY(FST::ReturnStateFn(state));
    }
    uint32_t c[FSTCounterCount] = {};
    VX_TRY(FSTCount(alloc, fst, c));
    std::fprintf(file, "# states\t\t%d\n", static_cast<int>(c[FSTCountStates]));
    std::fprintf(file, "# final states\t\t%d\n", static_cast<int>(c[FSTCountFinalStates]));
    std::fputs("--- arcs -------------------------------\n", file);
    std::fprintf(file, "# arcs\t\t\t%d\n", static_cast<int>(c[FSTCountArcs]));
    // For an acceptor a single epsilon line is enough, taken from the input counter; other types
    // report input and output separately.
    if (fst->GetType() != FSTTypeAcceptor) {
      std::fprintf(file, "# input epsilon arcs\t%d\n", static_cast<int>(c[FSTCountEpsilonInputArcs]));
      std::fprintf(file, "# output epsilon arcs\t%d\n", static_cast<int>(c[FSTCountEpsilonOutputArcs]));
    } else {
      std::fprintf(file, "# epsilon arcs\t\t%d\n", static_cast<int>(c[FSTCountEpsilonInputArcs]));
    }
  }
  std::fputs("--- memory -----------------------------\n", file);
  FSTMemoryInfo memory = fst->GetMemoryInfo();
  std::fputs("memory", file);
  if (memory.external != 0) {
    std::fputs(" (+ external)\t", file);
    prettyPrintMemorySize(memory.memory, file);
    std::fputs(" (+ ", file);
    prettyPrintMemorySize(memory.external, file);
    std::fputs(")\n", file);
  } else {
    std::fputs("\t\t\t", file);
    prettyPrintMemorySize(memory.memory, file);
    std::fputc('\n', file);
  }
  return kOk;
}

}  // namespace orvex
