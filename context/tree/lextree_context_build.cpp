// LexTreeContext made from an ICF record by the lexical-tree context
// builder: the graph's nodes are the record's words, its follower lists the
// syntax, each word's pronunciations its word ends in the lexical tree.
#include "context/tree/lextree_context.h"

#include "interfaces/iacmod.h"
#include "platform/allocator.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Per lexical-tree kind: the HMM dictionary's flags and the tree's type.
constexpr uint32_t kKindDictFlags[5] = {0, 2, 3, 2, 2};
constexpr uint32_t kKindTreeType[5] = {0, 4, 1, 5, 6};
constexpr uint32_t kKinds = 5;
// The word property of a word that carries no word.
constexpr uint16_t kPropNullWord = 0x20;
constexpr uint32_t kTransStates = 2;

}  // namespace

Error LexTreeContext::CreateForBuilder(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, LexTreeContext** out) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  LexTreeContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = ctx->InitForBuilder();
  if (!e) e = ctx->InitParams();
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

Error LexTreeContext::SetBnfFromBuffer(const uint8_t* buffer, uint32_t size) {
  if (m_graph == nullptr) return err_GenerateErrorInternal();
  fsmbnfinfo* bnf = nullptr;
  VX_TRY(fsmbnfinfo::CreateFromBuffer(Own(), m_graph, buffer, size, &bnf));
  fsmbnfinfo::Free(m_bnf);
  m_bnf = bnf;
  return kOk;
}

Error LexTreeContext::BuildFromRecord(const ContextV2Table& r, uint32_t kind, const uint8_t* userIds,
                                      uint32_t userIdBytes) {
  if (kind >= kKinds) return err_GenerateErrorInternal();
  if (m_dict != nullptr || m_tree != nullptr || m_graph != nullptr) return err_GenerateErrorInternal();
  const PhoneticTreeInfo* pti = BorrowIAcMod()->BorrowPhoneticTreeInfo();
  const uint16_t unknown = pti->unknownUnit, silence = pti->silenceUnit;
  VX_TRY(hmmdict::Create(Own(), BorrowIAcMod(), kKindDictFlags[kind], kLexTreeContextDictHint,
                         kLexTreeContextDictHint, &m_dict));
  VX_TRY(lextree::Create(Own(), kKindTreeType[kind], m_dict, silence, unknown, unknown, &m_tree));
  const bool strings = HasStringPool();
  VX_TRY(fsm::Create(Own(), strings, userIds != nullptr, &m_graph));

  const uint32_t W = r.GetNbrWord();
  const uint32_t stop = r.GetStopWordID();
  if (W == 0 || r.GetStartWordID() >= W || stop >= W) return err_GenerateErrorData("the icf start or stop word is invalid");
  if (W >= kFsmMaxNodes) return err_GenerateErrorLimit("Maximum number of FSM nodes exceeded");
  if (userIds != nullptr && userIdBytes / 4 < W) return err_GenerateErrorData("the word id section in the icf is invalid");
  // With strings a node's string id is its word id, an entry of the key map.
  if (strings && GetNrKeys() < W) return err_GenerateErrorData("Error in WORDS section");

  // 1. One node per word, node id = word id.
  for (uint32_t w = 0; w < W; ++w) {
    fsmnode* n = nullptr;
    const uint32_t user = userIds != nullptr ? vx_GetU32LE(userIds + 4 * w) : kFsmNoUserId;
    VX_TRY(m_graph->CreateNode(strings ? w : 0, user, &n));
    if (n->Id() != w) return err_GenerateErrorInternal();
    if ((r.WordProp(w) & kPropNullWord) != 0) n->word |= kFsmNull;
  }

  // 2. Followers and pronunciations, word by word.
  uint16_t* units = nullptr;
  uint32_t* records = nullptr;
  uint32_t unitCap = 0, recordCap = 0;
  Error e = kOk;
  for (uint32_t w = 0; w < W && !e; ++w) {
    fsmnode* n = m_graph->GetNode(w);
    uint32_t first = 0, end = 0;
    r.Successors(w, &first, &end);
    uint32_t k = 0;
    for (uint32_t i = first; i < end; ++i) {
      if (r.SyntaxEntry(i) == stop) {
        n->word |= kFsmFinal;
      } else {
        ++k;
      }
    }
    if (k != 0) {
      // The null followers lead, in syntax order, the others follow.
      uint32_t* list = nullptr;
      e = m_graph->ExtendFollowerList(k, 0, &list);
      if (e) break;
      uint32_t written = 0, nulls = 0;
      for (uint32_t i = first; i < end; ++i) {
        const uint32_t s = r.SyntaxEntry(i);
        if (s == stop) continue;
        if (m_graph->GetNode(s)->IsNull()) {
          if (nulls != written) list[1 + written] = list[1 + nulls];
          list[1 + nulls] = s;
          ++nulls;
        } else {
          list[1 + written] = s;
        }
        ++written;
      }
      m_graph->OptimizeFollowerList(list);
      if (nulls != 0) list[0] |= kFslNullLead;
      n->followers = list;
      // A node whose leading null followers may end the utterance may end
      // it. The scan runs word by word, so it sees the end bits of the
      // words before this one and of this one only.
      const uint32_t count = list[0] & kFslCountMask;
      for (uint32_t i = 0; i < count; ++i) {
        const fsmnode* f = m_graph->GetNode(list[1 + i]);
        if (f == nullptr || !f->IsNull()) break;
        if ((f->word & kFsmFinal) != 0) {
          n->word |= kFsmFinal;
          break;
        }
      }
    } else if (n->IsNull()) {
      n->word &= ~kFsmActive;
    }
    if (w == stop) continue;
    uint32_t p = 0, pEnd = 0;
    r.WordProns(w, &p, &pEnd);
    const uint32_t m = pEnd - p;
    if (m == 0) continue;
    if (3 * m > recordCap) {
      Own().Free(records);
      records = nullptr;
      recordCap = 0;
      e = Own().MallocArray(3 * m, &records);
      if (e) break;
      recordCap = 3 * m;
    }
    for (uint32_t j = 0; j < m && !e; ++j) {
      uint32_t u = 0, uEnd = 0;
      r.PronUnits(p + j, &u, &uEnd);
      const uint32_t count = uEnd - u;
      if (count == 0 || count > 0xFFFFu) {
        e = err_GenerateErrorData("a pronunciation of the icf is empty or too long");
        break;
      }
      if (count > unitCap) {
        Own().Free(units);
        units = nullptr;
        unitCap = 0;
        e = Own().MallocArray(count, &units);
        if (e) break;
        unitCap = count;
      }
      for (uint32_t x = 0; x < count; ++x) units[x] = r.LexEntry(u + x);
      const uint32_t type = r.PronKind(p + j) == kAsrSpiKindSpeechUnits ? uint32_t(VX_TRANSTYPE_SPEECH_UNITS)
                                                                         : kTransStates;
      const VX_TRANSCRIPTION t{type, units, 2 * count};
      uint8_t branch = 0, depth = 0;
      e = AddPron(t, &records[3 * j], &branch, &depth);
      records[3 * j + 1] = branch;
      records[3 * j + 2] = depth;
    }
    if (!e) e = LinkNode(n, records, m);
  }
  Own().Free(units);
  Own().Free(records);
  VX_TRY(e);

  m_graph->SetStartNode(m_graph->GetNode(r.GetStartWordID()));
  fsmnode* stopNode = m_graph->GetNode(stop);
  stopNode->word |= kFsmNull;
  m_graph->SetDummyStopNode(stopNode);
  return kOk;
}

}  // namespace orvex
