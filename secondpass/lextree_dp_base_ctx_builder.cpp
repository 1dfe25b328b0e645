/*
 * Pulls the N best word sequences out of a finished lexical-tree decoder and rewrites them for the
 * builders derived from this base. BorrowLexTreeFirstPass checks and casts the decoder,
 * AddStartPoints adds final backtraces to its store, and BuildNBest runs the extractor over them.
 * The records first name backtrace units; NodeOfUnit turns these into grammar nodes, and
 * BuildNBest overwrites each with its node id, so a record can be translated just once.
 */
#include "secondpass/lextree_dp_base_ctx_builder.h"

#include "context/tree/fsm.h"
#include "decoder/tree/lextree_dp.h"
#include "interfaces/icontext.h"

namespace orvex {

namespace {

// Byte offset of the score in a unit's payload.
constexpr uint32_t kScoreOffset = 4;
constexpr uint32_t kSubtracting = 0;

// The grammar node a result word's unit names.
Error NodeOfUnit(backtracemanager* store, fsm* graph, uint32_t unit, const fsmnode** node) {
  void* u = nullptr;
  VX_TRY(backtracemanager_GetBacktraceUnit(store, unit, &u));
  *node = u != nullptr ? graph->GetNode(LexTreeBtRead(u).node & kFsmIdMask) : nullptr;
  // A missing unit and an unknown node both end here, so callers may use the node unchecked after
  // success.
  if (*node == nullptr) return err_GenerateErrorInternal();
  return kOk;
}

// One group per final dummy node: a unit for each of its level-2 exits,
// linked to the exit's word end; the first a start point.
Error AddStartPoints(LexTreeDp* dp, nbestextr* x) {
  backtracemanager* store = dp->BorrowBacktrace();
  FsmDummyNodeManager* dummies = dp->BorrowDummyNodes();
  nbeststartpointlist* starts = nbestextr_GetStartPointList(x);
  for (uint32_t i = 0; i < dummies->Count(); ++i) {
    DummyNode* dn = dummies->Node(i);
    if (dn == nullptr || dn->node == nullptr || (dn->node->word & kFsmFinal) == 0) continue;
    // Runs before the group opens and before the exits are read, so that units it may add do not
    // fall into this node's group.
    if (dn->nullPassed != 0 && dp->NullNodeBacktraces()) VX_TRY(dp->CreateBackTraceForNullNodes(dn, dp->Threshold()));
    backtracemanager_StartGroup(store);
    for (uint32_t j = 0; j < dn->level2Count; ++j) {
      const dummynodeexit& exit = dn->level2[j];
      const LexTreeBtPayload payload{dn->node->Id(), exit.score};
      uint8_t bytes[kLexBtPayloadBytes];
      static_assert(sizeof payload.node == 4 && sizeof payload.score == 2, "payload layout");
      // Little-endian by hand, which puts the score at kScoreOffset whatever the host: node 0x12
      // with score 0x0304 gives 12 00 00 00 04 03.
      for (uint32_t b = 0; b < 4; ++b) bytes[b] = static_cast<uint8_t>(payload.node >> (8 * b));
      bytes[4] = static_cast<uint8_t>(static_cast<uint16_t>(payload.score));
      bytes[5] = static_cast<uint8_t>(static_cast<uint16_t>(payload.score) >> 8);
      uint32_t id = 0;
      VX_TRY(backtracemanager_AddBacktrace(store, bytes, exit.payload, &id));
      if (j == 0) (void)nbeststartpointlist_Add(starts, id, static_cast<uint16_t>(exit.score), 0, 0);
    }
  }
  return kOk;
}

}  // namespace

Error BorrowLexTreeFirstPass(IDynProg* decoder, IContext** ctx, LexTreeDp** dp) {
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  *ctx = decoder->BorrowContext();
  // The id is checked first because the static downcast below has no check of its own.
  if (*ctx == nullptr || (*ctx)->GetDpId() != VX_DPID_LEXTREE) return err_GenerateErrorInternal();
  *dp = static_cast<LexTreeDp*>(static_cast<DpBase*>(decoder));
  if ((*dp)->BorrowBacktrace() == nullptr || (*dp)->BorrowDummyNodes() == nullptr || (*dp)->BorrowFsm() == nullptr)
    return err_GenerateErrorInternal();
  return kOk;
}

Error LexTreeDpBaseCtxBuilder::BuildNBest(LexTreeDp* dp, uint16_t nbest, btnbestresultlist** out) {
  *out = nullptr;
  backtracemanager* store = dp->BorrowBacktrace();
  fsm* graph = dp->BorrowFsm();
  nbestextr* x = nullptr;
  VX_TRY(nbestextr_Create(m_pAlloc, kSubtracting, nbest, store, kScoreOffset, 0, 0, &x));
  btnbestresultlist* list = nullptr;
  Error e = AddStartPoints(dp, x);
  if (!e) e = btnbestresultlist_Create(m_pAlloc, nbest, &list);
  if (!e) {
    nbestextr_SetResultList(x, list);
    e = nbestextr_Process(x);
  }
  nbestextr_Free(x);
  if (!e && list->count > 0) {
    // One adjustment, from the best result's real words, for all.
    const BtNBestRecord* best = list->records[0];
    uint32_t real = 0;
    // Has to run before the loop below replaces the units by node ids.
    for (uint32_t j = 0; !e && j < best->nbrWords; ++j) {
      const fsmnode* n = nullptr;
      e = NodeOfUnit(store, graph, best->words[j].unit, &n);
      if (!e && !n->IsNull()) ++real;
    }
    // Four real words have three gaps, so a penalty of 50 takes 150 off every score. No real word
    // counts as minus one gap: 50 * 65535 keeps 65486 in its low 16 bits, which is -50 as a signed
    // value, so 50 is added.
    const uint16_t gaps = real == 0 ? 0xFFFF : static_cast<uint16_t>(real - 1);
    const uint32_t product = uint32_t{static_cast<uint16_t>(dp->WordPenalty())} * gaps;
    const int16_t adjustment = static_cast<int16_t>(static_cast<uint16_t>(product));
    for (uint32_t r = 0; !e && r < list->count; ++r) {
      BtNBestRecord* rec = list->records[r];
      const uint32_t score =
          static_cast<uint32_t>(dp->CumulativeOffset()) + rec->score - static_cast<uint32_t>(int32_t{adjustment});
      rec->score = score;
      rec->value = score;
      bool previousNull = false;
      for (uint32_t j = 0; !e && j < rec->nbrWords; ++j) {
        BtNBestWord& w = rec->words[j];
        const fsmnode* n = nullptr;
        e = NodeOfUnit(store, graph, w.unit, &n);
        if (e) break;
        w.unit = n->Id();
        // A null word at 40 to 55 followed by a word at 55 to 90 becomes 40 to 40 and 40 to 90. A
        // null word at the end of a record keeps its frames.
        if (previousNull) {
          BtNBestWord& before = rec->words[j - 1];
          before.endFrame = before.startFrame;
          w.startFrame = before.startFrame;
        }
        previousNull = n->IsNull();
      }
    }
  }
  if (e) {
    if (list != nullptr) btnbestresultlist_Free(list);
    return e;
  }
  *out = list;
  return kOk;
}

Error LexTreeDpBaseCtxBuilder::BuildNBestOrNone(LexTreeDp* dp, uint32_t nbest, btnbestresultlist** out) {
  *out = nullptr;
  btnbestresultlist* list = nullptr;
  // Clamped, because a bare cast would turn 70000 into 4464.
  VX_TRY(BuildNBest(dp, static_cast<uint16_t>(nbest > 0xFFFF ? 0xFFFF : nbest), &list));
  if (list->count == 0) {
    btnbestresultlist_Free(list);
    return kOk;
  }
  *out = list;
  return kOk;
}

}  // namespace orvex
