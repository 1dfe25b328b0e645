// Block dataflow runtime on which the front end and the back-end front end
// are built. A host owns one architecture: numbered processing blocks joined
// by numbered multi-reader queues, wired by three static lists, configured by
// per-sample-rate profile tables and steered by a control table (a state
// machine whose messages are forwarded to blocks and queues). The host writes
// elements into its output queues, runs the blocks, and reads results from
// its input queues, all on the caller's thread.
//
// Blocks and queues share one 8-bit number space: the host is block 0,
// blocks are numbered from 1, queues from the first queue of the writer list;
// 255 ends every static list.
//
// A queue has no capacity limit. Each reader has a read position: stopped
// (sees nothing; a stopped reader of a queue with history keeps the history
// for a jump back), disabled (ignored), waiting (has read everything) or the
// next element it will read. Elements are freed once every live reader has
// passed them; small ones are recycled through per-size free lists, and a
// queue keeps its freed large ones on its own spare list for as long as the
// queue holds fewer elements than the most it has held, a reset included
// (only a new element size or the queue's end frees them), so a steady
// state, and a next utterance after a reset, allocates nothing.
#ifndef ORVEX_FRONTEND_BLOCKS_TINYOS_H
#define ORVEX_FRONTEND_BLOCKS_TINYOS_H

#include <cstddef>
#include <cstdint>

#include "component/pools/fastallo.h"
#include "platform/allocator.h"

namespace orvex {

// A message argument: a number or a pointer.
using TosArg = uintptr_t;

constexpr uint8_t kTosHostNumber = 0;
constexpr uint8_t kTosListEnd = 255;

// Runtime error codes (the stored code is (sender number << 16) | code).
constexpr uint32_t kTosErrMemory = 2;
constexpr uint32_t kTosErrNoControlEntry = 5;

// Generic block messages.
constexpr uint32_t kTosMsgConstruct = 248;
constexpr uint32_t kTosMsgStartInputs = 249;
constexpr uint32_t kTosMsgStopInputs = 250;
constexpr uint32_t kTosMsgEnable = 251;
constexpr uint32_t kTosMsgDisable = 252;
constexpr uint32_t kTosMsgDisableInputs = 253;
constexpr uint32_t kTosMsgDestruct = 255;

// Queue messages (argument 1 names the reader where one is needed).
constexpr uint32_t kQMsgAllWaiting = 1;
constexpr uint32_t kQMsgAllWaitingJumpHistory = 2;
constexpr uint32_t kQMsgAllWaitingJumpBack = 3;
constexpr uint32_t kQMsgStopAll = 4;
constexpr uint32_t kQMsgStartReader = 5;
constexpr uint32_t kQMsgStopReader = 6;
constexpr uint32_t kQMsgStartReaderJumpBack = 7;
constexpr uint32_t kQMsgDisableReader = 8;
constexpr uint32_t kQMsgDisableAll = 9;
constexpr uint32_t kQMsgEnableReader = 10;
constexpr uint32_t kQMsgAllWaitingAgain = 11;

// Queue profile keys.
constexpr uint16_t kQKeyElementSize = 2;
constexpr uint16_t kQKeyReaderMode = 3;
constexpr uint16_t kQKeyHistory = 4;

// Queue live states.
constexpr uint8_t kQLive = 1;
constexpr uint8_t kQNotLive = 2;

// Control-table next-state values.
constexpr uint16_t kTosStayInState = 65535;
constexpr uint16_t kTosNextState = 65534;

// Elements below this data size come from the element allocator's free lists.
constexpr uint32_t kTosSmallElementBytes = 28;
constexpr uint16_t kTosElementChunkBytes = 1024;

struct TosArchitecture;
struct TosBlock;
struct TosQueue;

// What a block or queue passes wherever the runtime expects a sender: the
// first two fields of every block and queue record (the host makes its own,
// with number 0).
struct TosSender {
  TosArchitecture* arch;
  uint32_t number;
};

using TosInitFn = int (*)(TosBlock* block);
using TosProcessFn = int (*)(TosBlock* block, void** inputs, uint32_t count);
using TosControlFn = int (*)(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);

struct TosInputSlot {
  TosQueue* queue;
  uint16_t reader;
  uint16_t elementSize;
};

struct TosOutputSlot {
  TosQueue* queue;
  uint16_t elementSize;
};

// Common header of every block record. The block's own fields follow it in
// the same allocation (a block record is a struct whose first member is this
// header), then its input slots, then its output slots.
struct TosBlock {
  TosSender sender;
  uint8_t inputCount;
  uint8_t outputCount;
  TosInputSlot* inputs;
  TosOutputSlot* outputs;
  TosInitFn init;
  TosProcessFn process;
  TosControlFn control;
  uint8_t enabled;
  TosProcessFn savedProcess;
};

struct TosElement {
  TosElement* next;
  // element-size bytes of data follow
};

struct TosQueue {
  TosSender sender;
  uint16_t elementSize;
  uint16_t history;
  uint8_t live;
  uint8_t readerCount;
  // Freed elements kept for the next enqueues, linked through their link
  // word. There is always room for one; large elements (which would go back
  // to the component allocator) are kept while the list and the spares
  // together stay within `peak`.
  TosElement* spare;
  TosElement* oldest;
  TosElement* newest;
  uint32_t count;       // elements in the list
  uint32_t spareCount;  // elements on the spare list
  uint32_t peak;        // most elements the list has held since its elements were last freed
  void* readPos[1];    // readerCount entries
};

struct TosProfileEntry {
  uint8_t owner;
  uint8_t reserved;
  uint16_t key;
  uint32_t value;
};

struct TosPtrProfileEntry {
  uint8_t owner;
  uint8_t reserved;
  uint16_t key;
  const void* value;
};

// Control table. A message record lists its forwards as (target, message)
// pairs ending with message 0.
struct TosForward {
  uint8_t target;
  uint8_t message;
};

struct TosMessage {
  uint8_t id;
  uint8_t flags;       // non-zero: run the dataflow after every forward
  uint16_t nextState;  // kTosStayInState, kTosNextState or a state number
  uint8_t callbackId;  // 0: none
  const TosForward* forwards;
};

// One sender's accepted messages (null-terminated list); a sender list ends
// with an entry whose messages are null.
struct TosSenderEntry {
  uint8_t sender;
  const TosMessage* const* messages;
};

struct TosMachine {
  uint16_t stateCount;
  const TosSenderEntry* const* states;  // one sender list per state
};

struct TosControlTable {
  uint16_t machineCount;
  const TosMachine* machines;
};

struct TosHostFunctions {
  TosBlock* (*ConstructBlock)(TosArchitecture* arch, uint32_t number);
  uint32_t (*StateHandler)(TosArchitecture* arch, uint32_t newState);
  uint32_t (*InitArchitectureQueues)(TosArchitecture* arch, uint32_t inputs, uint32_t outputs);
  uint32_t (*RegisterInputQueue)(TosArchitecture* arch, TosQueue* queue, uint32_t reader);
  uint32_t (*RegisterOutputQueue)(TosArchitecture* arch, TosQueue* queue);
  void (*ErrorLog)(TosArchitecture* arch, uint32_t code);
  void (*WarningLog)(TosArchitecture* arch, uint32_t code);
};

using TosCreateControlTableFn = const TosControlTable* (*)(OOCAllocator* alloc);
using TosDestroyControlTableFn = void (*)(OOCAllocator* alloc, const TosControlTable* table);
using TosCallbackFn = uint32_t (*)(uint32_t callbackId, TosArchitecture* arch, uint32_t sender,
                                   uint32_t message, TosArg arg1, TosArg arg2);

struct TosDbgParam;

struct TosArchitecture {
  uint16_t blockCount;
  uint16_t firstBlock;
  TosBlock** blocks;
  uint16_t queueCount;
  uint16_t firstQueue;
  TosQueue** queues;
  TosHostFunctions host;
  const TosProfileEntry* u32Profile;
  uint8_t u32CachedOwner;
  uint32_t u32CachedPos;
  const TosPtrProfileEntry* ptrProfile;
  uint8_t ptrCachedOwner;
  uint32_t ptrCachedPos;
  const TosControlTable* control;
  uint16_t machine;
  uint16_t state;
  uint32_t errorCode;
  uint8_t errorRead;
  uint32_t warningCode;
  uint32_t enqueueCount;
  const uint8_t* blockList;
  const uint8_t* writerList;
  const uint8_t* readerList;
  void** processInputs;
  OOCAllocator* alloc;
  fastallo elementAlloc;
  void* scratch;
  uint32_t scratchSize;
  uint32_t scratchRequest;
  uint8_t scratchAvailable;
  uint8_t fatal;
  TosDestroyControlTableFn destroyControl;
  TosCallbackFn callback;
  TosDbgParam* dbgParams;
  void* hostObject;  // written by the host, read by its host functions
};

// ---- Architecture ----

// 0 on success, 1 on failure (everything built so far is released).
int tosInit(TosArchitecture* arch, OOCAllocator* alloc, const TosHostFunctions* host,
            const TosProfileEntry* u32Profile, const TosPtrProfileEntry* ptrProfile,
            const uint8_t* blockList, const uint8_t* writerList, const uint8_t* readerList,
            TosCreateControlTableFn createControl, TosDestroyControlTableFn destroyControl,
            TosCallbackFn callback, uint16_t machine, uint16_t initialState);
// 0, or 1 when a block or queue refused destruction.
int tosDestruct(TosArchitecture* arch);
// One pass (tosSingleRun) or passes until one enqueues nothing (tosRun), over
// the 0-terminated run list or, for null, every block in number order. 1 when
// the fatal flag is set.
int tosRun(TosArchitecture* arch, const uint8_t* runList);
int tosSingleRun(TosArchitecture* arch, const uint8_t* runList);
// 0 on success; 5 when the current state does not list the message for this
// sender; 1 when a forward failed or the fatal flag is set; else the state
// handler's or callback's code.
uint32_t _tosControl(const TosSender* sender, uint32_t message, TosArg arg1, TosArg arg2);
// Forwards one (target, message) pair: 1 handled, 0 failed.
int tosCallControlFunc(TosArchitecture* arch, TosForward pair, TosArg arg1, TosArg arg2);
TosBlock* tosGetBlockPtr(TosArchitecture* arch, uint32_t number);
TosQueue* tosGetQueuePtr(TosArchitecture* arch, uint32_t number);
// The stored error code, marked as read.
uint32_t tosGetErrorCode(TosArchitecture* const* arch);
// What a host reports for a failed runtime call: a resource error when the
// stored code is 2 (memory exhausted) or the fatal flag is set, an internal
// error otherwise. The stored code is marked as read.
Error tosHostError(TosArchitecture* arch);
uint32_t _tosErrorLog(const TosSender* sender, uint32_t code);
uint32_t _tosWarningLog(const TosSender* sender, uint32_t code);
uint32_t _tosGetProfileU32(const TosSender* sender, uint16_t key, uint32_t def);
const void* _tosGetProfilePtr(const TosSender* sender, uint16_t key, const void* def);
int tosResetAllQueues(TosArchitecture* arch);
void tosSetMaxSizeScratchMemBuffer(TosArchitecture* arch, uint32_t size);
int tosBorrowScratchMemBuffer(TosArchitecture* arch, void** buffer);
void tosReturnScratchMemBuffer(TosArchitecture* arch);
int tosSetDbgParam(TosArchitecture* arch, const char* name, const void* data, uint32_t size);
int tosGetDbgParam(TosArchitecture* arch, const char* name, const void** data, uint32_t* size);

// ---- Block side ----

// The zeroed, enabled block record of recordSize bytes (its header
// included) with its slots; null with error 2 logged and the fatal flag set
// on memory exhaustion.
TosBlock* tosBaseBlockConstruct(TosArchitecture* arch, uint32_t number, uint32_t inputCount,
                                uint32_t outputCount, TosProcessFn process, TosInitFn init,
                                TosControlFn control, uint32_t recordSize);
int tosBaseBlockControl(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
// Disables the block's readers, clears its slot and frees the record.
void tosBaseBlockDestruct(TosBlock* block);
int tosBaseBlockStartInputQueues(TosBlock* block, uint32_t count);
int tosBaseBlockStopInputQueues(TosBlock* block);
int tosBaseBlockDisableInputQueues(TosBlock* block);
int DisabledProcess(TosBlock* block, void** inputs, uint32_t count);
int tosBaseBlockIdleProcess(TosBlock* block, void** inputs, uint32_t count);

// ---- Queues ----

void* qEnQueueOne(TosQueue* queue);
int qEnQueue(TosQueue* queue, const void* data, uint32_t count);
void* qDeQueueOne(TosQueue* queue, uint32_t reader);
int qDeQueue(TosQueue* queue, uint32_t reader, void* destination, uint32_t count);
int qCheckInputQueues(const TosInputSlot* slots, uint32_t count);
int qCheckDeQueueOne(const TosInputSlot* slots, uint32_t count, void** inputs);
uint32_t qQueueNbrElements(const TosQueue* queue);
uint32_t iqNbrElementsForReader(const TosQueue* queue, uint32_t reader);
int qQueueJumpBack(TosQueue* queue, uint32_t n);
int qQueueJumpBackOne(TosQueue* queue, uint32_t reader, uint32_t n);
TosQueue* qQueueConstruct(TosArchitecture* arch, uint32_t number, uint32_t readerCount);
int qQueueInit(TosQueue* queue);
TosQueue* qQueueInitEx(TosQueue* queue, uint16_t elementSize, uint8_t readerMode, uint16_t history);
void qQueueReDimension(TosQueue* queue, uint16_t elementSize);
void qQueueReset(TosQueue* queue);
void qFreeUnusedElemements(TosQueue* queue);
int qQueueControl(TosQueue* queue, uint32_t message, TosArg arg1, TosArg arg2);

// Read-position kinds, for hosts and tests that inspect a queue.
enum class TosReaderState { kStopped, kDisabled, kWaiting, kElement };
TosReaderState qReaderState(const TosQueue* queue, uint32_t reader);

}  // namespace orvex

#endif
