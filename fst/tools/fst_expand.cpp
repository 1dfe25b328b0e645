/*
 * Lists the paths of an FST as lines of text, depth first, with an explicit stack in place of
 * recursion. Expand pops a path and fetches its last state, Extend pushes a longer copy for each
 * arc that does not lead back into the path, and Print writes the popped path if it qualifies.
 * Each path owns its text and state list, so it can be freed independently of the others. The
 * stack is last in, first out, so continuations are taken up in reverse arc order.
 */
#include "fst/tools/fst_expand.h"

#include <cstring>

#include "fst/fst_state.h"
#include "fst/tools/fst_stdio.h"
#include "platform/text/spr.h"

namespace orvex {

// Paths are still stacked when Expand stopped on an error; they are freed here.
FSTExpander::~FSTExpander() {
  while (m_size > 0) FreePath(m_ppStack[--m_size]);
  m_alloc->Free(m_ppStack);
}

Error FSTExpander::Create(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream,
                          FSTExpander** out) {
  return OOC_NewObject(mem, out, alloc, funcs, stream);
}

void FSTExpander::FreePath(Path* path) {
  if (path == nullptr) return;
  m_alloc->Free(path->text);
  m_alloc->Free(path->states);
  m_alloc->Free(path);
}

// Takes ownership of path in every case: it is freed here when the stack cannot grow, so callers
// must not free it after an error.
Error FSTExpander::Push(Path* path) {
  if (m_size == m_capacity) {
    uint32_t capacity = vx_GrowCapacity(m_capacity, m_size + 1);
    // Growing through a copy of the pointer leaves m_ppStack and its paths intact for the
    // destructor if the allocation fails.
    Path** grown = m_ppStack;
    Error err = m_alloc->ReallocArray(&grown, capacity);
    if (err) {
      FreePath(path);
      return err;
    }
    m_ppStack = grown;
    m_capacity = capacity;
  }
  m_ppStack[m_size++] = path;
  return kOk;
}

Error FSTExpander::Extend(const Path& from, const FSTArc& arc) {
  for (uint32_t i = 0; i < from.count; ++i)
    if (from.states[i] == arc.target) return kOk;  // back into the path
  // With 32-bit numbers a segment takes at most 37 bytes: a space, three numbers of up to 11
  // characters, two colons and the terminator.
  char segment[48];
  char* p = segment;
  const char* end = segment + sizeof segment;
  if (from.length > 0) p += spr_pcat_noerr(p, end, "s", " ");
  p += spr_lcat_noerr(p, end, "d", arc.input);
  p += spr_pcat_noerr(p, end, "s", ":");
  p += spr_lcat_noerr(p, end, "d", arc.output);
  p += spr_pcat_noerr(p, end, "s", ":");
  p += spr_lcat_noerr(p, end, "d", arc.weight);
  size_t segmentLength = static_cast<size_t>(p - segment);

  Path* path = nullptr;
  // Zeroed memory lets FreePath handle a path whose text or states were not allocated yet.
  VX_TRY(m_alloc->CallocArray(1, &path));
  Error err = m_alloc->MallocArray(from.length + segmentLength + 1, &path->text);
  if (!err) err = m_alloc->MallocArray(from.count + 1, &path->states);
  if (err) {
    FreePath(path);
    return err;
  }
  if (from.length > 0) std::memcpy(path->text, from.text, from.length);
  // The extra byte copies the terminator, which length does not count, so the next extension
  // overwrites it.
  std::memcpy(path->text + from.length, segment, segmentLength + 1);
  path->length = from.length + segmentLength;
  std::memcpy(path->states, from.states, from.count * sizeof(uint32_t));
  path->states[from.count] = arc.target;
  path->count = from.count + 1;
  return Push(path);
}

Error FSTExpander::Print(const Path& path, bool final) {
  // Only the start path has no text. For arcs 5:6:0 and 7:0:2 ending in a final state the line is
  // "5:6:0 7:0:2."
  if (path.text == nullptr) return kOk;
  VX_TRY(FSTWriteText(m_funcs, m_stream, path.text, path.length));
  if (final) VX_TRY(FSTWriteText(m_funcs, m_stream, ".", 1));
  return FSTWriteText(m_funcs, m_stream, "\n", 1);
}

Error FSTExpander::Expand(FST* fst, uint32_t depthLimit, uint32_t pathLimit) {
  uint32_t initial = FSTNoStateId;
  VX_TRY(fst->GetInitialStateId(&initial));
  // An FST without an initial state has no paths.
  if (initial == FSTNoStateId) return kOk;
  Path* start = nullptr;
  VX_TRY(m_alloc->CallocArray(1, &start));
  if (Error err = m_alloc->MallocArray(1, &start->states)) {
    FreePath(start);
    return err;
  }
  start->states[0] = initial;
  start->count = 1;
  VX_TRY(Push(start));
  uint32_t ended = 0;
  while (m_size > 0) {
    Path* path = m_ppStack[--m_size];
    Error err;
    FSTState* state = nullptr;
    err = fst->FetchState(path->states[path->count - 1], FSTQueryAny, &state);
    bool hasArcs = false;
    bool final = false;
    const uint32_t before = m_size;
    if (!err && state != nullptr) {
      hasArcs = state->nbrEpsilonArcs + state->nbrArcs > 0;
      final = (state->Flags() & FSTFlagStateIsFinal) != 0;
      // The limit counts states, not arcs: with depthLimit 3 a path has at most two arcs.
      if (path->count < depthLimit) {
        for (uint32_t i = 0; !err && i < state->nbrEpsilonArcs; ++i) err = Extend(*path, state->epsilonArcs[i]);
        for (uint32_t i = 0; !err && i < state->nbrArcs; ++i) err = Extend(*path, state->arcs[i]);
      }
      err_KeepFirst(err, FST::ReturnStateFn(state));
    }
    // A final state with arcs is printed here and also extended, so its longer paths get lines of
    // their own.
    const bool printed = path->count >= depthLimit || final || !hasArcs;
    // A path counts when it is written or ends here without continuations.
    if (!err && (printed || m_size == before) && ended++ == pathLimit)
      err = err_GenerateErrorLimit("Too many paths to list");
    if (!err && printed) err = Print(*path, final);
    // The path has already left the stack, so the destructor would not free it.
    FreePath(path);
    if (err) return err;
  }
  return kOk;
}

Error FSTExpand(OOCAllocator& alloc, FST* fst, uint32_t depthLimit, uint32_t pathLimit, FILE* file) {
  FSTExpander expander(alloc, FSTStdioOutput(), file);
  return expander.Expand(fst, depthLimit, pathLimit);
}

}  // namespace orvex
