/*
 * Runs a graph of processing blocks joined by queues of fixed-size elements, with a state machine
 * that turns messages into control calls on blocks and queues. tosInit builds the graph from three
 * byte lists, tosRun repeats passes until one enqueues nothing, and _tosControl forwards a message
 * according to the current state. In a pass each block gets pointers into its input queues'
 * elements, and elements that no reader still needs are freed after its process call. Each reader
 * has a position in the queue's single shared list, so an element is stored once however many
 * readers it has. Out of memory sets arch->fatal, which stops passes and control calls.
 */
#include "frontend/blocks/tinyos.h"

#include <cstring>

namespace orvex {

// Node of the singly linked list headed by arch->dbgParams. It owns both name and data, which are
// separate allocations that FreeDbgParam returns with it; data is null when size is 0.
struct TosDbgParam {
  TosDbgParam* next;
  char* name;
  void* data;
  uint32_t size;
};

namespace {

// Read-position markers: null is stopped, the queue itself is waiting, and
// this byte's address is disabled (distinct from every element and queue).
uint8_t gDisabledMarker;
void* const kDisabled = &gDisabledMarker;

bool IsWaiting(const TosQueue* q, const void* pos) { return pos == q; }
// The three markers must be excluded before a position is cast to TosElement; a marker followed as
// an element would be read as a bogus list node.
bool IsElement(const TosQueue* q, const void* pos) {
  return pos != nullptr && pos != kDisabled && pos != q;
}
// Live covers both waiting and standing on an element. A stopped or disabled reader neither holds
// elements in the list nor blocks its block from running.
bool IsLive(const TosQueue*, const void* pos) { return pos != nullptr && pos != kDisabled; }

// The payload follows the header directly, so one pointer is enough to free the element and to
// reach its data.
uint8_t* ElementData(TosElement* e) { return reinterpret_cast<uint8_t*>(e) + sizeof(TosElement); }

// Rounds header plus payload up to whole allocator words. If the header took 8 bytes and a word 4,
// a 5-byte element would need (8 + 5 + 3) / 4 = 4 words. The result also indexes the free lists,
// so AllocElem and ReleaseElem must compute it alike.
uint32_t ElementWords(uint32_t elementSize) {
  return (static_cast<uint32_t>(sizeof(TosElement)) + elementSize + kFastAlloWordBytes - 1) /
         kFastAlloWordBytes;
}

void SetFatalMemory(TosArchitecture* arch, uint32_t number) {
  TosSender s{arch, number};
  _tosErrorLog(&s, kTosErrMemory);
  arch->fatal = 1;
}

// Tries the queue's own spares, then the shared free list for this size or a fresh chunk piece,
// and for large elements the component allocator. The payload is not cleared, and a failure sets
// fatal and gives null.
TosElement* AllocElem(TosQueue* q) {
  if (q->spare != nullptr) {
    TosElement* e = q->spare;
    q->spare = e->next;
    --q->spareCount;
    return e;
  }
  TosArchitecture* arch = q->sender.arch;
  void* p = nullptr;
  if (q->elementSize < kTosSmallElementBytes) {
    uint32_t words = ElementWords(q->elementSize);
    fastallo* fa = &arch->elementAlloc;
    if (fa->freeLists[words] != nullptr) {
      p = fa->freeLists[words];
      // A free element stores the link to the next free one in its own first bytes, so popping
      // copies those bytes into the list head. ReleaseElem writes them in the same layout.
      std::memcpy(&fa->freeLists[words], p, sizeof(void*));
    } else {
      Error err;
      p = fastallo_AllocateMemoryFromChunk(fa, words, &err);
    }
  } else if (arch->alloc->Malloc(sizeof(TosElement) + q->elementSize, &p)) {
    p = nullptr;
  }
  if (p == nullptr) {
    arch->fatal = 1;
    return nullptr;
  }
  return static_cast<TosElement*>(p);
}

// Gives an element back to the allocator it came from.
void ReleaseElem(TosQueue* q, TosElement* e) {
  TosArchitecture* arch = q->sender.arch;
  // The allocator is chosen by the queue's present elementSize, so that size must not change while
  // the queue still holds elements or spares; qQueueReDimension releases them first for this
  // reason.
  if (q->elementSize < kTosSmallElementBytes) {
    uint32_t words = ElementWords(q->elementSize);
    fastallo* fa = &arch->elementAlloc;
    std::memcpy(e, &fa->freeLists[words], sizeof(void*));
    fa->freeLists[words] = e;
  } else {
    arch->alloc->Free(e);
  }
}

// A freed element becomes a spare of the queue when it has none. A large
// element is also kept while the elements in the list and on the spare list
// stay within the most the list has held: a queue whose list shrinks and
// grows again (a history refilled after its readers caught up) then reuses
// its own elements instead of going back to the component allocator, and
// never keeps more memory than it already held at its peak. Small elements
// beyond the first spare return to the shared per-size free lists.
void FreeElem(TosQueue* q, TosElement* e) {
  // PopOldest has already lowered count here. With large elements, peak 10, count 6 and 3 spares,
  // 6 + 3 < 10 keeps the element; with 4 spares it would be released.
  if (q->spare == nullptr ||
      (q->elementSize >= kTosSmallElementBytes && q->count + q->spareCount < q->peak)) {
    e->next = q->spare;
    q->spare = e;
    ++q->spareCount;
    return;
  }
  ReleaseElem(q, e);
}

// Linear in the number of readers, and run for each element about to be freed. Waiting, stopped
// and disabled positions never equal an element, so they hold nothing back.
bool IsSomeReadersNext(const TosQueue* q, const TosElement* e) {
  for (uint32_t r = 0; r < q->readerCount; ++r)
    if (q->readPos[r] == e) return true;
  return false;
}

bool SomeReaderStopped(const TosQueue* q) {
  for (uint32_t r = 0; r < q->readerCount; ++r)
    if (q->readPos[r] == nullptr) return true;
  return false;
}

// The list must not be empty. count drops before FreeElem, which compares it with the peak, and
// newest is cleared with the last element so that Append does not link onto a freed one.
void PopOldest(TosQueue* q) {
  TosElement* e = q->oldest;
  q->oldest = e->next;
  if (q->oldest == nullptr) q->newest = nullptr;
  --q->count;
  FreeElem(q, e);
}

// Frees at most `limit` elements from the oldest end, stopping at the first
// one that some reader will read next.
void FreeOldest(TosQueue* q, uint32_t limit) {
  while (limit > 0 && q->oldest != nullptr && !IsSomeReadersNext(q, q->oldest)) {
    PopOldest(q);
    --limit;
  }
}

// Releases spares as well, bypassing FreeElem, which would put elements back on the spare list.
// Read positions are left alone, so a caller that keeps the queue must move them off the freed
// elements.
void FreeAllElements(TosQueue* q) {
  while (q->oldest != nullptr) {
    TosElement* e = q->oldest;
    // The link is read before the element is handed on, because both ReleaseElem and FreeElem
    // overwrite its first bytes or its next field.
    q->oldest = e->next;
    ReleaseElem(q, e);
  }
  q->newest = nullptr;
  q->count = 0;
  while (q->spare != nullptr) {
    TosElement* e = q->spare;
    q->spare = e->next;
    ReleaseElem(q, e);
  }
  q->spareCount = 0;
  q->peak = 0;
}

// Empties the list; its elements go the way of freed elements (FreeElem), so
// a queue refilled after a reset reuses the large elements it held instead
// of asking the component allocator again. Its peak is kept.
void SpareAllElements(TosQueue* q) {
  while (q->oldest != nullptr) {
    TosElement* e = q->oldest;
    q->oldest = e->next;
    --q->count;
    FreeElem(q, e);
  }
  q->newest = nullptr;
}

// Can only switch the queue to not live, when its last live reader has gone. Going live again is
// left to the start and enable messages and to qQueueReset.
void UpdateLiveState(TosQueue* q) {
  for (uint32_t r = 0; r < q->readerCount; ++r)
    if (IsLive(q, q->readPos[r])) return;
  q->live = kQNotLive;
}

// The n-th element counted from the newest (n = 1 is the newest); n must lie
// in 1..count.
TosElement* NthFromNewest(const TosQueue* q, uint32_t n) {
  TosElement* e = q->oldest;
  // With count 5 and n = 2 the walk skips 3 elements from the oldest and lands on the fourth. An n
  // above count would wrap the unsigned difference and run off the list.
  for (uint32_t skip = q->count - n; skip > 0; --skip) e = e->next;
  return e;
}

// Frees the elements beyond the history. Kept out of line, so that the
// per-enqueue update below stays small enough to inline.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void TrimHistory(TosQueue* q) {
  // Needs count > history, as the difference is unsigned. Count 7 and history 5 free at most 2
  // elements, and fewer if a reader's next element comes first.
  FreeOldest(q, q->count - q->history);
}

// After the newest element appended at `first`: trims the history and moves
// waiting readers onto `first`.
void qUpdateReadPtrsAndIncNbrOfEnqueues(TosQueue* q, TosElement* first) {
  // A history of 0 means no limit here; such a queue loses elements through FreeUnused instead.
  if (q->history > 0 && q->count > q->history) TrimHistory(q);
  for (uint32_t r = 0; r < q->readerCount; ++r)
    if (IsWaiting(q, q->readPos[r])) q->readPos[r] = first;
  // Goes up once per enqueue call, even for a batch. tosRun only asks whether it is still zero
  // after a pass.
  ++q->sender.arch->enqueueCount;
}

void Append(TosQueue* q, TosElement* e) {
  e->next = nullptr;
  if (q->newest != nullptr)
    q->newest->next = e;
  else
    q->oldest = e;
  q->newest = e;
  // The peak is raised here and bounds how many large spares FreeElem keeps.
  if (++q->count > q->peak) q->peak = q->count;
}

// A queue without live readers drops new data unless it has a history; with one it keeps
// recording, so that a reader started later can jump back into it.
bool RefusesEnqueue(const TosQueue* q) {
  return q == nullptr || (q->live == kQNotLive && q->history == 0);
}

// The first comparison guards the unsigned subtraction, which would wrap for a number below
// firstBlock.
bool InBlockRange(const TosArchitecture* arch, uint32_t n) {
  return n >= arch->firstBlock && n - arch->firstBlock < arch->blockCount;
}
bool InQueueRange(const TosArchitecture* arch, uint32_t n) {
  return n >= arch->firstQueue && n - arch->firstQueue < arch->queueCount;
}

// Counts entries of `stride` bytes; the end marker is looked for only in the first byte of an
// entry, so the other bytes may hold any value.
uint32_t ListLength(const uint8_t* list, uint32_t stride) {
  uint32_t n = 0;
  while (list[n * stride] != kTosListEnd) ++n;
  return n;
}

// Reader index of reader pair j: its queue's pairs count down to 0.
uint32_t ReaderIndexOfPair(const uint8_t* readers, uint32_t j) {
  // Counts later pairs of the same queue. Three pairs naming one queue get indices 2, 1 and 0 in
  // list order, the same numbers tosInit gives by counting down, so parts built on demand agree
  // with parts built at start.
  uint32_t index = 0;
  for (uint32_t k = j + 1; readers[2 * k] != kTosListEnd; ++k)
    if (readers[2 * k] == readers[2 * j]) ++index;
  return index;
}

// Position of reader pair j among the pairs of the same reader block.
uint32_t InputPosOfPair(const uint8_t* readers, uint32_t j) {
  // Matches the running counter inputs[reader]++ in tosInit: the k-th pair naming a block belongs
  // to its input slot k, counted from 0. OutputPosOfTriple does the same for writers.
  uint32_t pos = 0;
  for (uint32_t k = 0; k < j; ++k)
    if (readers[2 * k + 1] == readers[2 * j + 1]) ++pos;
  return pos;
}

// Position of writer triple j among the triples of the same writer.
uint32_t OutputPosOfTriple(const uint8_t* writers, uint32_t j) {
  uint32_t pos = 0;
  for (uint32_t k = 0; k < j; ++k)
    if (writers[3 * k + 2] == writers[3 * j + 2]) ++pos;
  return pos;
}

// Returns 0 on success and 1 on failure. The host is tested first and is told of the connection
// even when q is null, whereas a missing block or queue is simply left unconnected and counts as
// success.
int ConnectOutQtoBlockPos(TosArchitecture* arch, uint32_t writerNumber, TosBlock* writer,
                          TosQueue* q, uint32_t pos) {
  if (writerNumber == kTosHostNumber) return arch->host.RegisterOutputQueue(arch, q) == 0 ? 0 : 1;
  if (writer == nullptr || q == nullptr) return 0;
  if (pos >= writer->outputCount) return 1;  // the lists name more outputs than the block has
  writer->outputs[pos].queue = q;
  // The first connected writer gives a queue without a size its element size. When the graph is
  // built by tosInit, all block slots on the queue are compared later.
  if (q->elementSize == 0) q->elementSize = writer->outputs[pos].elementSize;
  return 0;
}

int ConnectInQtoBlock(TosArchitecture* arch, uint32_t readerNumber, TosBlock* reader, TosQueue* q,
                      uint32_t index, uint32_t pos) {
  if (readerNumber == kTosHostNumber)
    return arch->host.RegisterInputQueue(arch, q, index) == 0 ? 0 : 1;
  if (reader == nullptr) {
    // A reader whose block does not exist is disabled, so it neither holds elements nor keeps the
    // queue live. Constructing the block later comes through here again and enables it.
    if (q != nullptr) qQueueControl(q, kQMsgDisableReader, index, 0);
    return 0;
  }
  // Slots are taken by position, so that a slot whose queue does not exist
  // yet stays free for it.
  if (pos >= reader->inputCount) return 1;
  if (q == nullptr) return 0;
  reader->inputs[pos].queue = q;
  // The slot keeps the reader index, because one queue serves several readers and each dequeue
  // must advance the right position.
  reader->inputs[pos].reader = static_cast<uint16_t>(index);
  qQueueControl(q, kQMsgEnableReader, index, 0);
  return 0;
}

// The host is not in the block array. It is told apart by its number in the connect functions, so
// null is enough for it here.
TosBlock* BlockOrNull(TosArchitecture* arch, uint32_t number) {
  return number == kTosHostNumber ? nullptr : tosGetBlockPtr(arch, number);
}

void DestructQueue(TosQueue* q) {
  TosArchitecture* arch = q->sender.arch;
  FreeAllElements(q);
  for (uint32_t b = 0; b < arch->blockCount; ++b) {
    TosBlock* blk = arch->blocks[b];
    if (blk == nullptr) continue;
    // Slots in every remaining block are cleared, since process calls and input messages skip a
    // null queue but would follow a pointer to the freed one.
    for (uint32_t i = 0; i < blk->outputCount; ++i)
      if (blk->outputs[i].queue == q) blk->outputs[i].queue = nullptr;
    for (uint32_t i = 0; i < blk->inputCount; ++i)
      if (blk->inputs[i].queue == q) blk->inputs[i].queue = nullptr;
  }
  uint32_t number = q->sender.number;
  // The entry is cleared only if it still refers to this queue. TearDownGraph reads the null entry
  // as proof that the queue went.
  if (InQueueRange(arch, number) && arch->queues[number - arch->firstQueue] == q)
    arch->queues[number - arch->firstQueue] = nullptr;
  arch->alloc->Free(q);
}

void FreeDbgParam(OOCAllocator* alloc, TosDbgParam* p) {
  alloc->Free(p->name);
  alloc->Free(p->data);
  alloc->Free(p);
}

void FreeDbgParams(TosArchitecture* arch) {
  while (arch->dbgParams != nullptr) {
    TosDbgParam* p = arch->dbgParams;
    arch->dbgParams = p->next;
    FreeDbgParam(arch->alloc, p);
  }
}

// Destroys blocks and queues and frees the arrays; true when every block and
// queue went.
bool TearDownGraph(TosArchitecture* arch, bool stopOnFatal, bool* stopped) {
  bool ok = true;
  *stopped = false;
  // Remembers an earlier fatal state, so that only a failure raised during this teardown stops it.
  uint8_t fatalBefore = arch->fatal;
  // Blocks go before queues: tosBaseBlockDestruct still sends disable messages to the input
  // queues, which must exist at that point. The arrays go last because the destructors write to
  // them.
  for (uint32_t b = 0; b < arch->blockCount && arch->blocks != nullptr; ++b) {
    TosBlock* blk = arch->blocks[b];
    if (blk == nullptr) continue;
    int r = blk->control != nullptr ? blk->control(blk, kTosMsgDestruct, 0, 0) : 0;
    // Success needs both a non-zero answer and a cleared array entry. A block without a control
    // function yields 0 and so makes the whole teardown report failure.
    if (r == 0 || arch->blocks[b] != nullptr) ok = false;
  }
  // A block that failed while being destroyed leaves the queues as they are.
  if (stopOnFatal && arch->fatal && !fatalBefore) {
    *stopped = true;
    return false;
  }
  for (uint32_t q = 0; q < arch->queueCount && arch->queues != nullptr; ++q) {
    TosQueue* queue = arch->queues[q];
    if (queue == nullptr) continue;
    if (qQueueControl(queue, kTosMsgDestruct, 0, 0) == 0 || arch->queues[q] != nullptr) ok = false;
  }
  arch->alloc->Free(arch->blocks);
  arch->alloc->Free(arch->queues);
  arch->alloc->Free(arch->processInputs);
  arch->blocks = nullptr;
  arch->queues = nullptr;
  arch->processInputs = nullptr;
  arch->blockCount = 0;
  arch->queueCount = 0;
  return ok;
}

// Must follow the queues, whose small elements are pushed back onto elementAlloc's free lists
// while they are destroyed.
void ReleaseRest(TosArchitecture* arch) {
  fastallo_Terminate(&arch->elementAlloc);
  arch->alloc->Free(arch->scratch);
  arch->scratch = nullptr;
  arch->scratchSize = 0;
  if (arch->destroyControl != nullptr && arch->control != nullptr)
    arch->destroyControl(arch->alloc, arch->control);
  arch->control = nullptr;
}

// Undoes a failed tosInit so that nothing is left allocated.
int FailInit(TosArchitecture* arch, void* countArrays) {
  arch->alloc->Free(countArrays);
  bool stopped;
  // The teardown is told not to stop on fatal, since a failed init must release the queues even
  // when a block fails while being destroyed.
  TearDownGraph(arch, false, &stopped);
  FreeDbgParams(arch);
  ReleaseRest(arch);
  return 1;
}

// The queue work of every block call. The exported entry points forward to
// these; the dispatch loop calls them directly, so that inside the shared
// library they are inlined instead of reached through its symbol table.
TosBlock* BlockAt(const TosArchitecture* arch, uint32_t number) {
  // Null stands both for a number outside the graph and for a block in range that has not been
  // constructed yet.
  if (arch->blocks == nullptr || !InBlockRange(arch, number)) return nullptr;
  return arch->blocks[number - arch->firstBlock];
}

void* DeQueueOne(TosQueue* q, uint32_t reader) {
  if (q == nullptr || reader >= q->readerCount) return nullptr;
  void* pos = q->readPos[reader];
  // Waiting, stopped, disabled and out-of-range readers all give null, so null means no data, not
  // an error.
  if (!IsElement(q, pos)) return nullptr;
  auto* e = static_cast<TosElement*>(pos);
  // Taking the last element turns the reader to waiting, where the next enqueue will pick it up.
  // The element stays in the list, so the returned pointer holds until the element is freed.
  q->readPos[reader] = e->next != nullptr ? static_cast<void*>(e->next) : static_cast<void*>(q);
  return ElementData(e);
}

// Ready means at least one live input and no live input waiting. An element plus a stopped input
// gives 1, an element plus a waiting input gives 0, and inputs that are all stopped or unconnected
// give 0.
int CheckInputs(const TosInputSlot* slots, uint32_t count) {
  bool anyLive = false;
  for (uint32_t i = 0; i < count; ++i) {
    const TosQueue* q = slots[i].queue;
    if (q == nullptr) continue;
    const void* pos = q->readPos[slots[i].reader];
    if (!IsLive(q, pos)) continue;
    anyLive = true;
    if (IsWaiting(q, pos)) return 0;
  }
  return anyLive ? 1 : 0;
}

int CheckDeQueue(const TosInputSlot* slots, uint32_t count, void** inputs) {
  const int ready = CheckInputs(slots, count);
  // Nothing is taken unless every live input has data, so the inputs advance together. Stopped and
  // disabled inputs appear as null even when the set is ready.
  if (ready) {
    for (uint32_t i = 0; i < count; ++i)
      inputs[i] = slots[i].queue != nullptr ? DeQueueOne(slots[i].queue, slots[i].reader) : nullptr;
  } else {
    for (uint32_t i = 0; i < count; ++i) inputs[i] = nullptr;
  }
  return ready;
}

// Drops elements up to the first one a reader will read next; if no reader stands on an element,
// the whole list goes. The history thus survives here only while some reader is stopped.
void FreeUnused(TosQueue* q) {
  if (q->oldest == nullptr) return;
  if (q->history > 0 && SomeReaderStopped(q)) return;  // kept for a jump back
  FreeOldest(q, UINT32_MAX);
}

void CallBlockProcessFunction(TosArchitecture* arch, TosBlock* blk) {
  // processInputs is one array shared by all blocks and refilled before each call, so a block must
  // not keep it. The process function runs even when the inputs are not ready, and then sees only
  // nulls.
  CheckDeQueue(blk->inputs, blk->inputCount, arch->processInputs);
  blk->process(blk, arch->processInputs, blk->inputCount);
  if (arch->fatal) return;
  // Freeing waits until process has returned, because the input pointers lead straight into queue
  // elements.
  for (uint32_t i = 0; i < blk->inputCount; ++i)
    if (blk->inputs[i].queue != nullptr) FreeUnused(blk->inputs[i].queue);
}

int OnePass(TosArchitecture* arch, const uint8_t* runList) {
  if (arch->fatal) return 1;
  // Without a run list the existing blocks run in number order. With one, the bytes give the order
  // up to a 0, a number may appear more than once, and numbers without a block are skipped.
  if (runList == nullptr) {
    for (uint32_t b = 0; b < arch->blockCount; ++b) {
      TosBlock* blk = arch->blocks[b];
      if (blk == nullptr) continue;
      CallBlockProcessFunction(arch, blk);
      if (arch->fatal) return 1;
    }
    return 0;
  }
  for (const uint8_t* p = runList; *p != 0; ++p) {
    TosBlock* blk = BlockAt(arch, *p);
    if (blk == nullptr) continue;
    CallBlockProcessFunction(arch, blk);
    if (arch->fatal) return 1;
  }
  return 0;
}

// Returns 1 on success and 0 on failure, as control calls do, which is the reverse of tosInit.
// Queues that do not exist yet are passed over and connect themselves when they are constructed.
int ConstructBlockOnDemand(TosArchitecture* arch, uint32_t number) {
  TosBlock* blk = arch->host.ConstructBlock(arch, number);
  if (blk == nullptr) {
    arch->fatal = 1;
    return 0;
  }
  arch->blocks[number - arch->firstBlock] = blk;
  const uint8_t* w = arch->writerList;
  for (uint32_t j = 0, pos = 0; w != nullptr && w[3 * j] != kTosListEnd; ++j)
    if (w[3 * j + 2] == number &&
        ConnectOutQtoBlockPos(arch, number, blk, tosGetQueuePtr(arch, w[3 * j]), pos++) != 0)
      return 0;
  const uint8_t* r = arch->readerList;
  for (uint32_t j = 0, pos = 0; r != nullptr && r[2 * j] != kTosListEnd; ++j)
    if (r[2 * j + 1] == number &&
        ConnectInQtoBlock(arch, number, blk, tosGetQueuePtr(arch, r[2 * j]),
                          ReaderIndexOfPair(r, j), pos++) != 0)
      return 0;
  return blk->init == nullptr || blk->init(blk) == 0 ? 1 : 0;
}

int ConstructQueueOnDemand(TosArchitecture* arch, uint32_t number) {
  const uint8_t* w = arch->writerList;
  const uint8_t* r = arch->readerList;
  uint32_t readers = 0;
  for (uint32_t j = 0; r != nullptr && r[2 * j] != kTosListEnd; ++j)
    if (r[2 * j] == number) ++readers;
  // The reader count is taken from the list beforehand, because the positions are allocated as
  // part of the queue and cannot grow later.
  TosQueue* q = qQueueConstruct(arch, number, readers);
  if (q == nullptr) return 0;
  arch->queues[number - arch->firstQueue] = q;
  for (uint32_t j = 0; w != nullptr && w[3 * j] != kTosListEnd; ++j) {
    if (w[3 * j] != number) continue;
    uint32_t writer = w[3 * j + 2];
    if (ConnectOutQtoBlockPos(arch, writer, BlockOrNull(arch, writer), q,
                              OutputPosOfTriple(w, j)) != 0)
      return 0;
  }
  for (uint32_t j = 0; r != nullptr && r[2 * j] != kTosListEnd; ++j) {
    if (r[2 * j] != number) continue;
    uint32_t reader = r[2 * j + 1];
    if (ConnectInQtoBlock(arch, reader, BlockOrNull(arch, reader), q, ReaderIndexOfPair(r, j),
                          InputPosOfPair(r, j)) != 0)
      return 0;
  }
  // Initialised after the connections: the element size may come from a writer slot, and
  // qQueueReset leaves readers of missing blocks disabled.
  return qQueueInit(q);
}

const TosMessage* FindMessage(const TosArchitecture* arch, uint32_t sender, uint32_t message) {
  const TosControlTable* table = arch->control;
  if (table == nullptr || arch->machine >= table->machineCount) return nullptr;
  const TosMachine& m = table->machines[arch->machine];
  if (arch->state >= m.stateCount || m.states[arch->state] == nullptr) return nullptr;
  // The first entry for a sender decides: if it lacks the message, null is returned without
  // looking at later entries. Both this list and the message list end with a null pointer.
  for (const TosSenderEntry* e = m.states[arch->state]; e->messages != nullptr; ++e) {
    if (e->sender != sender) continue;
    for (const TosMessage* const* msg = e->messages; *msg != nullptr; ++msg)
      if ((*msg)->id == message) return *msg;
    return nullptr;
  }
  return nullptr;
}

template <class Entry, class Value>
Value LookUpProfile(const Entry* table, uint8_t* cachedOwner, uint32_t* cachedPos, uint32_t number,
                    uint16_t key, Value def) {
  if (table == nullptr || number >= kTosListEnd) return def;
  uint8_t owner = static_cast<uint8_t>(number);
  // The table must be sorted by owner. The search resumes from the last owner found: with owner 5
  // cached at position 7, a query for 6 starts at 7 and a query for 3 starts again at 0.
  uint32_t pos = *cachedOwner <= owner ? *cachedPos : 0;
  while (table[pos].owner != kTosListEnd && table[pos].owner < owner) ++pos;
  if (table[pos].owner != owner) return def;
  *cachedOwner = owner;
  *cachedPos = pos;
  // Keys of one owner need no order, and the first match wins. The cached position stays at the
  // owner's first entry, so the next query sees all its keys.
  for (; table[pos].owner == owner; ++pos)
    if (table[pos].key == key) return static_cast<Value>(table[pos].value);
  return def;
}

}  // namespace

// ---- Architecture ----

int tosInit(TosArchitecture* arch, OOCAllocator* alloc, const TosHostFunctions* host,
            const TosProfileEntry* u32Profile, const TosPtrProfileEntry* ptrProfile,
            const uint8_t* blockList, const uint8_t* writerList, const uint8_t* readerList,
            TosCreateControlTableFn createControl, TosDestroyControlTableFn destroyControl,
            TosCallbackFn callback, uint16_t machine, uint16_t initialState) {
  // The caller may set hostObject before init, so it is carried over the reset of all other
  // fields.
  void* hostObject = arch->hostObject;
  *arch = TosArchitecture{};
  arch->hostObject = hostObject;
  arch->alloc = alloc;
  fastallo_Init(&arch->elementAlloc, alloc, kTosElementChunkBytes);
  arch->u32Profile = u32Profile;
  arch->u32CachedOwner = u32Profile != nullptr ? u32Profile[0].owner : kTosListEnd;
  arch->ptrProfile = ptrProfile;
  arch->ptrCachedOwner = ptrProfile != nullptr ? ptrProfile[0].owner : kTosListEnd;
  arch->control = createControl != nullptr ? createControl(alloc) : nullptr;
  arch->host = *host;
  arch->machine = machine;
  arch->state = initialState;
  arch->destroyControl = destroyControl;
  arch->callback = callback;
  arch->errorRead = 1;
  arch->scratchAvailable = 1;
  arch->blockList = blockList;
  arch->writerList = writerList;
  arch->readerList = readerList;
  // Without all three lists there is no graph, yet init succeeds; the control table, host
  // functions and profiles are in place by now.
  if (blockList == nullptr || writerList == nullptr || readerList == nullptr) {
    arch->blockList = arch->writerList = arch->readerList = nullptr;
    return 0;
  }

  uint32_t entries = ListLength(blockList, 2);
  uint32_t triples = ListLength(writerList, 3);
  uint32_t pairs = ListLength(readerList, 2);
  // Entry 0 of the block list is taken as the host's, so the first block number sits at byte 2.
  // Entries for the host, block 3 and block 4 give firstBlock 3 and blockCount 2.
  arch->firstBlock = entries > 1 ? blockList[2] : 1;
  arch->firstQueue = triples > 0 ? writerList[0] : 0;
  uint32_t blockCount = entries > 0 ? entries - 1 : 0;
  uint32_t queueCount = 0;
  for (uint32_t j = 0; j < triples; ++j) {
    // Triples of one queue must be adjacent. Queue bytes 4, 4, 5, 6 make three queues starting at
    // 4, while 4, 6 fails.
    if (j > 0 && writerList[3 * j] == writerList[3 * (j - 1)]) continue;
    // Queues are numbered consecutively from the first.
    if (writerList[3 * j] != arch->firstQueue + queueCount) return FailInit(arch, nullptr);
    ++queueCount;
  }
  arch->blockCount = static_cast<uint16_t>(blockCount);
  arch->queueCount = static_cast<uint16_t>(queueCount);

  // Three count arrays in one allocation: outputs and inputs per block
  // (index = block number, the host included), readers per queue.
  uint32_t slots = arch->firstBlock + blockCount;
  uint32_t* counts = nullptr;
  if (alloc->CallocArray(2 * slots + queueCount + 1, &counts) ||
      (blockCount > 0 && alloc->CallocArray(blockCount, &arch->blocks)) ||
      (queueCount > 0 && alloc->CallocArray(queueCount, &arch->queues))) {
    SetFatalMemory(arch, kTosHostNumber);
    return FailInit(arch, counts);
  }
  uint32_t* outputs = counts;
  uint32_t* inputs = counts + slots;
  uint32_t* readers = counts + 2 * slots;
  for (uint32_t j = 0; j < triples; ++j) {
    uint32_t writer = writerList[3 * j + 2];
    // The numbers are checked before they serve as indices, since the lists are plain bytes that
    // could name any block.
    if (writer != kTosHostNumber && !InBlockRange(arch, writer)) return FailInit(arch, counts);
    ++outputs[writer];
  }
  for (uint32_t j = 0; j < pairs; ++j) {
    uint32_t queue = readerList[2 * j], reader = readerList[2 * j + 1];
    if (!InQueueRange(arch, queue) || (reader != kTosHostNumber && !InBlockRange(arch, reader)))
      return FailInit(arch, counts);
    ++inputs[reader];
    ++readers[queue - arch->firstQueue];
  }

  uint32_t maxInputs = 0;
  for (uint32_t b = 0; b < slots; ++b)
    if (inputs[b] > maxInputs) maxInputs = inputs[b];
  uint32_t appended = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t number = blockList[2 * i];
    if (number == kTosHostNumber) {
      if (arch->host.InitArchitectureQueues(arch, inputs[0], outputs[0]) != 0)
        return FailInit(arch, counts);
      continue;
    }
    // The k-th block of the list must be block number first + k.
    if (number != arch->firstBlock + appended || appended >= blockCount)
      return FailInit(arch, counts);
    // A zero flag leaves the entry null; such a block is built when a kTosMsgConstruct message
    // reaches its number.
    if (blockList[2 * i + 1] != 0) {
      TosBlock* blk = arch->host.ConstructBlock(arch, number);
      if (blk == nullptr) {
        arch->fatal = 1;
        return FailInit(arch, counts);
      }
      arch->blocks[appended] = blk;
    }
    ++appended;
  }
  if (appended != blockCount) return FailInit(arch, counts);

  // The totals have served their purpose, and the same array now counts the next free output
  // position of each writer.
  std::memset(outputs, 0, slots * sizeof(uint32_t));
  for (uint32_t j = 0; j < triples; ++j) {
    uint32_t queue = writerList[3 * j], writer = writerList[3 * j + 2];
    if (j == 0 || queue != writerList[3 * (j - 1)]) {
      // Only the first triple of a queue carries a meaningful construct flag. A queue left out
      // here can be constructed later by message, like a block.
      if (writerList[3 * j + 1] != 0) {
        TosQueue* q = qQueueConstruct(arch, queue, readers[queue - arch->firstQueue]);
        if (q == nullptr) return FailInit(arch, counts);
        arch->queues[queue - arch->firstQueue] = q;
      }
    }
    if (ConnectOutQtoBlockPos(arch, writer, BlockOrNull(arch, writer), tosGetQueuePtr(arch, queue),
                              outputs[writer]++) != 0)
      return FailInit(arch, counts);
  }
  std::memset(inputs, 0, slots * sizeof(uint32_t));
  for (uint32_t j = 0; j < pairs; ++j) {
    uint32_t queue = readerList[2 * j], reader = readerList[2 * j + 1];
    // readers still holds the total, so the indices run from readerCount - 1 down to 0 and each
    // position is given out once.
    uint32_t index = --readers[queue - arch->firstQueue];
    if (ConnectInQtoBlock(arch, reader, BlockOrNull(arch, reader), tosGetQueuePtr(arch, queue),
                          index, inputs[reader]++) != 0)
      return FailInit(arch, counts);
  }
  alloc->Free(counts);
  counts = nullptr;
  if (maxInputs > 0 && alloc->CallocArray(maxInputs, &arch->processInputs)) {
    SetFatalMemory(arch, kTosHostNumber);
    return FailInit(arch, nullptr);
  }

  // Block init runs once all connections are made, and before element sizes are compared, so an
  // init may still set the sizes of its slots.
  for (uint32_t b = 0; b < blockCount; ++b) {
    TosBlock* blk = arch->blocks[b];
    if (blk != nullptr && blk->init != nullptr && blk->init(blk) != 0) return FailInit(arch, nullptr);
  }
  // Every slot on a queue must agree on its element size.
  for (uint32_t q = 0; q < queueCount; ++q) {
    TosQueue* queue = arch->queues[q];
    if (queue == nullptr) continue;
    bool found = false;
    uint16_t size = 0;
    for (uint32_t b = 0; b < blockCount; ++b) {
      TosBlock* blk = arch->blocks[b];
      if (blk == nullptr) continue;
      for (uint32_t i = 0; i < blk->inputCount + blk->outputCount; ++i) {
        bool isInput = i < blk->inputCount;
        TosQueue* slotQueue = isInput ? blk->inputs[i].queue : blk->outputs[i - blk->inputCount].queue;
        if (slotQueue != queue) continue;
        uint16_t s = isInput ? blk->inputs[i].elementSize : blk->outputs[i - blk->inputCount].elementSize;
        if (found && s != size) return FailInit(arch, nullptr);
        found = true;
        size = s;
      }
    }
    // At least one block slot must refer to the queue, because the host's side supplies no element
    // size here.
    if (!found) return FailInit(arch, nullptr);
    queue->elementSize = size;
  }
  // qQueueInit empties each queue, so elements enqueued by a block's init do not survive to the
  // first pass.
  for (uint32_t q = 0; q < queueCount; ++q)
    if (arch->queues[q] != nullptr && qQueueInit(arch->queues[q]) == 0) return FailInit(arch, nullptr);
  return 0;
}

int tosDestruct(TosArchitecture* arch) {
  FreeDbgParams(arch);
  bool stopped = false;
  bool ok = TearDownGraph(arch, true, &stopped);
  // If a block or queue refused to go, the element allocator, scratch buffer and control table are
  // kept.
  if (stopped || !ok) return 1;
  ReleaseRest(arch);
  return 0;
}

int tosSingleRun(TosArchitecture* arch, const uint8_t* runList) {
  arch->enqueueCount = 0;
  return OnePass(arch, runList);
}

int tosRun(TosArchitecture* arch, const uint8_t* runList) {
  // Ends on the first pass that enqueues nothing, or on a fatal error. A block that enqueues in
  // each pass keeps this loop from returning.
  for (;;) {
    arch->enqueueCount = 0;
    if (OnePass(arch, runList) != 0) return 1;
    if (arch->enqueueCount == 0) return 0;
  }
}

// Returns 0 when the message was fully handled. The record is looked up in the state before the
// transition, while the forwards and the callback already run in the new state.
uint32_t _tosControl(const TosSender* sender, uint32_t message, TosArg arg1, TosArg arg2) {
  TosArchitecture* arch = sender->arch;
  if (arch->fatal) return 1;
  const TosMessage* rec = FindMessage(arch, sender->number, message);
  if (rec == nullptr) {
    _tosErrorLog(sender, kTosErrNoControlEntry);
    return kTosErrNoControlEntry;
  }
  // A transition into the current state counts as none, so StateHandler is not called for it. A
  // non-zero answer from the handler ends the call before any forward, with the new state already
  // set.
  if (rec->nextState != kTosStayInState && rec->nextState != arch->state) {
    uint16_t next = rec->nextState == kTosNextState ? static_cast<uint16_t>(arch->state + 1)
                                                    : rec->nextState;
    arch->state = next;
    if (arch->host.StateHandler != nullptr) {
      uint32_t r = arch->host.StateHandler(arch, next);
      if (r != 0) return r;
    }
  }
  uint32_t outcome = 0;
  // The list ends at message 0. A target answering 0 sets the outcome to 1 but does not keep the
  // remaining forwards from being sent.
  for (const TosForward* f = rec->forwards; f != nullptr && f->message != 0; ++f) {
    int handled = tosCallControlFunc(arch, *f, arg1, arg2);
    if (arch->fatal) return 1;
    // With flags set, the graph runs until idle after each forward, so data set free by one
    // message is processed before the next is sent.
    if (rec->flags != 0) {
      tosRun(arch, nullptr);
      if (arch->fatal) return 1;
    }
    if (handled == 0) outcome = 1;
  }
  if (rec->callbackId != 0 && arch->callback != nullptr)
    outcome |= arch->callback(rec->callbackId, arch, sender->number, message, arg1, arg2) & 0xFFu;
  return arch->fatal ? 1 : outcome;
}

// Returns 0 for a failure and otherwise a non-zero value. The number is tried as a block, then as
// a queue, and last as something a construct message can build.
int tosCallControlFunc(TosArchitecture* arch, TosForward pair, TosArg arg1, TosArg arg2) {
  uint32_t target = pair.target, message = pair.message;
  TosBlock* blk = tosGetBlockPtr(arch, target);
  if (blk != nullptr) {
    bool enabled = blk->enabled != 0;
    int result = 0;
    // A disabled block's own control function sees only the destruct message; the base messages
    // further down still reach it, or it could never be enabled again.
    if (enabled || message == kTosMsgDestruct) {
      result = blk->control != nullptr ? blk->control(blk, message, arg1, arg2) : 0;
      // The block may be gone after a destruct.
      if (message == kTosMsgDestruct || arch->fatal) return result;
    }
    // For messages in this range the base handler's answer replaces that of the block.
    if (message >= kTosMsgConstruct && message <= kTosMsgDisableInputs + 1)
      result = tosBaseBlockControl(blk, message, arg1, arg2);
    // A message to a disabled block is not reported as failed. `enabled` holds the state before
    // the message, so this also covers the enable message itself.
    if (!enabled && (result & 0xFF) == 0) result = 1;
    return result;
  }
  TosQueue* q = tosGetQueuePtr(arch, target);
  if (q != nullptr) return qQueueControl(q, message, arg1, arg2);
  // Other messages to a number with nothing behind it count as handled, so a table may address
  // parts that have not been constructed.
  if (message != kTosMsgConstruct) return 1;
  if (InBlockRange(arch, target)) return ConstructBlockOnDemand(arch, target);
  if (InQueueRange(arch, target)) return ConstructQueueOnDemand(arch, target);
  return 1;
}

TosBlock* tosGetBlockPtr(TosArchitecture* arch, uint32_t number) { return BlockAt(arch, number); }

TosQueue* tosGetQueuePtr(TosArchitecture* arch, uint32_t number) {
  if (arch->queues == nullptr || !InQueueRange(arch, number)) return nullptr;
  return arch->queues[number - arch->firstQueue];
}

uint32_t tosGetErrorCode(TosArchitecture* const* arch) {
  (*arch)->errorRead = 1;
  return (*arch)->errorCode;
}

Error tosHostError(TosArchitecture* arch) {
  TosArchitecture* self = arch;
  // Reading the code comes first, so the error is marked as read even when fatal alone would
  // decide. The low 16 bits are the error and the upper ones the sender.
  bool memory = (tosGetErrorCode(&self) & 0xFFFFu) == kTosErrMemory || arch->fatal;
  return memory ? err_GenerateErrorResource() : err_GenerateErrorInternal();
}

uint32_t _tosErrorLog(const TosSender* sender, uint32_t code) {
  TosArchitecture* arch = sender->arch;
  // The first unread error is kept until tosGetErrorCode marks it as read. Sender 3 with code 0x12
  // is stored as 0x00030012.
  if (arch->errorRead || arch->errorCode == 0) {
    arch->errorCode = (sender->number << 16) | code;
    arch->errorRead = 0;
  }
  // The host gets the stored code, which may be an earlier unread error rather than the one just
  // raised.
  if (arch->host.ErrorLog != nullptr) arch->host.ErrorLog(arch, arch->errorCode);
  return code & 255u;
}

uint32_t _tosWarningLog(const TosSender* sender, uint32_t code) {
  TosArchitecture* arch = sender->arch;
  // While a warning is stored, later ones are neither recorded nor passed to the host; the caller
  // still gets the low byte of its own code.
  if (arch->warningCode == 0) {
    arch->warningCode = (sender->number << 16) | code;
    if (arch->host.WarningLog != nullptr) arch->host.WarningLog(arch, arch->warningCode);
  }
  return code & 255u;
}

uint32_t _tosGetProfileU32(const TosSender* sender, uint16_t key, uint32_t def) {
  TosArchitecture* arch = sender->arch;
  return LookUpProfile(arch->u32Profile, &arch->u32CachedOwner, &arch->u32CachedPos, sender->number,
                       key, def);
}

const void* _tosGetProfilePtr(const TosSender* sender, uint16_t key, const void* def) {
  TosArchitecture* arch = sender->arch;
  return LookUpProfile(arch->ptrProfile, &arch->ptrCachedOwner, &arch->ptrCachedPos, sender->number,
                       key, def);
}

int tosResetAllQueues(TosArchitecture* arch) {
  for (uint32_t q = 0; q < arch->queueCount; ++q)
    if (arch->queues[q] != nullptr) qQueueReset(arch->queues[q]);
  return 0;
}

void tosSetMaxSizeScratchMemBuffer(TosArchitecture* arch, uint32_t size) {
  // Keeps the largest size asked for and allocates nothing; the memory is obtained at the next
  // borrow.
  if (size > arch->scratchRequest) arch->scratchRequest = size;
}

// Lends the single buffer to one borrower at a time. Returns 0 both when it is lent out and when
// memory runs out, and only the second sets fatal. With no size requested yet it returns 1 with a
// null buffer.
int tosBorrowScratchMemBuffer(TosArchitecture* arch, void** buffer) {
  *buffer = nullptr;
  if (!arch->scratchAvailable) return 0;
  if (arch->scratchRequest > arch->scratchSize) {
    // The old buffer is freed before the larger one is requested, so its contents are lost and
    // both never exist at once.
    arch->alloc->Free(arch->scratch);
    arch->scratch = nullptr;
    arch->scratchSize = 0;
    if (arch->alloc->Malloc(arch->scratchRequest, &arch->scratch)) {
      arch->scratch = nullptr;
      arch->fatal = 1;
      return 0;
    }
    arch->scratchSize = arch->scratchRequest;
  }
  arch->scratchAvailable = 0;
  *buffer = arch->scratch;
  return 1;
}

// The memory stays allocated for the next borrower, and the former one must stop using its
// pointer.
void tosReturnScratchMemBuffer(TosArchitecture* arch) { arch->scratchAvailable = 1; }

int tosSetDbgParam(TosArchitecture* arch, const char* name, const void* data, uint32_t size) {
  OOCAllocator* alloc = arch->alloc;
  void* copy = nullptr;
  if (data == nullptr) size = 0;
  if (data != nullptr && size > 0) {
    // The new value is copied before the list is searched, so running out of memory leaves an
    // existing parameter as it was.
    if (alloc->Malloc(size, &copy)) return 1;
    std::memcpy(copy, data, size);
  }
  for (TosDbgParam* p = arch->dbgParams; p != nullptr; p = p->next) {
    if (std::strcmp(p->name, name) != 0) continue;
    alloc->Free(p->data);
    p->data = copy;
    p->size = size;
    return 0;
  }
  size_t len = std::strlen(name) + 1;
  TosDbgParam* p = nullptr;
  char* nameCopy = nullptr;
  if (alloc->CallocArray(1, &p) || alloc->MallocArray(len, &nameCopy)) {
    alloc->Free(p);
    alloc->Free(copy);
    return 1;
  }
  std::memcpy(nameCopy, name, len);
  *p = TosDbgParam{arch->dbgParams, nameCopy, copy, size};
  arch->dbgParams = p;
  return 0;
}

// Hands out the stored pointer without copying; it holds until the same name is set again or the
// parameters are freed. Returns 1 and leaves the outputs untouched for an unknown name.
int tosGetDbgParam(TosArchitecture* arch, const char* name, const void** data, uint32_t* size) {
  for (TosDbgParam* p = arch->dbgParams; p != nullptr; p = p->next) {
    if (std::strcmp(p->name, name) != 0) continue;
    *data = p->data;
    *size = p->size;
    return 0;
  }
  return 1;
}

// ---- Block side ----

TosBlock* tosBaseBlockConstruct(TosArchitecture* arch, uint32_t number, uint32_t inputCount,
                                uint32_t outputCount, TosProcessFn process, TosInitFn init,
                                TosControlFn control, uint32_t recordSize) {
  // Both counts are stored in 8 bits, so a larger one would be cut off and disagree with the slots
  // allocated.
  if (inputCount > 255 || outputCount > 255) return nullptr;
  // A block may use a larger record that begins with TosBlock; recordSize then reserves room for
  // its own fields ahead of the slots.
  size_t head = recordSize < sizeof(TosBlock) ? sizeof(TosBlock) : recordSize;
  constexpr size_t kAlign = alignof(TosInputSlot) > 4 ? alignof(TosInputSlot) : 4;
  // Rounds up to the slot alignment, which must be a power of two. With an alignment of 8, 52
  // becomes (52 + 7) & ~7 = 56.
  head = (head + kAlign - 1) & ~(kAlign - 1);
  // Record, input slots and output slots share one zeroed allocation, so slots start unconnected
  // and a single Free releases everything.
  size_t total = head + inputCount * sizeof(TosInputSlot) + outputCount * sizeof(TosOutputSlot);
  void* p = nullptr;
  if (arch->alloc->Calloc(1, total, &p)) {
    SetFatalMemory(arch, number);
    return nullptr;
  }
  auto* blk = static_cast<TosBlock*>(p);
  uint8_t* bytes = static_cast<uint8_t*>(p);
  blk->sender = TosSender{arch, number};
  blk->inputCount = static_cast<uint8_t>(inputCount);
  blk->outputCount = static_cast<uint8_t>(outputCount);
  blk->inputs = reinterpret_cast<TosInputSlot*>(bytes + head);
  blk->outputs = reinterpret_cast<TosOutputSlot*>(bytes + head + inputCount * sizeof(TosInputSlot));
  blk->init = init;
  blk->process = process;
  blk->control = control;
  blk->enabled = 1;
  return blk;
}

int tosBaseBlockControl(TosBlock* blk, uint32_t message, TosArg arg1, TosArg) {
  bool enabled = blk->enabled != 0;
  switch (message) {
    case kTosMsgConstruct:
      return 1;
    case kTosMsgStartInputs:
      return enabled ? tosBaseBlockStartInputQueues(blk, static_cast<uint32_t>(arg1)) : 0;
    case kTosMsgStopInputs:
      return enabled ? tosBaseBlockStopInputQueues(blk) : 0;
    case kTosMsgEnable:
      blk->enabled = 1;
      // The saved function is restored only if the disabled one is in place, so enabling an
      // already enabled block keeps its current process function.
      if (blk->process == DisabledProcess) blk->process = blk->savedProcess;
      return tosBaseBlockStartInputQueues(blk, 0);
    case kTosMsgDisable:
      // Disabling twice must stop here: a second pass would save DisabledProcess as the function
      // to restore, and the block would never run again.
      if (!enabled) return 0;
      blk->enabled = 0;
      blk->savedProcess = blk->process;
      blk->process = DisabledProcess;
      return tosBaseBlockDisableInputQueues(blk);
    case kTosMsgDisableInputs:
      return enabled ? tosBaseBlockDisableInputQueues(blk) : 0;
    default:
      return 0;
  }
}

void tosBaseBlockDestruct(TosBlock* blk) {
  TosArchitecture* arch = blk->sender.arch;
  // The readers are disabled first so that their queues no longer hold elements for a block that
  // is about to vanish.
  tosBaseBlockDisableInputQueues(blk);
  uint32_t number = blk->sender.number;
  if (InBlockRange(arch, number) && arch->blocks[number - arch->firstBlock] == blk)
    arch->blocks[number - arch->firstBlock] = nullptr;
  arch->alloc->Free(blk);
}

namespace {
// Goes on after a failure, so one refusing queue does not keep the others from the message; the
// result is 0 if any refused.
int SendToInputs(TosBlock* blk, uint32_t message, uint32_t count) {
  int ok = 1;
  for (uint32_t i = 0; i < blk->inputCount; ++i) {
    TosInputSlot& s = blk->inputs[i];
    if (s.queue == nullptr) continue;
    if (qQueueControl(s.queue, message, s.reader, count) == 0) ok = 0;
  }
  return ok;
}
}  // namespace

int tosBaseBlockStartInputQueues(TosBlock* blk, uint32_t count) {
  // A non-zero count asks stopped inputs to resume that many elements back from the newest, as far
  // as their queues keep a history.
  return SendToInputs(blk, count != 0 ? kQMsgStartReaderJumpBack : kQMsgStartReader, count);
}
int tosBaseBlockStopInputQueues(TosBlock* blk) { return SendToInputs(blk, kQMsgStopReader, 0); }
int tosBaseBlockDisableInputQueues(TosBlock* blk) { return SendToInputs(blk, kQMsgDisableReader, 0); }

// Its address is how tosBaseBlockControl recognises a disabled block, so a block that merely has
// nothing to do should use tosBaseBlockIdleProcess instead.
int DisabledProcess(TosBlock*, void**, uint32_t) { return 0; }
int tosBaseBlockIdleProcess(TosBlock*, void**, uint32_t) { return 0; }

// ---- Queues ----

void* qEnQueueOne(TosQueue* q) {
  if (RefusesEnqueue(q)) return nullptr;
  TosElement* e = AllocElem(q);
  if (e == nullptr) return nullptr;
  Append(q, e);
  qUpdateReadPtrsAndIncNbrOfEnqueues(q, e);
  return ElementData(e);
}

// Copies `count` elements lying back to back in data, and either all of them are added or none. A
// count of 0 and a refusal both return 0.
int qEnQueue(TosQueue* q, const void* data, uint32_t count) {
  if (RefusesEnqueue(q) || count == 0) return 0;
  TosElement* first = nullptr;
  // The old tail is remembered because a failed batch is cut off right behind it.
  TosElement* before = q->newest;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    TosElement* e = AllocElem(q);
    if (e == nullptr) {
      // Take back what this call appended.
      while (first != nullptr) {
        // Saved first, since FreeElem reuses the link field for the spare or free list.
        TosElement* next = first->next;
        FreeElem(q, first);
        --q->count;
        first = next;
      }
      q->newest = before;
      if (before != nullptr)
        before->next = nullptr;
      else
        q->oldest = nullptr;
      return 0;
    }
    std::memcpy(ElementData(e), src + static_cast<size_t>(i) * q->elementSize, q->elementSize);
    Append(q, e);
    if (first == nullptr) first = e;
  }
  // Readers are moved once, after the batch is complete, and onto its first element so that they
  // see all of it.
  qUpdateReadPtrsAndIncNbrOfEnqueues(q, first);
  return 1;
}

void* qDeQueueOne(TosQueue* q, uint32_t reader) { return DeQueueOne(q, reader); }

int qDeQueue(TosQueue* q, uint32_t reader, void* destination, uint32_t count) {
  // All or nothing: too few elements leave the position unchanged. The check also guarantees that
  // DeQueueOne returns an element in each round of the loop.
  if (iqNbrElementsForReader(q, reader) < count) return 0;
  auto* dst = static_cast<uint8_t*>(destination);
  for (uint32_t i = 0; i < count; ++i)
    std::memcpy(dst + static_cast<size_t>(i) * q->elementSize, DeQueueOne(q, reader), q->elementSize);
  return 1;
}

int qCheckInputQueues(const TosInputSlot* slots, uint32_t count) { return CheckInputs(slots, count); }

int qCheckDeQueueOne(const TosInputSlot* slots, uint32_t count, void** inputs) {
  return CheckDeQueue(slots, count, inputs);
}

uint32_t qQueueNbrElements(const TosQueue* q) { return q->count; }

// Walks from the reader's next element to the newest, so the cost grows with the backlog. Readers
// that do not stand on an element count 0.
uint32_t iqNbrElementsForReader(const TosQueue* q, uint32_t reader) {
  if (q == nullptr || reader >= q->readerCount) return 0;
  const void* pos = q->readPos[reader];
  if (!IsElement(q, pos)) return 0;
  uint32_t n = 0;
  for (auto* e = static_cast<const TosElement*>(pos); e != nullptr; e = e->next) ++n;
  return n;
}

// Moves all live readers so that they will read the newest n elements, whether they were ahead of
// that point or behind it. If fewer than n are held it returns 0 and moves nobody.
int qQueueJumpBack(TosQueue* q, uint32_t n) {
  if (n == 0) return 1;
  if (n > q->count) return 0;
  TosElement* target = NthFromNewest(q, n);
  for (uint32_t r = 0; r < q->readerCount; ++r)
    if (IsLive(q, q->readPos[r])) q->readPos[r] = target;
  // Elements older than the new common position may have lost their last reader.
  FreeUnused(q);
  return 1;
}

int qQueueJumpBackOne(TosQueue* q, uint32_t reader, uint32_t n) {
  if (n == 0) return 1;
  if (n > q->count || reader >= q->readerCount) return 0;
  // A stopped or disabled reader stays as it is, yet the call still returns 1.
  if (IsLive(q, q->readPos[reader])) q->readPos[reader] = NthFromNewest(q, n);
  return 1;
}

TosQueue* qQueueConstruct(TosArchitecture* arch, uint32_t number, uint32_t readerCount) {
  if (readerCount > 255) return nullptr;
  // The positions trail the structure, so the size counts from readPos. At least one place is
  // reserved even without readers.
  size_t size = offsetof(TosQueue, readPos) + (readerCount > 0 ? readerCount : 1) * sizeof(void*);
  void* p = nullptr;
  if (arch->alloc->Calloc(1, size, &p)) {
    SetFatalMemory(arch, number);
    return nullptr;
  }
  auto* q = static_cast<TosQueue*>(p);
  q->sender = TosSender{arch, number};
  // The positions are zero from Calloc, so each reader begins as stopped until it is connected or
  // the queue is reset.
  q->readerCount = static_cast<uint8_t>(readerCount);
  q->live = kQLive;
  return q;
}

int qQueueInit(TosQueue* q) {
  // The queue's own size serves as the default, so a missing profile entry passes and one naming a
  // different size fails.
  if (_tosGetProfileU32(&q->sender, kQKeyElementSize, q->elementSize) != q->elementSize) return 0;
  qQueueReset(q);
  // Reader mode 0 starts the queue with its readers stopped, so reading begins only once they are
  // started by message.
  if (_tosGetProfileU32(&q->sender, kQKeyReaderMode, 1) == 0)
    for (uint32_t r = 0; r < q->readerCount; ++r) q->readPos[r] = nullptr;
  q->history = static_cast<uint16_t>(_tosGetProfileU32(&q->sender, kQKeyHistory, 0) & 0xFFu);
  return 1;
}

TosQueue* qQueueInitEx(TosQueue* q, uint16_t elementSize, uint8_t readerMode, uint16_t history) {
  // An elementSize of 0 is taken from the profile, just as a readerMode of 255 and a history of
  // 65535 are below. A history passed directly is used in full, not cut to 8 bits.
  qQueueReDimension(q, elementSize);
  qQueueReset(q);
  uint32_t mode = readerMode == 255 ? _tosGetProfileU32(&q->sender, kQKeyReaderMode, 1) : readerMode;
  if (mode == 0)
    for (uint32_t r = 0; r < q->readerCount; ++r) q->readPos[r] = nullptr;
  q->history = history == 65535
                   ? static_cast<uint16_t>(_tosGetProfileU32(&q->sender, kQKeyHistory, 0) & 0xFFu)
                   : history;
  return q;
}

void qQueueReDimension(TosQueue* q, uint16_t elementSize) {
  // Elements of the size asked for again stay as spares.
  const uint16_t size = elementSize != 0
                            ? elementSize
                            : static_cast<uint16_t>(_tosGetProfileU32(&q->sender, kQKeyElementSize, q->elementSize));
  if (size == q->elementSize) {
    SpareAllElements(q);
  } else {
    // Elements and spares of the old size must go before elementSize changes, since ReleaseElem
    // derives their allocator and free list from it.
    FreeAllElements(q);
  }
  // Nothing is left to read, so no position may keep pointing at an element.
  for (uint32_t r = 0; r < q->readerCount; ++r)
    if (IsElement(q, q->readPos[r])) q->readPos[r] = q;
  q->elementSize = size;
}

void qQueueReset(TosQueue* q) {
  SpareAllElements(q);
  bool someEnabled = false;
  for (uint32_t r = 0; r < q->readerCount; ++r) {
    // Disabled readers survive a reset, whereas stopped ones are set to waiting. With every reader
    // disabled, or none at all, the queue ends up not live.
    if (q->readPos[r] == kDisabled) continue;
    q->readPos[r] = q;
    someEnabled = true;
  }
  q->live = someEnabled ? kQLive : kQNotLive;
}

void qFreeUnusedElemements(TosQueue* q) { FreeUnused(q); }

// arg1 is the reader index for single-reader messages but the distance for
// kQMsgAllWaitingJumpBack. Returns 0 for an unknown message or reader.
int qQueueControl(TosQueue* q, uint32_t message, TosArg arg1, TosArg arg2) {
  uint32_t reader = static_cast<uint32_t>(arg1);
  bool hasReader = reader < q->readerCount;
  switch (message) {
    case kQMsgAllWaiting:
    case kQMsgAllWaitingAgain:
    case kQMsgAllWaitingJumpHistory:
    case kQMsgAllWaitingJumpBack:
      q->live = kQLive;
      // Unlike a reset, these messages also bring disabled readers back.
      for (uint32_t r = 0; r < q->readerCount; ++r) q->readPos[r] = q;
      // Fails with 0 if fewer elements are held than the history asks for, for example 3 with a
      // history of 4; the readers then stay waiting.
      if (message == kQMsgAllWaitingJumpHistory) return qQueueJumpBack(q, q->history);
      if (message == kQMsgAllWaitingJumpBack && q->history != 0)
        return qQueueJumpBack(q, static_cast<uint32_t>(arg1 & 0xFFFFu));
      return 1;
    case kQMsgStopAll:
      q->live = kQNotLive;
      for (uint32_t r = 0; r < q->readerCount; ++r)
        if (IsLive(q, q->readPos[r])) q->readPos[r] = nullptr;
      return 1;
    case kQMsgStartReader:
    case kQMsgEnableReader:
      if (!hasReader) return 0;
      q->live = kQLive;
      // A reader that is already live keeps its place, so starting it twice loses no unread
      // elements.
      if (!IsLive(q, q->readPos[reader])) q->readPos[reader] = q;
      return 1;
    case kQMsgStopReader:
      if (!hasReader) return 0;
      // This applies to a disabled reader too, which then counts as stopped.
      q->readPos[reader] = nullptr;
      UpdateLiveState(q);
      return 1;
    case kQMsgStartReaderJumpBack:
      if (!hasReader) return 0;
      q->live = kQLive;
      if (!IsLive(q, q->readPos[reader])) {
        // Waiting comes first because qQueueJumpBackOne moves only live readers. If too few
        // elements are held it returns 0 and the reader stays waiting for new data.
        q->readPos[reader] = q;
        if (q->history != 0) return qQueueJumpBackOne(q, reader, static_cast<uint32_t>(arg2 & 0xFFFFu));
      }
      return 1;
    case kQMsgDisableReader:
      if (!hasReader) return 0;
      q->readPos[reader] = kDisabled;
      UpdateLiveState(q);
      return 1;
    case kQMsgDisableAll:
      q->live = kQNotLive;
      for (uint32_t r = 0; r < q->readerCount; ++r) q->readPos[r] = kDisabled;
      return 1;
    case kTosMsgConstruct:
      return 1;
    case kTosMsgDestruct:
      // Frees the queue itself, so the caller's pointer must not be used after this message.
      DestructQueue(q);
      return 1;
    default:
      return 0;
  }
}

// The caller must pass a reader below readerCount, as the index is not checked here.
TosReaderState qReaderState(const TosQueue* q, uint32_t reader) {
  const void* pos = q->readPos[reader];
  if (pos == nullptr) return TosReaderState::kStopped;
  if (pos == kDisabled) return TosReaderState::kDisabled;
  if (pos == q) return TosReaderState::kWaiting;
  return TosReaderState::kElement;
}

}  // namespace orvex
