/*
 * Yields word paths one at a time, starting with the lowest score, by consuming the decoder's own
 * backtrace. MakeNodes sorts the final tokens, has BacktraceWordsParBT extract the front token's
 * best path, then moves that token to the place its next-best score gives it. Each extraction
 * walks the path twice: back to the root to list word ends and stack the records, then off the
 * stack to rewrite them. Tokens, records and the stack belong to the decoder, which must be alive
 * at each extraction and cannot resume its search afterwards.
 */
#include "decoder/wordpair/word_pair_nbest.h"

#include "decoder/wordpair/word_pair_dp.h"

namespace orvex {

Error WordPairDpResultBase::Create(OOCAllocator& mem, OOCAllocator& own, WordPairDp* decoder,
                                   WordPairDpResultBase** out) {
  return OOC_NewObject(mem, out, &mem, &own, decoder);
}

WordPairDpResultBase::~WordPairDpResultBase() { FreeNodes(); }

void WordPairDpResultBase::FreeItems(WpWordItem* item) {
  while (item != nullptr) {
    WpWordItem* next = item->next;
    m_pAlloc->Free(item);
    item = next;
  }
}

void WordPairDpResultBase::FreeNodes() {
  for (WpHypNode* n = m_pFirst; n != nullptr;) {
    WpHypNode* next = n->next;
    FreeItems(n->first);
    m_pAlloc->Free(n);
    n = next;
  }
  m_pFirst = m_pLast = nullptr;
  m_count = 0;
}

// Prepends to next. On failure that list is untouched and still the caller's to free.
Error WordPairDpResultBase::NewItem(uint32_t position, int32_t score, uint32_t frame, WpWordItem* next,
                                    WpWordItem** out) {
  WpWordItem* item = nullptr;
  VX_TRY(m_pAlloc->MallocArray(1, &item));
  *item = WpWordItem{position, score, frame, next};
  *out = item;
  return kOk;
}

Error WordPairDpResultBase::MakeNodes(uint32_t wanted, WpHypNode** first, uint32_t* count) {
  *first = m_pFirst;
  *count = m_count;
  // Both outputs are set before this return, so a request that earlier calls already cover only
  // reads the list.
  if (m_count >= wanted) return kOk;
  WordPairDp* dp = m_pDecoder;
  // Only the tokens that end a final word take part; the first call drops
  // every other token and all dummies, which ends the utterance's search.
  if (m_finalOnly == 0) {
    WordPairToken* head = nullptr;
    WordPairToken** tail = &head;
    uint32_t kept = 0;
    for (WordPairToken* t = dp->ActiveTokens(); t != nullptr;) {
      // The successor is read first, since the token is either freed or relinked below.
      WordPairToken* next = t->next;
      if (dp->IsFinalToken(t)) {
        *tail = t;
        tail = &t->next;
        ++kept;
      } else {
        dp->FreeToken(t);
      }
      t = next;
    }
    *tail = nullptr;
    dp->SetActiveTokens(head, kept);
    dp->CollectDummyMemory();
    m_finalOnly = 1;
  }
  const uint32_t n = dp->ActiveCount();
  // An utterance without a final token is no error; the list just stays empty.
  if (n == 0) return kOk;
  WordPairToken** tokens = nullptr;
  VX_TRY(m_pAlloc->MallocArray(n, &tokens));
  uint32_t i = 0;
  for (WordPairToken* t = dp->ActiveTokens(); t != nullptr && i < n; t = t->next) tokens[i++] = t;
  // Ascending scores; equal scores keep their list order.
  for (uint32_t a = 1; a < n; ++a) {
    WordPairToken* t = tokens[a];
    uint32_t b = a;
    while (b > 0 && tokens[b - 1]->score > t->score) {
      tokens[b] = tokens[b - 1];
      --b;
    }
    tokens[b] = t;
  }
  Error e = kOk;
  // No path has been taken from the front token yet, so it is extracted without being moved. On
  // later calls the sort has already placed every token by its rewritten score.
  if (m_count == 0) {
    WpHypNode* node = nullptr;
    e = BacktraceWordsParBT(tokens[0], &node);
    if (!e && node != nullptr) {
      m_pFirst = m_pLast = node;
      m_count = 1;
    }
  }
  while (!e && m_count < wanted) {
    // The token just extracted has its next-best score now: it goes behind
    // every token whose score is strictly lower.
    WordPairToken* t = tokens[0];
    // With scores 10, 20, 30 and the first token rewritten to 25, 20 moves to the front, 30 stops
    // the loop, and the order is 20, 25, 30.
    uint32_t at = 0;
    while (at + 1 < n && tokens[at + 1]->score < t->score) {
      tokens[at] = tokens[at + 1];
      ++at;
    }
    tokens[at] = t;
    WpHypNode* node = nullptr;
    e = BacktraceWordsParBT(tokens[0], &node);
    // A used-up token carries the highest 16-bit score, so finding one in front means the paths
    // have run out.
    if (e || node == nullptr) break;
    if (m_pLast == nullptr)
      m_pFirst = node;
    else
      m_pLast->next = node;
    m_pLast = node;
    ++m_count;
  }
  m_pAlloc->Free(tokens);
  *first = m_pFirst;
  *count = m_count;
  return e;
}

Error WordPairDpResultBase::BacktraceWordsParBT(WordPairToken* token, WpHypNode** out) {
  *out = nullptr;
  if (token->record == nullptr) return kOk;
  WordPairDp* dp = m_pDecoder;
  const uint16_t* dict = dp->StateDict();
  const uint32_t offset = dp->AbsoluteOffset();
  WpWordItem* items = nullptr;
  // The token's own state is the newest item. Adding the offset as unsigned keeps a wrap-around
  // defined.
  VX_TRY(NewItem(static_cast<uint32_t>(token->state - dict),
                 static_cast<int32_t>(static_cast<uint32_t>(int32_t{token->score}) + offset), dp->FramesProcessed(),
                 nullptr, &items));
  // First walk, towards the root: the word items, and a private path (a
  // record shared with other paths is replaced by a copy), pushed on the
  // decoder's backtrace stack with the newest record at the bottom.
  BtStackCell* top = nullptr;
  ParBtRecord* child = nullptr;
  Error e = kOk;
  for (ParBtRecord* r = token->record; r != nullptr && r->wordEnd != nullptr && r->parent != nullptr;) {
    // The second walk takes alternatives away from records in place, which would lose paths for
    // the other holders of a shared record. The copy's single reference is the one the child holds
    // in place of the original's.
    if (child != nullptr && r->refCount > 1) {
      ParBtRecord* copy = nullptr;
      e = dp->CopyParBt(r, &copy);
      if (e) break;
      copy->refCount = 1;
      child->parent = copy;
      dp->ReleaseRecord(r);
      r = copy;
    }
    const ParBtRecord* p = r->parent;
    // A record that repeats its parent's word end and frame adds no item, or the word would be
    // listed twice.
    if (!(p->frame == r->frame && p->wordEnd == r->wordEnd)) {
      WpWordItem* item = nullptr;
      e = NewItem(static_cast<uint32_t>(r->wordEnd - dict), r->score, r->frame, items, &item);
      if (e) break;
      items = item;
    }
    BtStackCell* cell = nullptr;
    e = dp->ExtendBacktraceStack(top, &cell);
    if (e) break;
    // The cell borrows the record without counting a reference.
    cell->record = r;
    top = cell;
    child = r;
    r = r->parent;
  }
  WpHypNode* node = nullptr;
  if (!e) e = m_pAlloc->MallocArray(1, &node);
  if (e) {
    FreeItems(items);
    return e;
  }
  *node = WpHypNode{static_cast<int32_t>(static_cast<uint32_t>(int32_t{token->score}) + offset), items, nullptr};
  // Second walk, from the oldest record to the token's: the path is rewritten
  // from its oldest branching record on into the next-best path.
  BtStackCell* const base = dp->BacktraceStackBase();
  ParBtRecord* newPath = nullptr;
  int16_t delta = 0;
  while (top != nullptr) {
    ParBtRecord* r = top->record;
    top->record = nullptr;
    // The base cell ends the stack, so its down link is not followed.
    top = top == base ? nullptr : top->down;
    if (newPath == nullptr) {
      // Records older than the oldest one with alternatives have a single way back and stay shared
      // by the old and the new path.
      if (r->alternatives == nullptr) continue;
      ParBtAlternative* firstAlt = r->alternatives;
      ParBtAlternative* low = firstAlt;
      for (ParBtAlternative* a = firstAlt->next; a != nullptr; a = a->next)
        if (a->score < low->score) low = a;
      if (low != firstAlt) WpExchangeLinks(&low->record, &low->score, &firstAlt->record, &firstAlt->score);
      ParBtRecord* made = nullptr;
      e = dp->NewRecord(&made);
      if (e) break;
      made->wordEnd = r->wordEnd;
      made->frame = r->frame;
      made->parent = firstAlt->record;
      made->score = firstAlt->score;
      made->alternatives = firstAlt->next;
      // The remaining alternatives now belong to the new record. Left here as well, they would be
      // released twice.
      r->alternatives = nullptr;
      delta = static_cast<int16_t>(firstAlt->score - r->score);
      dp->FreeAlternative(firstAlt);
      newPath = made;
      continue;
    }
    ParBtRecord* copy = nullptr;
    e = dp->CopyParBt(r, &copy);
    if (!e) e = dp->AddRef(newPath);
    if (e) {
      if (copy != nullptr) dp->ReleaseRecord(copy);
      break;
    }
    if (copy->parent != nullptr) dp->ReleaseRecord(copy->parent);
    copy->parent = newPath;
    // The newer records inherit the added cost. With r at 100 and delta 30 the copy gets 130; if
    // an alternative scores 120, it becomes the parent, the rewritten path takes its place as an
    // alternative at 130, and delta drops to 20.
    copy->score = r->score + delta;
    ParBtAlternative* lowest = nullptr;
    for (ParBtAlternative* a = copy->alternatives; a != nullptr; a = a->next)
      if (a->score < copy->score && (lowest == nullptr || a->score < lowest->score)) lowest = a;
    if (lowest != nullptr) WpExchangeLinks(&lowest->record, &lowest->score, &copy->parent, &copy->score);
    delta = static_cast<int16_t>(copy->score - r->score);
    newPath = copy;
  }
  if (e) {
    // The stack is left clean; the partly rewritten path is dropped.
    while (top != nullptr) {
      top->record = nullptr;
      top = top == base ? nullptr : top->down;
    }
    // Nobody holds the new record yet, so it gets one reference for ReleaseRecord to take down to
    // 0, which also releases its parent and alternatives.
    if (newPath != nullptr && newPath->refCount == 0) {
      newPath->refCount = 1;
      dp->ReleaseRecord(newPath);
    }
    FreeItems(node->first);
    m_pAlloc->Free(node);
    return e;
  }
  // No record on the path had an alternative, so the token is used up: the null record makes later
  // calls return no node, and the score sorts it last.
  if (newPath == nullptr) {
    dp->ReleaseRecord(token->record);
    token->record = nullptr;
    token->score = kWpNoScore;
  } else {
    e = dp->AddRef(newPath);
    if (e) {
      FreeItems(node->first);
      m_pAlloc->Free(node);
      return e;
    }
    dp->ReleaseRecord(token->record);
    token->record = newPath;
    token->score = static_cast<int16_t>(token->score + delta);
  }
  *out = node;
  return kOk;
}

}  // namespace orvex
