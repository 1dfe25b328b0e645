#include "recognizer/task.h"

#include "component/rec_timer.h"

namespace orvex {

namespace {

// Free records are added this many at a time; both queues start and grow by it.
constexpr uint32_t kQueueStep = 5;

}  // namespace

// ---- SequentialMessageQueue ------------------------------------------------

Error SequentialMessageQueue::Create(OOCAllocator& mem, OOCAllocator& own, SequentialMessageQueue** out) {
  return OOC_CreateObject(mem, out, [](SequentialMessageQueue* q) { return q->Init(); }, &mem, &own);
}

Error SequentialMessageQueue::Init() {
  VX_TRY(PtrQueue::Create(*m_pAlloc, *m_pAlloc, kQueueStep, kQueueStep, &m_pFree));
  return PtrQueue::Create(*m_pAlloc, *m_pAlloc, kQueueStep, kQueueStep, &m_pPending);
}

SequentialMessageQueue::~SequentialMessageQueue() {
  for (PtrQueue* q : {m_pFree, m_pPending}) {
    if (q == nullptr) continue;
    while (!q->IsEmpty()) m_pAlloc->Free(q->Dequeue());
    PtrQueue::Delete(q);
  }
}

Error SequentialMessageQueue::Enqueue(const TaskMessage& message) {
  if (m_pFree->IsEmpty()) {
    for (uint32_t i = 0; i < kQueueStep; ++i) {
      TaskMessage* rec = nullptr;
      VX_TRY(m_pAlloc->MallocArray(1, &rec));
      Error e = m_pFree->Enqueue(rec);
      if (e) {
        m_pAlloc->Free(rec);
        return e;
      }
      ++m_records;
    }
  }
  TaskMessage* rec = static_cast<TaskMessage*>(m_pFree->Dequeue());
  *rec = message;
  Error e = m_pPending->Enqueue(rec);
  // The record goes back where it came from; that slot is still there.
  if (e) (void)m_pFree->Enqueue(rec);
  return e;
}

bool SequentialMessageQueue::Holds(uint32_t kind) const {
  for (uint32_t i = 0; i < m_pPending->Count(); ++i)
    if (static_cast<const TaskMessage*>(m_pPending->At(i))->kind == kind) return true;
  return false;
}

Error SequentialMessageQueue::Dequeue(TaskMessage* message) {
  TaskMessage* rec = static_cast<TaskMessage*>(m_pPending->Dequeue());
  if (rec == nullptr) return err_GenerateErrorInternal();
  *message = *rec;
  // The free queue grows while records come back during warm-up; should
  // that growth fail, the record is freed instead of lost.
  Error e = m_pFree->Enqueue(rec);
  if (e) {
    m_pAlloc->Free(rec);
    --m_records;
  }
  return kOk;
}

// ---- Task ------------------------------------------------------------------

Task::Task(OOCAllocator* mem, SequentialMessageQueue* incoming, SequentialMessageQueue* outgoing, uint32_t passKind)
    : RefCounted(mem), m_pOutgoing(outgoing), m_pIncoming(incoming), m_passKind(passKind) {
  m_pIncoming->IncRef();
  m_pOutgoing->IncRef();
}

Task::~Task() {
  m_pIncoming->DecRef();
  m_pOutgoing->DecRef();
}

Error Task::DoStart() {
  m_currentFrame = 0;
  m_running = true;
  m_finished = false;
  m_aborted = false;
  return kOk;
}

Error Task::DoStop() {
  m_priority = 1;
  m_running = false;
  return kOk;
}

Error Task::SendMessage(uint32_t kind, uintptr_t value) {
  return m_pOutgoing->Enqueue(TaskMessage{kind, value, m_currentFrame, this});
}

Error Task::Process() {
  if (m_pTimer != nullptr) VX_TRY(m_pTimer->PassEnter(m_pathIdx, m_passKind));
  if (!m_running) {
    Error e = DoStart();
    if (e) {
      // A task that could not start runs nothing that an abort would have to
      // stop: an abort waiting for it ends it here, as an aborted task that
      // is not running, so that the utterance can still be broken off.
      if (!m_pIncoming->Holds(kMsgAbort)) return e;
      while (!m_pIncoming->IsEmpty()) {
        TaskMessage msg;
        VX_TRY(m_pIncoming->Dequeue(&msg));
      }
      m_finished = m_aborted = true;
      VX_TRY(Task::DoStop());
      return m_pTimer != nullptr ? m_pTimer->PassLeave(m_pathIdx, m_passKind) : kOk;
    }
  }
  while (!m_pIncoming->IsEmpty()) {
    TaskMessage msg;
    VX_TRY(m_pIncoming->Dequeue(&msg));
    VX_TRY(DoProcessIncomingMessage(msg));
  }
  if (!m_aborted) VX_TRY(DoProcess());
  if (m_finished) {
    VX_TRY(DoStop());
    if (!m_aborted) VX_TRY(DoPrepareAndSendTaskOutput());
  }
  if (m_pTimer != nullptr) return m_pTimer->PassLeave(m_pathIdx, m_passKind);
  return kOk;
}

// ---- SequentialScheduler ---------------------------------------------------

Error SequentialScheduler::Create(OOCAllocator& mem, OOCAllocator& own, SequentialScheduler** out) {
  return OOC_CreateObject(mem, out, [&own](SequentialScheduler* s) { return s->Init(own); });
}

Error SequentialScheduler::Init(OOCAllocator& own) {
  VX_TRY(PtrList::Create(own, own, kQueueStep, kQueueStep, &m_pActive));
  return PtrList::Create(own, own, kQueueStep, kQueueStep, &m_pStep);
}

SequentialScheduler::~SequentialScheduler() {
  if (m_pActive != nullptr) {
    for (uint32_t i = 0; i < m_pActive->Length(); ++i) static_cast<ITask*>(m_pActive->Get(i))->DecRef();
  }
  PtrList::Delete(m_pActive);
  PtrList::Delete(m_pStep);
}

Error SequentialScheduler::SubmitTask(ITask* task) {
  // Room in the step list for every active task, made before the task joins.
  uint32_t need = m_pActive->Length() + 1;
  if (m_pStep->Capacity() < need) {
    while (m_pStep->Length() < need) {
      Error e = m_pStep->Append(nullptr);
      if (e) {
        m_pStep->Clear();
        return e;
      }
    }
    m_pStep->Clear();
  }
  VX_TRY(m_pActive->Append(task));
  task->IncRef();
  return kOk;
}

bool SequentialScheduler::RemoveTask(ITask* task) {
  if (!m_pActive->RemoveItem(task)) return false;
  task->DecRef();
  return true;
}

Error SequentialScheduler::SendMessageToActiveTasks(uint32_t kind, uintptr_t value, uint32_t frame) {
  const TaskMessage msg{kind, value, frame, nullptr};
  for (uint32_t i = 0; i < m_pActive->Length(); ++i) {
    VX_TRY(static_cast<ITask*>(m_pActive->Get(i))->ReceiveMessage(msg));
  }
  return kOk;
}

Error SequentialScheduler::ResetScheduler() {
  // Each task leaves the list as its reference is dropped, so a failing
  // step never leaves a released task behind.
  while (m_pActive->Length() != 0) {
    ITask* task = static_cast<ITask*>(m_pActive->Get(0));
    VX_TRY(task->Process());
    VX_TRY(m_pActive->Remove(0));
    task->DecRef();
  }
  return kOk;
}

Error SequentialScheduler::ProcessTasks() {
  uint32_t top = 0;
  for (uint32_t i = 0; i < m_pActive->Length(); ++i) {
    uint32_t p = static_cast<ITask*>(m_pActive->Get(i))->GetPriority();
    if (p > top) top = p;
  }
  // A stopped task's priority is reset, so the tasks to remove are those run
  // in this step that report finished, whatever their priority is now.
  m_pStep->Clear();
  for (uint32_t i = 0; i < m_pActive->Length(); ++i) {
    ITask* task = static_cast<ITask*>(m_pActive->Get(i));
    if (task->GetPriority() != top) continue;
    Error e = task->Process();
    // A task submitted during the step may find the step list full.
    if (!e) e = m_pStep->Append(task);
    if (e) {
      m_pStep->Clear();
      return e;
    }
  }
  for (uint32_t i = 0; i < m_pStep->Length(); ++i) {
    ITask* task = static_cast<ITask*>(m_pStep->Get(i));
    if (task->IsFinished() && m_pActive->RemoveItem(task)) task->DecRef();
  }
  m_pStep->Clear();
  return kOk;
}

}  // namespace orvex
