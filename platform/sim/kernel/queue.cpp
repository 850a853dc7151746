// Queues, and the semaphores and mutexes built on them (items of size 0 whose
// count is the semaphore's value), with FreeRTOS's wait-and-recheck loop: a task
// woken by a change tries again, so a time-out is counted from the first call.
#include <cstring>
#include <new>

#include "platform/sim/kernel/kernel.h"
#include "queue.h"
#include "semphr.h"

// Implements queues, counting semaphores and mutexes over one structure kept in the caller's
// static storage: a ring buffer of fixed-size items, or for item size 0 just a count that is the
// semaphore's value. Sending and receiving share one loop: try the transfer, fail at once on a
// zero wait, otherwise start the time-out once, recheck it, and block on a priority-ordered list
// before trying again. A transfer that succeeds wakes the most urgent task on the opposite list.
// For mutexes, taking records the holder for priority inheritance and giving drops any inherited
// priority. The interrupt forms never block and report a needed switch through the caller's flag.
struct QueueDefinition {
  uint8_t* storage = nullptr;
  UBaseType_t length = 0;
  UBaseType_t item_size = 0;
  // Items stored; for a semaphore its value, for a mutex 1 when free and 0 when held.
  UBaseType_t count = 0;
  UBaseType_t read = 0;   // index of the front item
  UBaseType_t write = 0;  // index after the back item
  uint8_t type = queueQUEUE_TYPE_BASE;
  Tcb* holder = nullptr;  // mutexes
  // Nesting depth of the recursive take and give calls; 0 once the mutex is given back.
  UBaseType_t recursion = 0;
  // Tasks blocked because the queue was full.
  kernel::List senders;
  // Tasks blocked because the queue was empty, including those waiting to take a mutex.
  kernel::List receivers;
};

// The definition is built in place in the caller's StaticQueue_t, so it must fit there.
static_assert(sizeof(QueueDefinition) <= sizeof(StaticQueue_t), "StaticQueue_t too small");

namespace {

using namespace kernel;

bool is_mutex(const QueueDefinition* q) {
  return q->type == queueQUEUE_TYPE_MUTEX || q->type == queueQUEUE_TYPE_RECURSIVE_MUTEX;
}

// Returns true when giving back a mutex dropped the holder's inherited priority.
bool copy_in(QueueDefinition* q, const void* item, BaseType_t position) {
  bool yield_required = false;
  // Zero-size items (semaphores, mutexes) move only the count; no storage is touched.
  if (q->item_size == 0) {
    if (is_mutex(q)) {
      yield_required = priority_disinherit(q->holder);
      q->holder = nullptr;
    }
    ++q->count;
    return yield_required;
  }
  // Overwrite on a full queue (length 1 is asserted by the callers) replaces the front item in
  // place, so count stays at 1 and there is nothing to wake for.
  if (position == queueOVERWRITE && q->count == q->length) {
    std::memcpy(q->storage + q->read * q->item_size, item, q->item_size);
    return false;
  }
  if (position == queueSEND_TO_FRONT) {
    // Steps the front back one slot with wrap-around: length 4, read 0 gives read 3.
    q->read = (q->read + q->length - 1) % q->length;
    std::memcpy(q->storage + q->read * q->item_size, item, q->item_size);
  } else {
    std::memcpy(q->storage + q->write * q->item_size, item, q->item_size);
    q->write = (q->write + 1) % q->length;
  }
  ++q->count;
  return false;
}

void copy_out(QueueDefinition* q, void* buffer, bool peek) {
  // A peek copies the front item but leaves read and count untouched.
  if (q->item_size != 0) std::memcpy(buffer, q->storage + q->read * q->item_size, q->item_size);
  if (peek) return;
  if (q->item_size != 0) q->read = (q->read + 1) % q->length;
  --q->count;
  // Taking a mutex makes the calling task its holder for inheritance.
  if (is_mutex(q)) {
    q->holder = current();
    mutex_taken(q->holder);
  }
}

BaseType_t receive(QueueDefinition* q, void* buffer, TickType_t ticks, bool peek) {
  configASSERT(q != nullptr);
  configASSERT(!(buffer == nullptr && q->item_size != 0));
  configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && ticks != 0));
  api_entry();
  TimeOut_t timeout;
  bool entered = false;
  bool inherited = false;
  for (;;) {
    // A take frees a slot and so wakes a sender; a peek frees none and passes the wake on to
    // another receiver.
    if (q->count > 0) {
      copy_out(q, buffer, peek);
      // A peek leaves the item for the next receiver.
      if (wake_first(peek ? q->receivers : q->senders)) yield();
      return pdPASS;
    }
    if (ticks == 0) return errQUEUE_EMPTY;
    if (!entered) {
      vTaskSetTimeOutState(&timeout);
      entered = true;
    }
    // xTaskCheckForTimeOut also lowers ticks to what is left, so each wait_on blocks only for the
    // remainder.
    if (xTaskCheckForTimeOut(&timeout, &ticks) != pdFALSE) {
      // On time-out the holder's inherited priority falls back to that of the most urgent receiver
      // still waiting.
      if (inherited) priority_disinherit_after_timeout(q->holder, highest_waiting_priority(q->receivers));
      return errQUEUE_EMPTY;
    }
    // The holder is boosted before this task blocks, so a lower-priority holder cannot keep it
    // waiting behind middle-priority tasks.
    if (is_mutex(q) && priority_inherit(q->holder)) inherited = true;
    wait_on(q->receivers, ticks);
  }
}

}  // namespace

QueueHandle_t xQueueGenericCreateStatic(UBaseType_t uxQueueLength, UBaseType_t uxItemSize,
                                        uint8_t* pucQueueStorage, StaticQueue_t* pxStaticQueue,
                                        uint8_t ucQueueType) {
  configASSERT(pxStaticQueue != nullptr && uxQueueLength > 0);
  // Storage is given exactly when items have a size.
  configASSERT((pucQueueStorage == nullptr) == (uxItemSize == 0));
  api_entry();
  auto* q = new (pxStaticQueue) QueueDefinition;
  q->storage = pucQueueStorage;
  q->length = uxQueueLength;
  q->item_size = uxItemSize;
  q->type = ucQueueType;
  return q;
}

QueueHandle_t xQueueCreateMutexStatic(uint8_t ucQueueType, StaticQueue_t* pxStaticQueue) {
  QueueHandle_t q = xQueueGenericCreateStatic(1, 0, nullptr, pxStaticQueue, ucQueueType);
  // Count 1 in a length-1 queue means available; the first take drops it to 0.
  q->count = 1;  // created free
  return q;
}

QueueHandle_t xQueueCreateCountingSemaphoreStatic(UBaseType_t uxMaxCount, UBaseType_t uxInitialCount,
                                                  StaticQueue_t* pxStaticQueue) {
  configASSERT(uxMaxCount != 0 && uxInitialCount <= uxMaxCount);
  QueueHandle_t q = xQueueGenericCreateStatic(uxMaxCount, 0, nullptr, pxStaticQueue,
                                              queueQUEUE_TYPE_COUNTING_SEMAPHORE);
  // Length is the maximum count, so gives stop at uxMaxCount.
  q->count = uxInitialCount;
  return q;
}

void vQueueDelete(QueueHandle_t xQueue) { configASSERT(xQueue != nullptr); }

BaseType_t xQueueGenericReset(QueueHandle_t xQueue, BaseType_t xNewQueue) {
  configASSERT(xQueue != nullptr);
  // Emptying makes room, so one blocked sender is woken; a new queue instead starts with empty
  // wait lists.
  xQueue->count = xQueue->read = xQueue->write = 0;
  if (xNewQueue != pdFALSE) {
    xQueue->senders.init();
    xQueue->receivers.init();
  } else if (wake_first(xQueue->senders)) {
    yield();
  }
  return pdPASS;
}

BaseType_t xQueueGenericSend(QueueHandle_t xQueue, const void* pvItemToQueue, TickType_t xTicksToWait,
                             BaseType_t xCopyPosition) {
  QueueDefinition* q = xQueue;
  configASSERT(q != nullptr);
  configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
  // Overwrite only makes sense on a single-slot queue.
  configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
  configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
  api_entry();
  // A free mutex given again is a full queue; a held one given by another task fails
  // the scheduler's assertion (in copy_in), as in FreeRTOS.
  TimeOut_t timeout;
  bool entered = false;
  for (;;) {
    // Overwrite goes through even when full, since copy_in replaces the item in place.
    if (q->count < q->length || xCopyPosition == queueOVERWRITE) {
      bool yield_required = copy_in(q, pvItemToQueue, xCopyPosition);
      // A new item lets the most urgent receiver run.
      if (wake_first(q->receivers)) yield_required = true;
      if (yield_required) yield();
      return pdPASS;
    }
    if (xTicksToWait == 0) return errQUEUE_FULL;
    if (!entered) {
      vTaskSetTimeOutState(&timeout);
      entered = true;
    }
    // The remaining wait has elapsed: give up without sending.
    if (xTaskCheckForTimeOut(&timeout, &xTicksToWait) != pdFALSE) return errQUEUE_FULL;
    wait_on(q->senders, xTicksToWait);
  }
}

BaseType_t xQueueReceive(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
  return receive(xQueue, pvBuffer, xTicksToWait, false);
}

BaseType_t xQueuePeek(QueueHandle_t xQueue, void* pvBuffer, TickType_t xTicksToWait) {
  return receive(xQueue, pvBuffer, xTicksToWait, true);
}

BaseType_t xQueueSemaphoreTake(QueueHandle_t xQueue, TickType_t xTicksToWait) {
  configASSERT(xQueue != nullptr && xQueue->item_size == 0);
  return receive(xQueue, nullptr, xTicksToWait, false);
}

BaseType_t xQueueGenericSendFromISR(QueueHandle_t xQueue, const void* pvItemToQueue,
                                    BaseType_t* pxHigherPriorityTaskWoken, BaseType_t xCopyPosition) {
  QueueDefinition* q = xQueue;
  configASSERT(q != nullptr);
  configASSERT(!(pvItemToQueue == nullptr && q->item_size != 0));
  configASSERT(!(xCopyPosition == queueOVERWRITE && q->length != 1));
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  // Never blocks: a full queue fails at once.
  if (q->count >= q->length && xCopyPosition != queueOVERWRITE) return errQUEUE_FULL;
  copy_in(q, pvItemToQueue, xCopyPosition);
  // The flag is only ever set to pdTRUE here, never cleared, so one flag can gather several calls.
  if (wake_first(q->receivers) && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
  return pdPASS;
}

BaseType_t xQueueGiveFromISR(QueueHandle_t xQueue, BaseType_t* pxHigherPriorityTaskWoken) {
  configASSERT(xQueue != nullptr && xQueue->item_size == 0);
  // A held mutex cannot be given from an interrupt.
  configASSERT(!(is_mutex(xQueue) && xQueue->holder != nullptr));
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  if (xQueue->count >= xQueue->length) return errQUEUE_FULL;
  // Raises the count directly; a held mutex is excluded above, so there is no holder to clear.
  ++xQueue->count;
  if (wake_first(xQueue->receivers) && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
  return pdPASS;
}

BaseType_t xQueueReceiveFromISR(QueueHandle_t xQueue, void* pvBuffer,
                                BaseType_t* pxHigherPriorityTaskWoken) {
  configASSERT(xQueue != nullptr);
  configASSERT(!(pvBuffer == nullptr && xQueue->item_size != 0));
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  if (xQueue->count == 0) return pdFAIL;
  copy_out(xQueue, pvBuffer, false);
  // The freed slot lets one blocked sender proceed.
  if (wake_first(xQueue->senders) && pxHigherPriorityTaskWoken != nullptr) *pxHigherPriorityTaskWoken = pdTRUE;
  return pdPASS;
}

BaseType_t xQueuePeekFromISR(QueueHandle_t xQueue, void* pvBuffer) {
  // Only item queues can be peeked here; semaphores have nothing to copy.
  configASSERT(xQueue != nullptr && xQueue->item_size != 0);
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  if (xQueue->count == 0) return pdFAIL;
  copy_out(xQueue, pvBuffer, true);
  return pdPASS;
}

UBaseType_t uxQueueMessagesWaiting(QueueHandle_t xQueue) {
  configASSERT(xQueue != nullptr);
  return xQueue->count;
}

UBaseType_t uxQueueMessagesWaitingFromISR(QueueHandle_t xQueue) { return uxQueueMessagesWaiting(xQueue); }

UBaseType_t uxQueueSpacesAvailable(QueueHandle_t xQueue) {
  configASSERT(xQueue != nullptr);
  // Example: length 5 holding 3 items gives 2.
  return xQueue->length - xQueue->count;
}

BaseType_t xQueueIsQueueEmptyFromISR(QueueHandle_t xQueue) {
  configASSERT(xQueue != nullptr);
  return xQueue->count == 0 ? pdTRUE : pdFALSE;
}

BaseType_t xQueueIsQueueFullFromISR(QueueHandle_t xQueue) {
  configASSERT(xQueue != nullptr);
  return xQueue->count == xQueue->length ? pdTRUE : pdFALSE;
}

uint8_t ucQueueGetQueueType(QueueHandle_t xQueue) { return xQueue->type; }

TaskHandle_t xQueueGetMutexHolder(QueueHandle_t xSemaphore) {
  configASSERT(xSemaphore != nullptr);
  // Non-mutex queues report no holder.
  return is_mutex(xSemaphore) ? xSemaphore->holder : nullptr;
}

TaskHandle_t xQueueGetMutexHolderFromISR(QueueHandle_t xSemaphore) { return xQueueGetMutexHolder(xSemaphore); }

BaseType_t xQueueTakeMutexRecursive(QueueHandle_t xMutex, TickType_t xTicksToWait) {
  configASSERT(xMutex != nullptr);
  // A take by the current holder just deepens the nesting without touching the count.
  if (xMutex->holder != nullptr && xMutex->holder == current()) {
    ++xMutex->recursion;
    return pdPASS;
  }
  BaseType_t result = xQueueSemaphoreTake(xMutex, xTicksToWait);
  // The first successful take starts the nesting at 1.
  if (result == pdPASS) ++xMutex->recursion;
  return result;
}

BaseType_t xQueueGiveMutexRecursive(QueueHandle_t xMutex) {
  configASSERT(xMutex != nullptr);
  // Only the holder may give; others get pdFAIL.
  if (xMutex->holder == nullptr || xMutex->holder != current()) return pdFAIL;
  // The outermost give returns the mutex; a held mutex has count 0 in a length-1 queue, so this
  // send always finds room and a zero wait never blocks.
  if (--xMutex->recursion == 0) xQueueGenericSend(xMutex, nullptr, 0, queueSEND_TO_BACK);
  return pdPASS;
}
