// N-best extraction over a backtrace store. The start-point list collects
// the candidate final word ends with their scores; the extractor traces the
// best path back from the best start point and derives further hypotheses
// by swapping one word end for a competitor of the same backtrace group,
// ordered by total score through a bounded double-ended priority queue (an
// interval heap) of derived hypotheses; the results go into a result list,
// per hypothesis its score and its word ends in time order with frames.
//
// Backtrace groups carry the competition: the word ends recorded for one
// grammar position in one frame form a group, the best first. Scores are
// u16 costs (lower is better) and wrap on overflow.
#ifndef ORVEX_DECODER_TREE_TREE_NBEST_H
#define ORVEX_DECODER_TREE_TREE_NBEST_H

#include <cstdint>

#include "decoder/tree/backtrace.h"

namespace orvex {

struct NBestStartPoint {
  uint32_t unit;
  uint16_t score;
  uint16_t key;
};

// Until sorted a max-heap by score (the worst first); sorted, by descending
// score, the best last.
struct nbeststartpointlist {
  uint16_t capacity;
  uint16_t count;
  uint16_t exempt;
  uint16_t penalty;
  uint32_t sorted;
  NBestStartPoint* entries;
};

Error nbeststartpointlist_Init(nbeststartpointlist* list, OOCAllocator* alloc, uint16_t exempt, uint16_t penalty,
                               uint16_t capacity);
void nbeststartpointlist_Terminate(nbeststartpointlist* list, OOCAllocator* alloc);
// 1 when added or updated, else 0.
uint32_t nbeststartpointlist_Add(nbeststartpointlist* list, uint32_t unit, uint16_t score, uint16_t key,
                                 uint32_t dedupe);
void nbeststartpointlist_Sort(nbeststartpointlist* list);
void nbeststartpointlist_GetBest(NBestStartPoint* out, const nbeststartpointlist* list);
void nbeststartpointlist_RemoveBest(nbeststartpointlist* list);
int CompareNBestStartPoints(const void* a, const void* b);

// Interval heap of derived hypotheses: node i holds its minimum entry at
// 2i and its maximum at 2i + 1; the last node may hold only its minimum.
struct DeltaEntry {
  uint16_t key;     // total score of the derived hypothesis
  uint16_t parent;  // the hypothesis it derives from
  uint32_t unit;    // the competitor
};

struct deltalist {
  DeltaEntry* entries;
  uint16_t capacity;  // nodes
  uint16_t nodes;
  uint8_t half;
  uint8_t shrink;
  uint32_t count;  // entries
};

Error deltalist_Init(deltalist* heap, OOCAllocator* alloc, uint16_t capacity);
void deltalist_Free(deltalist* heap, OOCAllocator* alloc);
// With as many nodes as the capacity, the maximum goes first.
void deltalist_Insert(deltalist* heap, DeltaEntry e);
bool deltalist_RemoveMin(deltalist* heap, DeltaEntry* out);
bool deltalist_RemoveMax(deltalist* heap, DeltaEntry* out);
const DeltaEntry* deltalist_Min(const deltalist* heap);

struct BtNBestWord {
  uint32_t unit;
  uint32_t value;
  uint32_t startFrame;
  uint32_t endFrame;
};

struct BtNBestRecord {
  uint32_t score;
  uint32_t value;
  uint16_t nbrWords;
  BtNBestWord words[1];  // nbrWords entries
};

struct btnbestresultlist {
  OOCAllocator* alloc;
  uint16_t capacity;
  uint16_t count;
  BtNBestRecord** records;
};

Error btnbestresultlist_Create(OOCAllocator* alloc, uint16_t capacity, btnbestresultlist** out);
// A zeroed record of the given word count, appended; a full list is a
// limit error.
Error btnbestresultlist_AddResult(btnbestresultlist* list, uint16_t nbrWords, BtNBestRecord** out);
void btnbestresultlist_Free(btnbestresultlist* list);

struct nbestextr {
  uint32_t one;
  OOCAllocator* alloc;
  backtracemanager* store;
  uint16_t n;
  btnbestresultlist* results;
  nbeststartpointlist starts;
  uint32_t adding;       // 0: subtracting (lexical-tree builders), else adding
  uint32_t scoreOffset;  // byte offset of the u16 score in a unit's payload
};

Error nbestextr_Create(OOCAllocator* alloc, uint32_t mode, uint16_t n, backtracemanager* store, uint32_t scoreOffset,
                       uint16_t exempt, uint16_t penalty, nbestextr** out);
inline nbeststartpointlist* nbestextr_GetStartPointList(nbestextr* x) { return &x->starts; }
inline void nbestextr_SetResultList(nbestextr* x, btnbestresultlist* list) { x->results = list; }
Error nbestextr_Process(nbestextr* x);
void nbestextr_Free(nbestextr* x);

}  // namespace orvex

#endif
