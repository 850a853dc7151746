// Tasks and the scheduler: ready lists per priority with round-robin among equals,
// delays and time-outs on a 64-bit tick, notifications, scheduler suspension.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/sim/kernel/kernel.h"
#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_fiber.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_trace.h"
#include "task.h"
#include "timers.h"

// The static buffer handed to xTaskCreateStatic is reused as the Tcb by placement new, so it must
// be at least as large as the Tcb.
static_assert(sizeof(Tcb) <= sizeof(StaticTask_t), "StaticTask_t too small");

namespace kernel {
namespace {

// Per-index notification state: kWaiting marks a task blocked in a notify wait, so only then does
// a notify wake it; kReceived marks a pending notification that a later wait consumes without
// blocking.
enum NotifyState : uint8_t { kNotWaiting = 0, kWaiting = 1, kReceived = 2 };

// One ready list per priority. g_ready_bits keeps bit p set exactly while g_ready[p] is non-empty,
// which lets top_ready_priority find the highest ready priority without scanning the lists.
List g_ready[configMAX_PRIORITIES];
uint32_t g_ready_bits = 0;
// Sorted by absolute 64-bit wake tick, so the head is always the next task due. xTaskIncrementTick
// and vTaskStepTick rely on that order.
List g_delayed;          // by wake tick
List g_waiting_forever;  // blocked without time-out
List g_suspended;
// Linked through event_item, not state_item. The task's state_item stays in its delayed, waiting
// or suspended list until xTaskResumeAll moves it to a ready list.
List g_pending_ready;    // woken while the scheduler was suspended (by event_item)
Tcb* g_current = nullptr;
Tcb* g_idle = nullptr;
uint64_t g_tick = 0;
// Ticks that arrived while the scheduler was suspended. xTaskResumeAll replays them one by one
// through xTaskIncrementTick.
uint64_t g_pended_ticks = 0;
UBaseType_t g_suspend_depth = 0;
bool g_started = false;
bool g_first_switch = false;
bool g_yield_pending = false;
UBaseType_t g_task_count = 0;
// Freed by reap_dying, which runs on another task's fiber once the switch away from the dying task
// is done.
SimFiber* g_dying = nullptr;  // host stack of a task that deleted itself

// Works by address range, so any list pointer can be tested, including a null one.
bool is_ready_list(const List* list) {
  return list >= &g_ready[0] && list < &g_ready[configMAX_PRIORITIES];
}

// Index of the highest set bit. For bits 0b1001, clz is 28, so the result is 3. The bits must not
// be zero.
UBaseType_t top_ready_priority() { return 31 - __builtin_clz(g_ready_bits); }

void add_ready(Tcb* t) {
  g_ready[t->priority].insert_end(&t->state_item);
  g_ready_bits |= 1u << t->priority;
}

// Safe on a task that is in no state list. When the removal empties a ready list, the list's
// offset in g_ready is its priority, and that priority's bit is cleared.
void remove_state(Tcb* t) {
  List* list = t->state_item.list;
  if (list == nullptr) return;
  List::remove(&t->state_item);
  if (is_ready_list(list) && list->empty()) g_ready_bits &= ~(1u << (list - g_ready));
}

// Higher priority gives a smaller key. Lists filled with insert_sorted keep ascending keys, as the
// delayed list's head checks show, so the most urgent waiter sits at the head.
void set_event_key(Tcb* t) { t->event_item.key = configMAX_PRIORITIES - t->priority; }

// Moves a ready task to the list of its (new) priority.
void set_priority(Tcb* t, UBaseType_t priority) {
  // A blocked or suspended task only gets its new number. It reaches the matching ready list when
  // it is later made ready.
  bool ready = is_ready_list(t->state_item.list);
  if (ready) remove_state(t);
  t->priority = priority;
  // The key is left alone while the task sits in an event list, because changing it there would
  // break that list's sort order.
  if (t->event_item.list == nullptr) set_event_key(t);
  if (ready) add_ready(t);
}

// Takes the running task out of its ready list. It then parks it either on the unsorted forever
// list or on the delayed list at g_tick + ticks. The 64-bit tick means even portMAX_DELAY cannot
// wrap the key.
void block_current(TickType_t ticks, bool can_block_forever) {
  Tcb* t = g_current;
  t->delay_aborted = false;
  remove_state(t);
  if (ticks == portMAX_DELAY && can_block_forever) {
    g_waiting_forever.insert_end(&t->state_item);
  } else {
    t->state_item.key = g_tick + ticks;
    g_delayed.insert_sorted(&t->state_item);
  }
}

// The task that runs gives the CPU away now; it must be allowed to (not masked,
// not in a handler, scheduler not suspended).
void switch_away() {
  // Pends PendSV and dispatches it at once. The call returns only when this task is switched back
  // in.
  configASSERT(g_started && g_suspend_depth == 0 && sim_irq_get_ipsr() == 0);
  configASSERT(sim_irq_get_basepri() == 0 && sim_irq_get_primask() == 0);
  sim_irq_set_pending(kSimIrqPendSV);
  sim_irq_dispatch();
}

void reap_dying() {
  // A fiber cannot free the stack it is running on, so the free waits until some other fiber runs
  // this.
  if (g_dying != nullptr && g_dying != sim_cpu_fiber()) {
    delete g_dying;
    g_dying = nullptr;
  }
}

void task_entry(void* arg) {
  // A new task is first switched to from inside PendSV, like a resumed one.
  reap_dying();
  sim_irq_leave_switch();
  sim_cpu_poll();
  Tcb* t = static_cast<Tcb*>(arg);
  t->code(t->parameters);
  // A task function must never return.
  configASSERT(false);
  sim_cpu_halt("task function returned");
}

void idle_task(void*) {
  for (;;) {
    // The count includes the idle task itself, so more than one means another idle-priority task
    // is ready and gets a turn.
    if (g_ready[tskIDLE_PRIORITY].count > 1) taskYIELD();
    sim_port_idle_sleep();
  }
}

Tcb* task_or_current(TaskHandle_t task) { return task != nullptr ? task : g_current; }

// Writes the old value to previous before changing it. It sets *result to pdFAIL only when
// eSetValueWithoutOverwrite meets a notification still pending. It returns true only if the target
// was waiting and outranks the running task.
bool notify_common(Tcb* t, UBaseType_t index, uint32_t value, eNotifyAction action,
                   uint32_t* previous, BaseType_t* result) {
  configASSERT(t != nullptr && index < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  if (previous != nullptr) *previous = t->notify_value[index];
  uint8_t was = t->notify_state[index];
  // Set before the action. A task that wakes from its wait therefore always finds kReceived and
  // returns success, even after a failed non-overwrite.
  t->notify_state[index] = kReceived;
  *result = pdPASS;
  switch (action) {
    case eSetBits: t->notify_value[index] |= value; break;
    case eIncrement: ++t->notify_value[index]; break;
    case eSetValueWithOverwrite: t->notify_value[index] = value; break;
    case eSetValueWithoutOverwrite:
      if (was != kReceived) {
        t->notify_value[index] = value;
      } else {
        *result = pdFAIL;
      }
      break;
    case eNoAction: break;
  }
  return was == kWaiting && wake(t);
}

}  // namespace

Tcb* current() { return g_current; }

uint64_t tick() { return g_tick; }

bool scheduler_running() { return g_started && g_suspend_depth == 0; }

bool in_isr() { return sim_irq_get_ipsr() != 0; }

// Every task-level entry point calls this first, so that pending simulated interrupts are handled
// before the kernel state is touched.
void api_entry() {
  if (g_started) {
    sim_cpu_poll();
  } else {
    // As on the device: kernel calls before the scheduler starts leave the kernel's
    // interrupts masked until it does.
    sim_irq_set_basepri_max(configMAX_SYSCALL_INTERRUPT_PRIORITY);
  }
}

// Queues the running task on an object's list ordered by priority and then switches away. It
// returns after a wake, a time-out or an abort, and callers tell these apart by re-checking the
// object and xTaskCheckForTimeOut.
void wait_on(List& list, TickType_t ticks) {
  set_event_key(g_current);
  list.insert_sorted(&g_current->event_item);
  block(ticks);
}

void wait_on_unordered(List& list, TickType_t ticks) {
  list.insert_end(&g_current->event_item);
  block(ticks);
}

void block(TickType_t ticks) {
  block_current(ticks, true);
  switch_away();
}

// Takes the task off any event list. If the scheduler is suspended, it only queues the task on
// g_pending_ready. The true result and g_yield_pending both mean the woken task outranks the
// running one, and the caller should yield or report it.
bool wake(Tcb* t) {
  List::remove(&t->event_item);
  if (g_suspend_depth != 0) {
    g_pending_ready.insert_end(&t->event_item);
  } else {
    remove_state(t);
    add_ready(t);
  }
  if (g_current != nullptr && t->priority > g_current->priority) {
    g_yield_pending = true;
    return true;
  }
  return false;
}

// For lists filled by wait_on, the head is the highest-priority waiter. An empty list returns
// false.
bool wake_first(List& list) {
  Item* head = list.head();
  return head != nullptr && wake(static_cast<Tcb*>(head->owner));
}

void yield() { vPortYield(); }

// Before the scheduler starts there is no current task: the mutex then has no holder.
void mutex_taken(Tcb* holder) {
  if (holder != nullptr) ++holder->mutexes_held;
}

// True, as in FreeRTOS, also when the holder already runs above its base priority on
// behalf of another waiter: the caller must then hand the priority back on a time-out.
bool priority_inherit(Tcb* holder) {
  if (holder == nullptr) return false;
  if (holder->priority >= g_current->priority) return holder->base_priority < g_current->priority;
  set_priority(holder, g_current->priority);
  return true;
}

// Returns true when the running holder dropped back to its base priority, so the caller should
// yield. Re-adding puts it at the end of its base priority's ready list.
bool priority_disinherit(Tcb* holder) {
  if (holder == nullptr) return false;
  configASSERT(holder == g_current && holder->mutexes_held > 0);
  --holder->mutexes_held;
  // Inherited priority is kept until the last mutex held goes back.
  if (holder->priority == holder->base_priority || holder->mutexes_held != 0) return false;
  remove_state(holder);
  holder->priority = holder->base_priority;
  set_event_key(holder);
  add_ready(holder);
  return true;
}

// Applied only while the holder has this one mutex. For example, with base 1, an inherited 5 and
// the highest remaining waiter at 3, the holder goes to 3.
void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting) {
  if (holder == nullptr) return;
  UBaseType_t priority = std::max(holder->base_priority, highest_waiting);
  if (holder->priority != priority && holder->mutexes_held == 1) set_priority(holder, priority);
}

// Takes the head of a list filled by wait_on, which is its highest-priority waiter. An empty list
// yields the idle priority, so the result can only lower a holder to its base.
UBaseType_t highest_waiting_priority(List& list) {
  Item* head = list.head();
  return head == nullptr ? tskIDLE_PRIORITY : static_cast<Tcb*>(head->owner)->priority;
}

}  // namespace kernel

using namespace kernel;

// --- the port's hooks ---------------------------------------------------------------------

void sim_kernel_pendsv() {
  // The first switch leaves main and does not come back to it. Every later switch saves the
  // outgoing fiber unless that task deleted itself, because a deleted task's context is never
  // resumed.
  if (!g_started || g_current == nullptr) return;
  Tcb* previous = g_current;
  if (g_first_switch) {
    // The reset context (main) gives the CPU to the first task for good.
    g_first_switch = false;
    sim_trace_switch("main", g_current->name);
    sim_cpu_exit_to(g_current->fiber);
  }
  vTaskSwitchContext();
  if (g_current == previous) return;
  sim_trace_switch(previous->name, g_current->name);
  if (previous->deleted) sim_cpu_exit_to(g_current->fiber);
  sim_cpu_switch_to(g_current->fiber);
  // Runs once this task is resumed. It frees the fiber of any task that deleted itself while this
  // one was switched out.
  reap_dying();
}

void sim_kernel_preempt_check() {
  // Called from the port when a task may have become ready. It only pends PendSV, so the switch
  // happens when the port next dispatches.
  if (g_started && g_suspend_depth == 0 && g_current != nullptr &&
      top_ready_priority() > g_current->priority) {
    sim_irq_set_pending(kSimIrqPendSV);
  }
}

bool sim_kernel_started() { return g_started; }

// For example, at tick 100 with the first delayed key at 130, the result is 30. It is 0 if a task
// other than idle could run, and kSimTimeNever if nothing is delayed.
uint64_t sim_kernel_expected_idle_ticks() {
  if (g_current->priority > tskIDLE_PRIORITY || g_ready[tskIDLE_PRIORITY].count > 1) return 0;
  Item* head = g_delayed.head();
  if (head == nullptr) return kSimTimeNever;
  return head->key > g_tick ? head->key - g_tick : 0;
}

// --- tasks ----------------------------------------------------------------------------------

TaskHandle_t xTaskCreateStatic(TaskFunction_t pxTaskCode, const char* pcName, uint32_t ulStackDepth,
                               void* pvParameters, UBaseType_t uxPriority,
                               StackType_t* puxStackBuffer, StaticTask_t* pxTaskBuffer) {
  configASSERT(puxStackBuffer != nullptr && pxTaskBuffer != nullptr && pxTaskCode != nullptr);
  configASSERT(uxPriority < configMAX_PRIORITIES);
  // Still caps the priority if configASSERT lets execution go on, so g_ready is never indexed past
  // its end.
  if (uxPriority >= configMAX_PRIORITIES) uxPriority = configMAX_PRIORITIES - 1;
  api_entry();
  Tcb* t = new (pxTaskBuffer) Tcb;
  t->state_item.owner = t;
  t->event_item.owner = t;
  t->priority = t->base_priority = uxPriority;
  set_event_key(t);
  t->stack = puxStackBuffer;
  t->stack_depth = ulStackDepth;
  // Pre-fills the whole caller stack buffer with a fixed byte. The high-water mark itself is
  // measured from the fiber's host stack instead.
  std::memset(puxStackBuffer, 0xA5, size_t{ulStackDepth} * sizeof(StackType_t));
  t->code = pxTaskCode;
  t->parameters = pvParameters;
  if (pcName != nullptr) std::strncpy(t->name, pcName, configMAX_TASK_NAME_LEN - 1);
  t->fiber = new SimFiber(&task_entry, t);
  ++g_task_count;
  add_ready(t);
  if (!g_started) {
    // The most urgent task created last runs first.
    if (g_current == nullptr || g_current->priority <= uxPriority) g_current = t;
  } else if (uxPriority > g_current->priority) {
    yield();
  }
  return t;
}

void vTaskDelete(TaskHandle_t xTaskToDelete) {
  api_entry();
  Tcb* t = task_or_current(xTaskToDelete);
  configASSERT(t != nullptr && !t->deleted);
  remove_state(t);
  List::remove(&t->event_item);
  t->deleted = true;
  --g_task_count;
  // A running task that deletes itself cannot free its own host fiber. It hands the fiber to
  // g_dying, and the sim_kernel_pendsv exit path never returns here.
  if (t == g_current && g_started) {
    // Its host stack is in use until the switch; the next task frees it.
    g_dying = t->fiber;
    t->fiber = nullptr;
    switch_away();
    sim_cpu_halt("deleted task resumed");
  }
  delete t->fiber;
  t->fiber = nullptr;
  if (t == g_current) {  // before the scheduler starts
    // Takes the last task in the top ready list, which keeps the rule that the most urgent task
    // created last starts first.
    g_current = g_ready_bits == 0 ? nullptr
                                  : static_cast<Tcb*>(g_ready[top_ready_priority()].end.prev->owner);
  }
}

void vTaskDelay(TickType_t xTicksToDelay) {
  api_entry();
  // A zero delay only yields to other ready tasks of equal priority.
  if (xTicksToDelay == 0) {
    taskYIELD();
    return;
  }
  // False means portMAX_DELAY is a long finite delay rather than an endless block.
  block_current(xTicksToDelay, false);
  switch_away();
}

BaseType_t xTaskDelayUntil(TickType_t* pxPreviousWakeTime, TickType_t xTimeIncrement) {
  configASSERT(pxPreviousWakeTime != nullptr && xTimeIncrement > 0);
  api_entry();
  const TickType_t now = static_cast<TickType_t>(g_tick);
  // Example: previous wake 100, increment 10. At tick 104, since is 4, so the task blocks 6 ticks
  // and wakes at 110. At tick 112, since is 12, so it only yields and returns pdFALSE, and the
  // stored wake time still becomes 110.
  const TickType_t wake = *pxPreviousWakeTime + xTimeIncrement;
  // Elapsed since the previous wake, against the increment, modulo the wrap.
  const TickType_t since = now - *pxPreviousWakeTime;
  *pxPreviousWakeTime = wake;
  if (since >= xTimeIncrement) {
    taskYIELD();
    return pdFALSE;
  }
  block_current(xTimeIncrement - since, false);
  switch_away();
  return pdTRUE;
}

BaseType_t xTaskAbortDelay(TaskHandle_t xTask) {
  api_entry();
  configASSERT(xTask != nullptr);
  List* list = xTask->state_item.list;
  // Only a blocked task can be aborted. Ready, running and suspended tasks give pdFAIL.
  if (list != &g_delayed && list != &g_waiting_forever) return pdFAIL;
  // Only a wait on an object learns of the abort (through its time-out check); a plain
  // delay or a notification wait just ends.
  xTask->delay_aborted = xTask->event_item.list != nullptr;
  if (wake(xTask)) yield();
  return pdPASS;
}

UBaseType_t uxTaskPriorityGet(TaskHandle_t xTask) { return task_or_current(xTask)->priority; }

UBaseType_t uxTaskPriorityGetFromISR(TaskHandle_t xTask) {
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  return uxTaskPriorityGet(xTask);
}

void vTaskPrioritySet(TaskHandle_t xTask, UBaseType_t uxNewPriority) {
  configASSERT(uxNewPriority < configMAX_PRIORITIES);
  if (uxNewPriority >= configMAX_PRIORITIES) uxNewPriority = configMAX_PRIORITIES - 1;
  api_entry();
  Tcb* t = task_or_current(xTask);
  // Compared against the base priority, so a task running at an inherited priority still records
  // the new base.
  if (t->base_priority == uxNewPriority) return;
  // As FreeRTOS decides: raising another task above the running one, or lowering the
  // running task's base priority, asks for a switch; nothing else does.
  bool yield_required = false;
  if (g_started && uxNewPriority > t->base_priority) {
    // Example: with the current task at 3, raising another task from 1 to 4 yields, but raising it
    // to 3 does not.
    yield_required = t != g_current && uxNewPriority > g_current->priority;
  } else if (g_started) {
    yield_required = t == g_current;
  }
  // An inherited priority stays until the mutex goes back, unless the new one is higher.
  if (t->base_priority == t->priority || uxNewPriority > t->priority) set_priority(t, uxNewPriority);
  t->base_priority = uxNewPriority;
  if (yield_required) yield();
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
  configASSERT(xTask != nullptr);
  // The order of checks matters. A task on g_pending_ready still has its state_item in a delayed
  // or suspended list, but it counts as ready.
  if (xTask->deleted) return eDeleted;
  if (xTask == g_current) return eRunning;
  List* list = xTask->state_item.list;
  if (xTask->event_item.list == &g_pending_ready || is_ready_list(list)) return eReady;
  if (list == &g_suspended) return eSuspended;
  if (list == &g_delayed || list == &g_waiting_forever) return eBlocked;
  return eInvalid;
}

void vTaskSuspend(TaskHandle_t xTaskToSuspend) {
  api_entry();
  Tcb* t = task_or_current(xTaskToSuspend);
  remove_state(t);
  List::remove(&t->event_item);
  // Clears a waiting notification state, so a notify to a suspended task records the value but
  // does not wake it.
  for (uint8_t& state : t->notify_state) {
    if (state == kWaiting) state = kNotWaiting;
  }
  g_suspended.insert_end(&t->state_item);
  if (t != g_current) return;
  if (g_started) {
    switch_away();
  } else if (g_ready_bits != 0) {
    // Before the scheduler starts, suspending the chosen first task passes that role to the head
    // of the top ready list, or to none.
    g_current = static_cast<Tcb*>(g_ready[top_ready_priority()].head()->owner);
  } else {
    g_current = nullptr;
  }
}

void vTaskResume(TaskHandle_t xTaskToResume) {
  api_entry();
  configASSERT(xTaskToResume != nullptr);
  Tcb* t = xTaskToResume;
  // Resuming a task that is not suspended, or the running one, does nothing.
  if (t == g_current || t->state_item.list != &g_suspended) return;
  remove_state(t);
  add_ready(t);
  if (g_started && t->priority > g_current->priority) yield();
}

BaseType_t xTaskResumeFromISR(TaskHandle_t xTaskToResume) {
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  Tcb* t = xTaskToResume;
  configASSERT(t != nullptr);
  if (t->state_item.list != &g_suspended) return pdFALSE;
  if (g_suspend_depth != 0) {
    // Only queued while the scheduler is suspended. The state_item stays in g_suspended until
    // xTaskResumeAll moves it.
    g_pending_ready.insert_end(&t->event_item);
    return pdFALSE;
  }
  remove_state(t);
  add_ready(t);
  if (t->priority > g_current->priority) {
    g_yield_pending = true;
    return pdTRUE;
  }
  return pdFALSE;
}

// --- the scheduler ------------------------------------------------------------------------

void vTaskStartScheduler(void) {
  configASSERT(!g_started);
  StaticTask_t* tcb = nullptr;
  StackType_t* stack = nullptr;
  uint32_t depth = 0;
  vApplicationGetIdleTaskMemory(&tcb, &stack, &depth);
  // The idle task and the timer task are created before g_started is set, so they go through the
  // pre-start choice of the first task.
  g_idle = xTaskCreateStatic(&idle_task, configIDLE_TASK_NAME, depth, nullptr,
                             tskIDLE_PRIORITY, stack, tcb);
  xTimerCreateTimerTask();
  g_started = true;
  g_tick = 0;
  // Makes the first PendSV leave the main context for g_current instead of saving main as a task.
  g_first_switch = true;
  traceTASK_SWITCHED_IN();
  sim_port_start_scheduler();
  sim_cpu_halt("scheduler returned");
}

void vTaskSuspendAll(void) { ++g_suspend_depth; }

BaseType_t xTaskResumeAll(void) {
  configASSERT(g_suspend_depth > 0);
  // Nested suspensions only count down. The pending work is done when the outermost one ends, and
  // only once the scheduler has started.
  if (--g_suspend_depth != 0 || !g_started) return pdFALSE;
  while (Item* item = g_pending_ready.head()) {
    Tcb* t = static_cast<Tcb*>(item->owner);
    List::remove(&t->event_item);
    remove_state(t);
    add_ready(t);
    if (t->priority > g_current->priority) g_yield_pending = true;
  }
  // Each pended tick is replayed in order, so delays that expired during the suspension wake with
  // their normal priority checks.
  for (; g_pended_ticks > 0; --g_pended_ticks) {
    if (xTaskIncrementTick()) g_yield_pending = true;
  }
  if (!g_yield_pending) return pdFALSE;
  yield();
  return pdTRUE;
}

BaseType_t xTaskGetSchedulerState(void) {
  if (!g_started) return taskSCHEDULER_NOT_STARTED;
  return g_suspend_depth == 0 ? taskSCHEDULER_RUNNING : taskSCHEDULER_SUSPENDED;
}

BaseType_t xTaskIncrementTick(void) {
  // Ticks are not lost while suspended. They are counted and replayed by xTaskResumeAll.
  if (g_suspend_depth != 0) {
    ++g_pended_ticks;
    return pdFALSE;
  }
  ++g_tick;
  bool switch_required = false;
  for (Item* head = g_delayed.head(); head != nullptr && head->key <= g_tick; head = g_delayed.head()) {
    Tcb* t = static_cast<Tcb*>(head->owner);
    remove_state(t);
    // Also takes a timed-out waiter off the object's event list, so a later give cannot wake it.
    List::remove(&t->event_item);
    add_ready(t);
    if (t->priority > g_current->priority) switch_required = true;
  }
  // Asks for a switch whenever another task shares the running priority, which gives round-robin
  // time slices.
  if (g_ready[g_current->priority].count > 1) switch_required = true;  // time slice
  if (g_yield_pending) switch_required = true;
  return switch_required ? pdTRUE : pdFALSE;
}

void vTaskSwitchContext(void) {
  // A switch requested while suspended is remembered and carried out by xTaskResumeAll.
  if (g_suspend_depth != 0) {
    g_yield_pending = true;
    return;
  }
  g_yield_pending = false;
  g_current = static_cast<Tcb*>(g_ready[top_ready_priority()].next_owner());
  traceTASK_SWITCHED_IN();
}

void vTaskStepTick(TickType_t xTicksToJump) {
  Item* head = g_delayed.head();
  // Skipping ticks must not pass the next wake, because the tick wake-up loop is not run for the
  // skipped ticks.
  configASSERT(head == nullptr || g_tick + xTicksToJump <= head->key);
  g_tick += xTicksToJump;
}

eSleepModeStatus eTaskConfirmSleepModeStatus(void) {
  if (!g_pending_ready.empty() || g_yield_pending || g_pended_ticks != 0) return eAbortSleep;
  // Bit pattern 1 means only priority 0 has ready tasks. Sleep is allowed only when the idle task
  // is the one ready task and nothing is pending.
  if (g_ready_bits != 1u || g_ready[tskIDLE_PRIORITY].count > 1) return eAbortSleep;
  return eStandardSleep;
}

TickType_t xTaskGetTickCount(void) {
  api_entry();
  return static_cast<TickType_t>(g_tick);
}

TickType_t xTaskGetTickCountFromISR(void) {
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  return static_cast<TickType_t>(g_tick);
}

UBaseType_t uxTaskGetNumberOfTasks(void) { return g_task_count; }

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
  Tcb* t = task_or_current(xTaskToQuery);
  configASSERT(t != nullptr);
  return t->name;
}

TaskHandle_t xTaskGetHandle(const char* pcNameToQuery) {
  auto matches = [pcNameToQuery](Item* item) {
    return std::strncmp(static_cast<Tcb*>(item->owner)->name, pcNameToQuery,
                        configMAX_TASK_NAME_LEN) == 0;
  };
  auto search = [&](List& list) -> Tcb* {
    // Walks every item from end.next back around to the end sentinel.
    for (Item* i = list.end.next; i != &list.end; i = i->next) {
      if (matches(i)) return static_cast<Tcb*>(i->owner);
    }
    return nullptr;
  };
  for (List& list : g_ready) {
    if (Tcb* t = search(list)) return t;
  }
  // Tasks on g_pending_ready are found here too, because their state_item is still in one of these
  // lists.
  for (List* list : {&g_delayed, &g_waiting_forever, &g_suspended}) {
    if (Tcb* t = search(*list)) return t;
  }
  return nullptr;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
  Tcb* t = task_or_current(xTask);
  configASSERT(t != nullptr && t->fiber != nullptr);
  // Rounds bytes up to whole stack words. With 4-byte words, 10 bytes used counts as 3 words, and
  // a depth of 256 leaves 253.
  const size_t used_words = (t->fiber->stack_used() + sizeof(StackType_t) - 1) / sizeof(StackType_t);
  return used_words >= t->stack_depth ? 0 : t->stack_depth - used_words;
}

TaskHandle_t xTaskGetCurrentTaskHandle(void) { return g_current; }

// No kernel entry: it runs inside the context switch.
uint8_t* pxTaskGetStackStart(TaskHandle_t xTask) {
  return reinterpret_cast<uint8_t*>(task_or_current(xTask)->stack);
}

TaskHandle_t xTaskGetIdleTaskHandle(void) { return g_idle; }

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
  configASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
  // Repeats the range check so that an out-of-range index never writes if configASSERT lets
  // execution continue.
  if (xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS) {
    task_or_current(xTaskToSet)->tls[xIndex] = pvValue;
  }
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
  if (xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
  return task_or_current(xTaskToQuery)->tls[xIndex];
}

void vTaskSetTimeOutState(TimeOut_t* pxTimeOut) {
  configASSERT(pxTimeOut != nullptr);
  // Splits the 64-bit tick into the overflow count and the low word. xTaskCheckForTimeOut joins
  // them back to get the entry tick.
  pxTimeOut->xOverflowCount = static_cast<BaseType_t>(g_tick >> 32);
  pxTimeOut->xTimeOnEntering = static_cast<TickType_t>(g_tick);
}

BaseType_t xTaskCheckForTimeOut(TimeOut_t* pxTimeOut, TickType_t* pxTicksToWait) {
  configASSERT(pxTimeOut != nullptr && pxTicksToWait != nullptr);
  // An abort counts as a time-out exactly once, because the flag is cleared as it is reported.
  if (g_current->delay_aborted) {
    g_current->delay_aborted = false;
    return pdTRUE;
  }
  if (*pxTicksToWait == portMAX_DELAY) return pdFALSE;
  const uint64_t entered =
      (static_cast<uint64_t>(pxTimeOut->xOverflowCount) << 32) | pxTimeOut->xTimeOnEntering;
  const uint64_t elapsed = g_tick - entered;
  // Example: entered at 1000 with 50 ticks to wait, now 1020. It leaves 30 ticks, restamps the
  // entry at 1020 and returns pdFALSE. At 1050 or later it returns pdTRUE with 0 left.
  if (elapsed < *pxTicksToWait) {
    *pxTicksToWait -= static_cast<TickType_t>(elapsed);
    vTaskSetTimeOutState(pxTimeOut);
    return pdFALSE;
  }
  *pxTicksToWait = 0;
  return pdTRUE;
}

// --- notifications --------------------------------------------------------------------------

BaseType_t xTaskGenericNotify(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify, uint32_t ulValue,
                              eNotifyAction eAction, uint32_t* pulPreviousNotificationValue) {
  api_entry();
  BaseType_t result;
  if (notify_common(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue,
                    &result)) {
    yield();
  }
  return result;
}

BaseType_t xTaskGenericNotifyFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                     uint32_t ulValue, eNotifyAction eAction,
                                     uint32_t* pulPreviousNotificationValue,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
  portASSERT_IF_INTERRUPT_PRIORITY_INVALID();
  BaseType_t result;
  if (notify_common(xTaskToNotify, uxIndexToNotify, ulValue, eAction, pulPreviousNotificationValue,
                    &result) &&
      pxHigherPriorityTaskWoken != nullptr) {
    *pxHigherPriorityTaskWoken = pdTRUE;
  }
  return result;
}

void vTaskGenericNotifyGiveFromISR(TaskHandle_t xTaskToNotify, UBaseType_t uxIndexToNotify,
                                   BaseType_t* pxHigherPriorityTaskWoken) {
  xTaskGenericNotifyFromISR(xTaskToNotify, uxIndexToNotify, 0, eIncrement, nullptr,
                            pxHigherPriorityTaskWoken);
}

BaseType_t xTaskGenericNotifyWait(UBaseType_t uxIndexToWaitOn, uint32_t ulBitsToClearOnEntry,
                                  uint32_t ulBitsToClearOnExit, uint32_t* pulNotificationValue,
                                  TickType_t xTicksToWait) {
  configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  api_entry();
  Tcb* t = g_current;
  const UBaseType_t i = uxIndexToWaitOn;
  // A notification already pending is consumed at once, without clearing entry bits and without
  // blocking.
  if (t->notify_state[i] != kReceived) {
    t->notify_value[i] &= ~ulBitsToClearOnEntry;
    t->notify_state[i] = kWaiting;
    if (xTicksToWait > 0) block(xTicksToWait);
  }
  if (pulNotificationValue != nullptr) *pulNotificationValue = t->notify_value[i];
  BaseType_t result = pdFALSE;
  // Still kWaiting here means the wait timed out or was aborted, so the exit bits are not cleared.
  if (t->notify_state[i] == kReceived) {
    t->notify_value[i] &= ~ulBitsToClearOnExit;
    result = pdTRUE;
  }
  // Reset on both paths, so a pending notification is consumed once.
  t->notify_state[i] = kNotWaiting;
  return result;
}

uint32_t ulTaskGenericNotifyTake(UBaseType_t uxIndexToWaitOn, BaseType_t xClearCountOnExit,
                                 TickType_t xTicksToWait) {
  configASSERT(uxIndexToWaitOn < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  api_entry();
  Tcb* t = g_current;
  const UBaseType_t i = uxIndexToWaitOn;
  // Blocks only when the count is zero, and then only if the time-out is non-zero. A non-zero
  // count never blocks.
  if (t->notify_value[i] == 0) {
    t->notify_state[i] = kWaiting;
    if (xTicksToWait > 0) block(xTicksToWait);
  }
  const uint32_t value = t->notify_value[i];
  // Example: a count of 3 returns 3 and leaves 0 with clearing, or 2 without it. A count of 0 is
  // left as it is.
  if (value != 0) t->notify_value[i] = xClearCountOnExit != pdFALSE ? 0 : value - 1;
  t->notify_state[i] = kNotWaiting;
  return value;
}

BaseType_t xTaskGenericNotifyStateClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear) {
  configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  Tcb* t = task_or_current(xTask);
  // Clears only a pending notification. In any other state it reports pdFAIL without a change.
  if (t->notify_state[uxIndexToClear] != kReceived) return pdFAIL;
  t->notify_state[uxIndexToClear] = kNotWaiting;
  return pdPASS;
}

uint32_t ulTaskGenericNotifyValueClear(TaskHandle_t xTask, UBaseType_t uxIndexToClear,
                                       uint32_t ulBitsToClear) {
  configASSERT(uxIndexToClear < configTASK_NOTIFICATION_ARRAY_ENTRIES);
  Tcb* t = task_or_current(xTask);
  // Returns the value as it was before the bits were cleared.
  const uint32_t value = t->notify_value[uxIndexToClear];
  t->notify_value[uxIndexToClear] &= ~ulBitsToClear;
  return value;
}
