/*
 * Builds the item tree of an N-best hypothesis from its flat word array. The converter sorts the
 * words into terminals and tag markers and drives the builder, which creates the items and links
 * them. Both keep a stack of open tags, and the two stacks must grow and shrink together. Start
 * comes first, then one ConvertNextHypothesis per hypothesis, then Stop. In the builder each stack
 * entry and item field owns a reference, while the converter's stack holds plain pointers to
 * words.
 */
#include "result/json/nbest_json.h"

#include <cstring>

#include "orvex/vx_result.h"
#include "platform/object.h"

namespace orvex {

namespace {

// Initial sizes of the tag stacks of converter and builder.
constexpr uint32_t kConverterTagStack = 10;
constexpr uint32_t kBuilderTagStack = 5;
constexpr uint32_t kMarkerKind = 1;

bool HasText(const char* s) { return s != nullptr && s[0] != '\0'; }
bool HasId(uint32_t high, uint32_t low) { return !(high == kNoIdWord && low == kNoIdWord); }

// Names both absent, or both present and equal byte for byte.
bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Decides whether a marker closes the tag on top of the stack: user id and text must agree, while
// times and scores may differ between the two ends.
bool SameMarker(const NBestWord& a, const NBestWord& b) {
  return a.userIdHigh == b.userIdHigh && a.userIdLow == b.userIdLow && SameName(a.orthography, b.orthography);
}

// Only a pair with both words at kNoIdWord counts as no id; if just one half has that value, both
// halves are still written.
Error AddUserId(JSONObject* o, const NBestWord& w) {
  if (!HasId(w.userIdHigh, w.userIdLow)) return kOk;
  VX_TRY(o->AddNumberValue("_userID.hi32", w.userIdHigh));
  return o->AddNumberValue("_userID.lo32", w.userIdLow);
}

// The numbers that terminals and tags begin with.
Error AddWordNumbers(JSONObject* o, const NBestWord& w) {
  VX_TRY(o->AddNumberValue("_conf", w.confidence));
  VX_TRY(o->AddNumberValue("_score", static_cast<uint32_t>(w.score)));
  VX_TRY(o->AddNumberValue("_beginTimeMs", w.beginMs));
  VX_TRY(o->AddNumberValue("_endTimeMs", w.endMs));
  return AddUserId(o, w);
}

// A null list gives an empty array instead of none, because readers tell states from units by
// position.
Error MakeIds(OOCAllocator& own, const uint16_t* ids, uint32_t count, JSONValueArray** out) {
  if (ids == nullptr) return JSONValueArray::CreateEmpty(own, own, out);
  return JSONValueArray::CreateUnsignedShortNumbers(own, own, ids, count, out);
}

// Keeps the bits of a negative score: -100 is handed on as 4294967196.
uint32_t Word(int32_t v) { return static_cast<uint32_t>(v); }

}  // namespace

const char* NBestJSON_IsSpeechText(uint32_t code) {
  switch (code) {
    case VX_ISSPEECH_YES:
      return "yes";
    case VX_ISSPEECH_NO:
      return "no";
    case VX_ISSPEECH_TIMEOUT:
      return "timeout";
    default:
      return "";
  }
}

const char* NBestJSON_IsInGrammarText(uint32_t code) {
  switch (code) {
    case VX_INGRAMMAR_YES:
      return "yes";
    case VX_INGRAMMAR_LOWCONF:
      return "lowConf";
    case VX_INGRAMMAR_NO:
      return "no";
    case VX_INGRAMMAR_TIMEOUT:
      return "timeout";
    default:
      return "";
  }
}

// ---------------------------------------------------------------- items

JSONHypothesis::~JSONHypothesis() {
  if (m_first != nullptr) m_first->DecRefCount();
}

Error JSONHypothesis::Create(OOCAllocator& mem, OOCAllocator& own, const NBestHypothesis& hyp,
                             uint32_t hiddenKeys, JSONHypothesis** out) {
  return OOC_CreateObject(
      mem, out,
      [&](JSONHypothesis* o) -> Error {
        VX_TRY(o->AddNumberValue("_conf", hyp.confidence));
        VX_TRY(o->AddNumberValue("_score", Word(hyp.score)));
        VX_TRY(o->AddNumberValue("_beginTimeMs", hyp.beginMs));
        VX_TRY(o->AddNumberValue("_endTimeMs", hyp.endMs));
        VX_TRY(o->AddNumberValue("_lmScore", Word(hyp.lmScore)));
        if (hiddenKeys != 0) {
          VX_TRY(o->AddNumberValue("__beginTimeFrames", hyp.beginFrame));
          VX_TRY(o->AddNumberValue("__endTimeFrames", hyp.endFrame));
        }
        if (HasText(hyp.grammarName)) VX_TRY(o->AddStringValue("_grammarName", hyp.grammarName));
        if (HasText(hyp.startRule)) VX_TRY(o->AddStringValue("_startRule", hyp.startRule));
        return kOk;
      },
      &mem, &own);
}

JSONItem* JSONHypothesis::GetFirstItem() {
  if (m_first != nullptr) m_first->IncRefCount();
  return m_first;
}

// The new item gains its reference before the old one loses its own, so setting the item already
// held cannot free it. Null clears the field.
void JSONHypothesis::SetFirstItem(JSONItem* item) {
  if (item != nullptr) item->IncRefCount();
  if (m_first != nullptr) m_first->DecRefCount();
  m_first = item;
}

Error JSONTerminal::Create(OOCAllocator& mem, OOCAllocator& own, const NBestWord& w, uint32_t hiddenKeys,
                           JSONTerminal** out) {
  return OOC_CreateObject(
      mem, out,
      [&](JSONTerminal* o) -> Error {
        VX_TRY(o->AddStringValue("_type", "terminal"));
        if (HasText(w.orthography)) VX_TRY(o->AddStringValue("_orthography", w.orthography));
        VX_TRY(AddWordNumbers(o, w));
        if (hiddenKeys == 0) return kOk;
        VX_TRY(o->AddNumberValue("__beginTimeFrames", w.beginFrame));
        VX_TRY(o->AddNumberValue("__endTimeFrames", w.endFrame));
        VX_TRY(o->AddNumberValue("__lmScore", Word(w.lmScore)));
        JSONValueArray* states = nullptr;
        JSONValueArray* units = nullptr;
        VX_TRY(MakeIds(own, w.stateIds, w.nbrStates, &states));
        // From here the terminal keeps the states alive, so the local reference can go although
        // the pointer is used again to attach the units.
        o->SetChild(states);
        states->DecRefCount();
        VX_TRY(MakeIds(own, w.speechUnitIds, w.nbrUnits, &units));
        states->SetSibling(units);
        units->DecRefCount();
        return kOk;
      },
      &mem, &own);
}

// The end time written here is the opening marker's, a provisional value until CloseTag replaces
// it.
Error JSONTag::Create(OOCAllocator& mem, OOCAllocator& own, const NBestWord& w, JSONTag** out) {
  return OOC_CreateObject(
      mem, out,
      [&](JSONTag* o) -> Error {
        VX_TRY(o->AddStringValue("_type", "tag"));
        if (HasText(w.orthography)) VX_TRY(o->AddStringValue("_name", w.orthography));
        return AddWordNumbers(o, w);
      },
      &mem, &own);
}

// ---------------------------------------------------------------- builder

MemNBestJSONBuilder::~MemNBestJSONBuilder() {
  if (m_root != nullptr) m_root->DecRefCount();
  // Tags left open by a conversion that broke off still carry the reference taken in OpenTag,
  // which is given back here.
  if (m_tags != nullptr) {
    while (!m_tags->IsEmpty()) static_cast<JSONItem*>(m_tags->Remove())->DecRefCount();
    PtrStack::Delete(m_tags);
  }
  if (m_current != nullptr) m_current->DecRefCount();
  if (m_open != nullptr) m_open->DecRefCount();
  if (m_lastClosed != nullptr) m_lastClosed->DecRefCount();
}

Error MemNBestJSONBuilder::Create(OOCAllocator& mem, OOCAllocator& own, MemNBestJSONBuilder** out) {
  return OOC_CreateObject(mem, out, [](MemNBestJSONBuilder* b) { return b->Init(); }, &mem, &own);
}

Error MemNBestJSONBuilder::Init() {
  VX_TRY(PtrStack::Create(*m_own, *m_own, kBuilderTagStack, 0, &m_tags));
  VX_TRY(JSONObject::CreateNoCopyOfStrings(*m_own, *m_own, &m_root));
  VX_TRY(m_root->AddStringValue("_resultType", "NBest"));
  VX_TRY(m_root->AddStringValue("_isSpeech", ""));
  return m_root->AddStringValue("_isInGrammar", "");
}

Error MemNBestJSONBuilder::OpenNBest(uint32_t isSpeech, uint32_t isInGrammar) {
  VX_TRY(m_root->AddStringValue("_isSpeech", NBestJSON_IsSpeechText(isSpeech)));
  return m_root->AddStringValue("_isInGrammar", NBestJSON_IsInGrammarText(isInGrammar));
}

// The new hypothesis is created before any state changes, so a failure leaves the builder as it
// was. m_current may still hold an item of the previous hypothesis; Link tests HasFirstItem first
// and so never attaches to it.
Error MemNBestJSONBuilder::OpenHypothesis(const NBestHypothesis& hyp) {
  JSONHypothesis* h = nullptr;
  VX_TRY(JSONHypothesis::Create(*m_own, *m_own, hyp, m_hiddenKeys, &h));
  // A conversion that failed part-way may have left tags open.
  while (!m_tags->IsEmpty()) static_cast<JSONItem*>(m_tags->Remove())->DecRefCount();
  m_child = 0;
  if (m_open != nullptr) m_open->DecRefCount();
  m_open = h;
  return kOk;
}

// For the words T1, opening G, T2, closing G, T3: T1 becomes the first item, G the sibling of T1,
// T2 the child of G because m_child is 1, and T3 the sibling of G because CloseTag made G current
// again.
void MemNBestJSONBuilder::Link(JSONItem* item) {
  if (!m_open->HasFirstItem()) {
    m_open->SetFirstItem(item);
  } else if (m_child != 0) {
    m_current->SetChild(item);
    m_child = 0;
  } else {
    m_current->SetSibling(item);
  }
  if (m_current != nullptr) m_current->DecRefCount();
  m_current = item;
}

Error MemNBestJSONBuilder::AddTerminal(const NBestWord& word) {
  if (m_open == nullptr) return err_GenerateErrorState(0);
  JSONTerminal* t = nullptr;
  VX_TRY(JSONTerminal::Create(*m_own, *m_own, word, m_hiddenKeys, &t));
  Link(t);
  return kOk;
}

Error MemNBestJSONBuilder::OpenTag(const NBestWord& opening) {
  if (m_open == nullptr) return err_GenerateErrorState(0);
  JSONTag* t = nullptr;
  VX_TRY(JSONTag::Create(*m_own, *m_own, opening, &t));
  Link(t);
  // Link used up the creation reference, so the stack needs one of its own; a failed Put gives
  // back just that one.
  t->IncRefCount();
  Error e = m_tags->Put(t);
  if (e) {
    t->DecRefCount();
    return e;
  }
  m_child = 1;
  return kOk;
}

// The tag's reference moves from the stack to m_current, so the next item becomes its sibling.
// Clearing m_child matters for a tag without content, where it is still 1 from OpenTag and the
// next item would land inside.
Error MemNBestJSONBuilder::CloseTag(uint32_t endMs, const NBestWord& /*closing*/) {
  JSONTag* t = static_cast<JSONTag*>(m_tags->Remove());
  if (t == nullptr) return err_GenerateErrorInternal();
  if (m_current != nullptr) m_current->DecRefCount();
  m_current = t;
  m_child = 0;
  return t->SetEndTime(endMs);
}

// Moves the reference from m_open to m_lastClosed. A pointer from BorrowHypothesis is therefore
// good only until the next close, unless the borrower took a reference.
Error MemNBestJSONBuilder::CloseHypothesis() {
  if (m_lastClosed != nullptr) m_lastClosed->DecRefCount();
  m_lastClosed = m_open;
  m_open = nullptr;
  return kOk;
}

// ---------------------------------------------------------------- converter

NBest2JSON::NBest2JSON(OOCAllocator* mem, OOCAllocator* own, INBestResult* result, MemNBestJSONBuilder* builder,
                       bool holdResult)
    : RefCounted(mem), m_own(own), m_result(result), m_builder(builder), m_holdResult(holdResult) {
  if (m_holdResult) m_result->CastToIResult()->IncRefCount();
  m_builder->IncRefCount();
}

NBest2JSON::~NBest2JSON() {
  if (m_tags != nullptr) PtrStack::Delete(m_tags);
  // The builder is let go before the result, because its items point at the result's texts.
  m_builder->DecRefCount();
  if (m_holdResult) m_result->CastToIResult()->DecRefCount();
}

Error NBest2JSON::Create(OOCAllocator& mem, OOCAllocator& own, INBestResult* result, MemNBestJSONBuilder* builder,
                         NBest2JSON** out, bool holdResult) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (result == nullptr) return err_GenerateErrorArg("result");
  if (builder == nullptr) return err_GenerateErrorArg("builder");
  return OOC_CreateObject(mem, out, [](NBest2JSON* c) { return c->Init(); }, &mem, &own, result, builder,
                          holdResult);
}

Error NBest2JSON::Init() { return PtrStack::Create(*m_own, *m_own, kConverterTagStack, 0, &m_tags); }

Error NBest2JSON::Start() {
  uint32_t isSpeech = 0;
  uint32_t isInGrammar = 0;
  VX_TRY(m_result->IsSpeech(&isSpeech));
  VX_TRY(m_result->IsInGrammar(&isInGrammar));
  VX_TRY(m_builder->OpenNBest(isSpeech, isInGrammar));
  VX_TRY(m_builder->OpenHypotheses());
  uint32_t count = 0;
  VX_TRY(m_result->GetNbrHypotheses(&count));
  m_count = count;
  m_next = 0;
  return kOk;
}

// Nothing but the stack tells an opening marker from a closing one: a marker equal to the top
// closes it, a different one opens a tag inside it. Markers A, B, B, A put B inside A; markers A,
// B, A open three nested tags, which the final loop closes.
Error NBest2JSON::Convert(const NBestHypothesis& hyp) {
  // Entries left by a failed conversion point into a hypothesis that was handed back since, so
  // they must go before the first comparison.
  m_tags->Clear();
  VX_TRY(m_builder->OpenHypothesis(hyp));
  for (uint32_t i = 0; i < hyp.nbrWords; ++i) {
    const NBestWord& w = hyp.words[i];
    if (w.state != kMarkerKind) {
      VX_TRY(m_builder->AddTerminal(w));
      continue;
    }
    const NBestWord* top = static_cast<const NBestWord*>(m_tags->Top());
    if (top != nullptr && SameMarker(*top, w)) {
      m_tags->Remove();
      VX_TRY(m_builder->CloseTag(w.endMs, w));
    } else {
      VX_TRY(m_builder->OpenTag(w));
      VX_TRY(m_tags->Put(const_cast<NBestWord*>(&w)));
    }
  }
  // Tags without a closing marker end with the last word: if that ends at 900 ms, so do they. An
  // open tag implies at least one word, so nbrWords - 1 cannot wrap.
  while (!m_tags->IsEmpty()) {
    const NBestWord& last = hyp.words[hyp.nbrWords - 1];
    m_tags->Remove();
    VX_TRY(m_builder->CloseTag(last.endMs, last));
  }
  return m_builder->CloseHypothesis();
}

// Call this at most GetNbrHypotheses times after Start, as the index is not compared with the
// count here.
Error NBest2JSON::ConvertNextHypothesis() {
  NBestHypothesis* hyp = nullptr;
  VX_TRY(m_result->FetchHypothesis(m_next, &hyp));
  Error e = Convert(*hyp);
  // The hypothesis goes back to the result even if Convert failed, and the earlier error is the
  // one reported.
  err_KeepFirst(e, m_result->ReturnHypothesis(hyp));
  VX_TRY(e);
  ++m_next;
  return kOk;
}

Error NBest2JSON::Stop() {
  VX_TRY(m_builder->CloseHypotheses());
  return m_builder->CloseNBest();
}

}  // namespace orvex
