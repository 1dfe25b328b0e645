/*
 * Writes an FST as text by hooking a depth-first walk: states arrive in DiscoverState and arcs in
 * ExploreTreeArc, to which the non-tree hook forwards. The dump and C source visitors collect
 * fragments in a Text on the stack and send them through an output function table, while the dot
 * visitor prints straight to a FILE. The dot and C source visitors need Init before Dfs because
 * they compare states with the initial one; C source also takes SetOutput before the walk and
 * Finish after it. FSTOStream is separate from the walks and formats into its own growing buffer.
 */
#include "fst/tools/fst_writers.h"

#include <cstring>

#include "fst/tools/fst_stdio.h"
#include "platform/text/spr.h"

namespace orvex {

namespace {

// Zero and infinite weights are left out of the dump and the dot graph, so a final state 3 of
// weight 0 is dumped as a bare "3".
bool IsShownWeight(FSTWeight w) { return w != 0 && w != FSTWeightInfinite; }

// A line of text built in place from fragments.
struct Text {
  char buf[1024];
  // Points into this object's own buf, so a copied Text would go on writing into the original.
  char* p = buf;
  Text() { buf[0] = '\0'; }
  Text& s(const char* t) {
    p += spr_pcat_noerr(p, buf + sizeof buf, "s", t);
    return *this;
  }
  Text& u(uint32_t v) {
    p += spr_ulcat_noerr(p, buf + sizeof buf, "u", v);
    return *this;
  }
  Text& d(int32_t v) {
    p += spr_lcat_noerr(p, buf + sizeof buf, "d", v);
    return *this;
  }
  size_t size() const { return static_cast<size_t>(p - buf); }
  Error WriteTo(const FSTOutputFunctions& out, void* stream) const { return FSTWriteText(out, stream, buf, size()); }
};

}  // namespace

// --- FSTOStream -------------------------------------------------------------

FSTOStream::~FSTOStream() { m_alloc->Free(m_pText); }

// mem supplies the object itself, alloc the text buffer that it grows later and frees in its
// destructor.
Error FSTOStream::Create(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream,
                         uint32_t word, FSTOStream** out) {
  return OOC_NewObject(mem, out, alloc, funcs, stream, word);
}

// Passes the caller's text straight on without using the buffer. An empty text gives the same
// error as a short write.
Error FSTOStream::cat(const char* text) {
  size_t n = std::strlen(text);
  if (m_funcs.pfwrite(text, 1, n, m_stream) != n || n == 0) return err_GenerateErrorCallback("pfwrite");
  return kOk;
}

Error FSTOStream::Reserve(size_t length) {
  // The extra byte is for the terminator: length 5 needs capacity 6, and a later length 3 then
  // fits without reallocating.
  if (length + 1 <= m_capacity) return kOk;
  char* grown = m_pText;
  VX_TRY(m_alloc->ReallocArray(&grown, length + 1));
  // Members change only after the reallocation has succeeded, so m_pText and m_capacity keep
  // matching when it fails.
  m_pText = grown;
  m_capacity = length + 1;
  return kOk;
}

Error FSTOStream::Write(size_t length) {
  if (m_funcs.pfwrite(m_pText, 1, length, m_stream) != length || length == 0)
    return err_GenerateErrorCallback("pfwrite");
  return kOk;
}

Error FSTOStream::ulcat(uint32_t value) {
  // A pass without a buffer yields the length, and the second pass must agree with it. For 42 the
  // length is 2, Reserve asks for 3 bytes and 2 are written. lcat and pcat follow the same steps.
  size_t n = spr_ulcat(nullptr, nullptr, "u", value);
  VX_TRY(Reserve(n));
  if (spr_ulcat(m_pText, m_pText + m_capacity, "u", value) != n) return err_GenerateErrorInternal();
  return Write(n);
}

Error FSTOStream::lcat(int32_t value) {
  size_t n = spr_lcat(nullptr, nullptr, "d", value);
  VX_TRY(Reserve(n));
  if (spr_lcat(m_pText, m_pText + m_capacity, "d", value) != n) return err_GenerateErrorInternal();
  return Write(n);
}

Error FSTOStream::pcat(const char* text) {
  size_t n = spr_pcat(nullptr, nullptr, "s", text);
  VX_TRY(Reserve(n));
  if (spr_pcat(m_pText, m_pText + m_capacity, "s", text) != n) return err_GenerateErrorInternal();
  return Write(n);
}

// --- text dump ----------------------------------------------------------------

Error FSTDumpDfsContext::DiscoverState(FSTState* state) {
  Text t;
  uint32_t flags = state->Flags();
  // The three flags are tested independently, so one state can give several lines: state 3, final
  // with weight 7 and tagged, gives "3 7" and then "+3".
  if (flags & FSTFlagStateIsFinal) {
    t.u(state->stateId);
    if (IsShownWeight(state->finalWeight)) t.s(" ").d(state->finalWeight);
    t.s("\n");
  }
  if (flags & FSTFlagStateIsTagged) t.s("+").u(state->stateId).s("\n");
  if (flags & FSTFlagStateIsStartNullWord) t.s("*").u(state->stateId).s("\n");
  // A state with none of the three flags leaves the text empty, and then nothing is sent.
  return t.size() == 0 ? kOk : t.WriteTo(m_funcs, m_stream);
}

// Builds one line in up to three writes. An arc from 0 to 1 with input 5, output 6 and weight 2
// becomes "0 1 5 6 2" for a transducer and "0 1 5 2" for other types.
Error FSTDumpDfsContext::ExploreTreeArc(uint32_t source, const FSTArc* arc) {
  Text first;
  first.u(source).s(" ").u(arc->target).s(" ").d(arc->input);
  VX_TRY(first.WriteTo(m_funcs, m_stream));
  if (Fst()->GetType() == FSTTypeTransducer) {
    Text second;
    second.s(" ").d(arc->output);
    VX_TRY(second.WriteTo(m_funcs, m_stream));
  }
  Text third;
  if (IsShownWeight(arc->weight)) third.s(" ").d(arc->weight);
  third.s("\n");
  return third.WriteTo(m_funcs, m_stream);
}

// --- dot graph ----------------------------------------------------------------

FSTDrawDfsContext::FSTDrawDfsContext(OOCAllocator& alloc, FST* fst, FILE* file)
    : FSTDfsContext(alloc, fst), m_file(file) {
  m_callTree = m_callNonTree = true;
}

Error FSTDrawDfsContext::Init() {
  // Fetched before any output, so a failure here leaves the header unwritten.
  VX_TRY(Fst()->GetInitialStateId(&m_initial));
  std::fputs(
      "digraph \"fsa\" {\n"
      "ranksep = 1.0;\n"
      "rankdir = LR;\n"
      "center = 1;\n"
      "orientation = Landscape\n"
      "node [fontname=\"Helvetica\"]\n"
      "edge [fontname=\"Helvetica\"]\n",
      m_file);
  return kOk;
}

FSTDrawDfsContext::~FSTDrawDfsContext() { std::fputs("}\n", m_file); }

Error FSTDrawDfsContext::DiscoverState(FSTState* state) {
  uint32_t id = state->stateId;
  uint32_t flags = state->Flags();
  // A final state 2 of weight 5 gets the label "2/5" and a double circle.
  std::fprintf(m_file, "n%d [label=\"%d", static_cast<int>(id), static_cast<int>(id));
  if ((flags & FSTFlagStateIsFinal) && IsShownWeight(state->finalWeight))
    std::fprintf(m_file, "/%d", static_cast<int>(state->finalWeight));
  std::fputc('"', m_file);
  if (flags & FSTFlagStateIsTagged) std::fputs(",color=red", m_file);
  std::fputs((flags & FSTFlagStateIsFinal) ? ",shape=doublecircle" : ",shape=circle", m_file);
  std::fputs(",style=\"", m_file);
  // Style names carry their own trailing comma, so an initial state with epsilon arcs gets
  // "filled,bold,".
  if (flags & FSTFlagStateIsStartNullWord) std::fputs("dashed,", m_file);
  if (state->nbrEpsilonArcs > 0) std::fputs("filled,", m_file);
  if (id == m_initial) std::fputs("bold,", m_file);
  std::fputc('"', m_file);
  if (state->nbrEpsilonArcs > 0) std::fputs(",fillcolor=gray80", m_file);
  std::fputs("]\n", m_file);
  return kOk;
}

Error FSTDrawDfsContext::ExploreTreeArc(uint32_t source, const FSTArc* arc) {
  // With input 5, output 6 and weight 2 a transducer arc is labelled "5:6/2".
  std::fprintf(m_file, "n%d -> n%d [label=\"%d", static_cast<int>(source), static_cast<int>(arc->target),
               static_cast<int>(arc->input));
  if (Fst()->GetType() == FSTTypeTransducer) std::fprintf(m_file, ":%d", static_cast<int>(arc->output));
  if (IsShownWeight(arc->weight)) std::fprintf(m_file, "/%d", static_cast<int>(arc->weight));
  std::fputs("\"]\n", m_file);
  return kOk;
}

// --- C source -----------------------------------------------------------------

Error FSTSourceDfsContext::Init() { return Fst()->GetInitialStateId(&m_initial); }

Error FSTSourceDfsContext::SetOutput(uint32_t kind) {
  if (kind > FSTSourceStates) return err_GenerateErrorArg("outputType");
  m_kind = kind;
  return kOk;
}

Error FSTSourceDfsContext::DiscoverState(FSTState* state) {
  if (m_kind != FSTSourceStates) return kOk;
  Text t;
  // The walk starts at the initial state, so that state opens the table and later ones begin with
  // the comma that ends the row before. Without Init no state would match and the opening line
  // would be missing.
  bool initial = state->stateId == m_initial;
  t.s(initial ? "static const FSTStateDesc aStateDesc[] = {" : ",");
  t.s("\n    {").u(state->stateId).s(", ");
  static const struct {
    uint32_t flag;
    const char* name;
  } kFlags[] = {{FSTFlagStateIsFinal, "FSTFlagStateIsFinal"},
                {FSTFlagStateIsTagged, "FSTFlagStateIsTagged"},
                {FSTFlagStateHasEpsilon, "FSTFlagStateHasEpsilon"},
                {FSTFlagStateIsStartNullWord, "FSTFlagStateIsStartNullWord"}};
  bool any = false;
  for (const auto& f : kFlags)
    if (state->Flags() & f.flag) {
      if (any) t.s("|");
      t.s(f.name);
      any = true;
    }
  if (!any) t.s("0");
  // A state that is not final gets weight 0, whatever its finalWeight field holds.
  t.s(", ").d((state->Flags() & FSTFlagStateIsFinal) ? state->finalWeight : 0).s(", ");
  t.s(initial ? "VX_TRUE" : "VX_FALSE").s("}");
  return t.WriteTo(m_funcs, m_stream);
}

Error FSTSourceDfsContext::ExploreTreeArc(uint32_t source, const FSTArc* arc) {
  if (m_kind != FSTSourceArcs) return kOk;
  Text t;
  // Arcs have no counterpart to the initial state, so a flag marks the first row. It is not set
  // again, which is why a visitor serves for one arc table.
  t.s(m_firstArc ? "static const FSTArcDesc aArcDesc[] = {" : ",");
  m_firstArc = false;
  t.s("\n    {").u(source).s(", ").u(arc->target);
  for (int32_t label : {arc->input, arc->output}) {
    t.s(", ");
    // The two reserved labels are written by name, so the generated source takes their values from
    // the constants.
    if (label == FSTEpsilonId)
      t.s("FSTEpsilonId");
    else if (label == FSTInvalidLabelId)
      t.s("FSTInvalidLabelId");
    else
      t.d(label);
  }
  // Unlike in the other writers, zero and infinite weights are written too, since a row has a
  // fixed set of fields.
  t.s(", ").d(arc->weight).s("}");
  return t.WriteTo(m_funcs, m_stream);
}

Error FSTSourceDfsContext::Finish() {
  Text t;
  t.s("\n};\n\n");
  // fstDesc refers to both tables, so it can follow only once the arcs, the second table, are
  // closed.
  if (m_kind == FSTSourceArcs)
    t.s("static const FSTDesc fstDesc = {aStateDesc, sizeof(aStateDesc)/sizeof(FSTStateDesc),\n")
        .s("                                aArcDesc, sizeof(aArcDesc)/sizeof(FSTArcDesc)};\n");
  return t.WriteTo(m_funcs, m_stream);
}

// --- convenience functions ------------------------------------------------------

Error FSTPrint(OOCAllocator& alloc, FST* fst, FILE* file) {
  FSTDumpDfsContext visitor(alloc, fst, FSTStdioOutput(), file);
  return visitor.Dfs();
}

Error FSTDraw(OOCAllocator& alloc, FST* fst, FILE* file) {
  {
    // The inner block ends the visitor's life before ferror is asked, so the closing brace its
    // destructor writes is covered by that check.
    FSTDrawDfsContext visitor(alloc, fst, file);
    VX_TRY(visitor.Init());
    VX_TRY(visitor.Dfs());
  }
  // The graph is written without a check per line; a failed write shows here.
  return std::ferror(file) ? err_GenerateErrorCallback("pfwrite") : kOk;
}

Error FSTSource(OOCAllocator& alloc, FST* fst, FILE* file) {
  // One walk meets states and arcs interleaved, but each table must be contiguous, hence a walk
  // per kind with a fresh visitor.
  for (uint32_t kind : {FSTSourceStates, FSTSourceArcs}) {
    FSTSourceDfsContext visitor(alloc, fst, FSTStdioOutput(), file);
    VX_TRY(visitor.Init());
    VX_TRY(visitor.SetOutput(kind));
    VX_TRY(visitor.Dfs());
    VX_TRY(visitor.Finish());
  }
  return kOk;
}

}  // namespace orvex
