// Recognition passes run as tasks. This file holds the message record that
// tasks and the recognition controller exchange, the message queue that
// carries them, the task interface with the fixed processing cycle of the
// Task base class, and the scheduler that runs the active tasks one step per
// frame on the caller's thread.
#ifndef ORVEX_RECOGNIZER_TASK_H
#define ORVEX_RECOGNIZER_TASK_H

#include <cstdint>

#include "platform/containers/ptr_containers.h"
#include "platform/object.h"

namespace orvex {

class ITask;
class RecTimer;

// Kinds of the messages that tasks receive.
enum TaskMessageKind : uint32_t {
  kMsgAbort = 1,                // stop now, produce no output
  kMsgFinish = 2,               // stop now and produce the output
  kMsgTrailingSilenceStop = 4,  // the pass may end when its decoder reports trailing silence
  kMsgTrailingSilence = 8,      // value: trailing silence measured by the front end, in ms
  // Kinds that tasks send to the recognition controller.
  kMsgAudioChainEvent = 0x20,   // value 2: measured silence reached the limit; 4: the decoder reported it
  kMsgStartingBackwards = 0x40, // the sender began decoding backwards
  kMsgResultBuilder = 0x80,     // value: the sender's decoder; the pass needs a second pass
  kMsgContext = 0x100,          // value: the second-pass context built by the sender
  kMsgResult = 0x200,           // value: the pass's result, or none
};

// Frame index of a message that the controller broadcasts.
constexpr uint32_t kMsgFrameNone = 0xFFFFFFFFu;

// Pass kinds, as the timer and the controller tell passes apart.
enum TaskPassKind : uint32_t {
  kPassExtraEvent = 0,
  kPassFirst = 1,  // also second-pass context building
  kPassSecondDecoding = 2,
  kPassAdaptation = 3,
};

// One message, copied by value into and out of queues. The value is a
// number or, for the builder, context and result kinds, an object pointer.
struct TaskMessage {
  uint32_t kind;
  uintptr_t value;
  uint32_t frame;  // broadcasts: the recognizer's frame index; from a task: its current frame
  ITask* sender;   // null for broadcasts
};

// A queue of messages whose records are recycled: records come from a free
// list that grows five at a time and never shrinks, so steady-state messaging
// allocates nothing.
class SequentialMessageQueue : public RefCounted {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, SequentialMessageQueue** out);
  SequentialMessageQueue(OOCAllocator* mem, OOCAllocator* own) : RefCounted(mem), m_pAlloc(own) {}
  ~SequentialMessageQueue() override;

  // A failed allocation is returned and the message is lost.
  [[nodiscard]] Error Enqueue(const TaskMessage& message);
  // Takes the oldest message out; callers test IsEmpty first (an empty queue
  // leaves *message untouched and returns an internal error).
  [[nodiscard]] Error Dequeue(TaskMessage* message);
  bool IsEmpty() const { return m_pPending->IsEmpty(); }
  // Whether a message of the kind is waiting.
  bool Holds(uint32_t kind) const;
  uint32_t DecRef() { return DecRefCount(); }
  uint32_t IncRef() { return IncRefCount(); }

  // Records allocated so far (pending and free).
  uint32_t RecordCount() const { return m_records; }

 private:
  Error Init();

  OOCAllocator* m_pAlloc;
  PtrQueue* m_pFree = nullptr;
  PtrQueue* m_pPending = nullptr;
  uint32_t m_records = 0;
};

class ITask {
 public:
  // One processing step.
  [[nodiscard]] virtual Error Process() = 0;
  virtual bool IsFinished() = 0;
  virtual bool IsRunning() = 0;
  virtual uint32_t GetPriority() = 0;
  virtual void SetPriority(uint32_t priority) = 0;
  // Queues a message that the next step handles before doing any work.
  [[nodiscard]] virtual Error ReceiveMessage(const TaskMessage& message) = 0;
  virtual uint32_t DecRef() = 0;
  virtual uint32_t IncRef() = 0;
  // The object the task runs (its decoder, or the controller's builder).
  virtual void* BorrowRunningInterface() = 0;
  virtual void SetPathIdx(uint32_t pathIndex) = 0;
  virtual uint32_t GetPathIdx() = 0;
  virtual void SetIRecTimer(RecTimer* timer) = 0;

 protected:
  ~ITask() = default;
};

// The processing cycle common to all tasks. Subclasses supply the hooks.
class Task : public RefCounted, public ITask {
 public:
  Task(OOCAllocator* mem, SequentialMessageQueue* incoming, SequentialMessageQueue* outgoing, uint32_t passKind);
  ~Task() override;

  Error Process() override;
  bool IsFinished() override { return m_finished; }
  bool IsRunning() override { return m_running; }
  uint32_t GetPriority() override { return m_priority; }
  void SetPriority(uint32_t priority) override { m_priority = priority; }
  Error ReceiveMessage(const TaskMessage& message) override { return m_pIncoming->Enqueue(message); }
  uint32_t DecRef() override { return DecRefCount(); }
  uint32_t IncRef() override { return IncRefCount(); }
  void SetPathIdx(uint32_t pathIndex) override { m_pathIdx = pathIndex; }
  uint32_t GetPathIdx() override { return m_pathIdx; }
  void SetIRecTimer(RecTimer* timer) override { m_pTimer = timer; }

  uint32_t CurrentFrame() const { return m_currentFrame; }
  uint32_t PassKind() const { return m_passKind; }
  bool IsAborted() const { return m_aborted; }

 protected:
  virtual Error DoStart();
  virtual Error DoProcessIncomingMessage(const TaskMessage& message) = 0;
  virtual Error DoStop();
  virtual Error DoPrepareAndSendTaskOutput() = 0;
  virtual Error DoProcess() = 0;

  // Sends (kind, value, current frame, this task) to the controller.
  Error SendMessage(uint32_t kind, uintptr_t value);

  SequentialMessageQueue* m_pOutgoing;
  SequentialMessageQueue* m_pIncoming;
  uint32_t m_currentFrame = 0;
  uint32_t m_priority = 1;
  bool m_finished = false;
  bool m_aborted = false;
  bool m_running = false;
  uint32_t m_pathIdx = 0;
  uint32_t m_passKind;
  RecTimer* m_pTimer = nullptr;
};

// Runs the active tasks on the caller's thread. Each step runs the tasks of
// the highest priority present; the scheduler holds one reference on each
// active task.
class SequentialScheduler : public Object {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, SequentialScheduler** out);
  SequentialScheduler() = default;
  ~SequentialScheduler() override;

  [[nodiscard]] Error SubmitTask(ITask* task);
  [[nodiscard]] Error ProcessTasks();
  // Gives every active task one more step, then releases it; the first
  // error is returned and leaves that task and the ones after it active.
  [[nodiscard]] Error ResetScheduler();
  uint32_t GetNbrActiveTasks() const { return m_pActive->Length(); }
  // Removes an active task; false when it is not active.
  bool RemoveTask(ITask* task);
  [[nodiscard]] Error SendMessageToActiveTasks(uint32_t kind, uintptr_t value, uint32_t frame);
  ITask* ActiveTask(uint32_t index) const { return static_cast<ITask*>(m_pActive->Get(index)); }

 private:
  Error Init(OOCAllocator& own);

  PtrList* m_pActive = nullptr;
  // The tasks processed in the running step; as large as the active list so
  // that a step never allocates.
  PtrList* m_pStep = nullptr;
};

}  // namespace orvex

#endif
