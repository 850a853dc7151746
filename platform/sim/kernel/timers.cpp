// Software timers and pended function calls, run by the timer service task
// "TimersSrv". Every change reaches the task as a command through its queue; the
// task keeps the active timers ordered by expiry and sleeps on the queue until the
// next one is due.
#include <new>

#include "platform/sim/kernel/kernel.h"
#include "queue.h"
#include "timers.h"

// Each timer lives in a caller-supplied StaticTimer_t buffer and is linked into g_active through
// its item, whose key is the absolute expiry tick. Public calls only build a Command and send it.
// Only timer_task changes g_active: it takes the earliest timer when it is due, otherwise it
// blocks on the queue until that timer's tick, and it drains every queued command before looking
// again. Callbacks run on the task, and auto-reload timers are re-armed first. Creating a timer or
// the task creates the queue, so commands can wait in it before the scheduler starts.
struct tmrTimerControl {
  kernel::Item item;  // in the active list, keyed by expiry tick
  const char* name = nullptr;
  uint64_t period = 0;
  void* id = nullptr;
  TimerCallbackFunction_t callback = nullptr;
  bool auto_reload = false;
  bool active = false;
};

static_assert(sizeof(tmrTimerControl) <= sizeof(StaticTimer_t), "StaticTimer_t too small");

namespace {

using namespace kernel;

// A queued request. process treats any negative id as a pended function call and reads `call`; any
// other id is a timer command and reads `timer`, whose value is the sender's tick for start and
// reset and the new period for a period change.
struct Command {
  BaseType_t id;
  union {
    struct {
      TimerHandle_t timer;
      TickType_t value;
    } timer;
    struct {
      PendedFunction_t function;
      void* parameter1;
      uint32_t parameter2;
    } call;
  };
};

List g_active;  // by expiry
StaticQueue_t g_queue_storage;
uint8_t g_queue_items[configTIMER_QUEUE_LENGTH * sizeof(Command)];
QueueHandle_t g_queue = nullptr;
TaskHandle_t g_task = nullptr;

// Creates the queue only once. Both xTimerCreateTimerTask and xTimerCreateStatic call this, and
// send returns pdFAIL until one of them has run.
void ensure_queue() {
  if (g_queue == nullptr) {
    g_queue = xQueueCreateStatic(configTIMER_QUEUE_LENGTH, sizeof(Command), g_queue_items, &g_queue_storage);
  }
}

void insert(TimerHandle_t t, uint64_t expiry) {
  // The key must be set before the sorted insert, which orders the list by it.
  t->item.key = expiry;
  g_active.insert_sorted(&t->item);
}

// The timer is due at `expiry` (<= now): calls it, once for each period missed.
void expire(TimerHandle_t t, uint64_t expiry, uint64_t now) {
  // Each whole period already past gets a callback in the loop, then the timer is re-armed before
  // the final callback. Example: period 10, expiry 100, now 125. The loop calls it twice (expiry
  // becomes 110, then 120), then it is re-armed at 130 and called a third time.
  if (t->auto_reload) {
    while (expiry + t->period <= now) {
      expiry += t->period;
      t->callback(t);
    }
    insert(t, expiry + t->period);
  } else {
    // A one-shot timer is marked inactive before its callback, so the callback already sees it
    // stopped.
    t->active = false;
  }
  t->callback(t);
}

// Arms the timer one period after `from`. If that point has already passed, expire runs at once on
// this task instead of on the next loop.
void start(TimerHandle_t t, uint64_t from) {
  t->active = true;
  const uint64_t now = tick();
  if (from + t->period <= now) {
    expire(t, from + t->period, now);
  } else {
    insert(t, from + t->period);
  }
}

void process(const Command& command) {
  if (command.id < 0) {
    command.call.function(command.call.parameter1, command.call.parameter2);
    return;
  }
  TimerHandle_t t = command.timer.timer;
  // Every timer command first unlinks the timer, so a restart never links it twice, and stop or
  // delete only has to clear the flag.
  List::remove(&t->item);
  const uint64_t now = tick();
  switch (command.id) {
    case tmrCOMMAND_START:
    case tmrCOMMAND_START_FROM_ISR:
    case tmrCOMMAND_RESET:
    case tmrCOMMAND_RESET_FROM_ISR: {
      // Counted from when the command was sent, not from when it is read.
      const uint64_t sent = now - static_cast<TickType_t>(static_cast<TickType_t>(now) - command.timer.value);
      // The sent tick is recovered from its low TickType_t bits. With a 32-bit TickType_t, now
      // 0x100000005 and value 0xFFFFFFFE differ by 7 modulo 2^32, so sent is 0xFFFFFFFE and a
      // period of 10 expires at 0x100000008.
      start(t, sent);
      break;
    }
    case tmrCOMMAND_STOP:
    case tmrCOMMAND_STOP_FROM_ISR:
    case tmrCOMMAND_DELETE:
      t->active = false;
      break;
    case tmrCOMMAND_CHANGE_PERIOD:
    case tmrCOMMAND_CHANGE_PERIOD_FROM_ISR:
      configASSERT(command.timer.value > 0);
      t->period = command.timer.value;
      // A new period restarts the timer from now, which also starts one that was stopped.
      start(t, now);
      break;
    default:
      break;
  }
}

void timer_task(void*) {
  for (;;) {
    Item* next = g_active.head();
    const uint64_t now = tick();
    // The earliest timer is due. It is unlinked before expire so that an auto-reload timer can go
    // back in at its new key.
    if (next != nullptr && next->key <= now) {
      auto* t = static_cast<TimerHandle_t>(next->owner);
      List::remove(&t->item);
      expire(t, next->key, now);
    } else {
      // Blocks until the earliest expiry, or indefinitely when no timer is active; a command that
      // arrives sooner is handled and the list is checked again.
      TickType_t wait = portMAX_DELAY;
      if (next != nullptr) wait = static_cast<TickType_t>(next->key - now);
      Command command;
      if (xQueueReceive(g_queue, &command, wait) == pdPASS) process(command);
    }
    // Drains the rest of the queue without blocking, so every command sent so far is applied
    // before the next expiry check.
    Command command;
    while (xQueueReceive(g_queue, &command, 0) == pdPASS) process(command);
  }
}

// ISR senders never block and report a needed switch through `woken`; task senders may wait up to
// `ticks` for queue space.
BaseType_t send(const Command& command, BaseType_t* woken, TickType_t ticks, bool from_isr) {
  if (g_queue == nullptr) return pdFAIL;
  if (from_isr) return xQueueSendToBackFromISR(g_queue, &command, woken);
  // Before the scheduler runs nobody can wait.
  if (xTaskGetSchedulerState() != taskSCHEDULER_RUNNING) ticks = 0;
  return xQueueSendToBack(g_queue, &command, ticks);
}

}  // namespace

BaseType_t xTimerCreateTimerTask(void) {
  ensure_queue();
  StaticTask_t* tcb = nullptr;
  StackType_t* stack = nullptr;
  uint32_t depth = 0;
  // The application hook supplies the task's control block and stack.
  vApplicationGetTimerTaskMemory(&tcb, &stack, &depth);
  g_task = xTaskCreateStatic(&timer_task, configTIMER_SERVICE_TASK_NAME, depth, nullptr,
                             configTIMER_TASK_PRIORITY, stack, tcb);
  return g_task != nullptr ? pdPASS : pdFAIL;
}

TimerHandle_t xTimerCreateStatic(const char* pcTimerName, const TickType_t xTimerPeriodInTicks,
                                 const BaseType_t xAutoReload, void* pvTimerID,
                                 TimerCallbackFunction_t pxCallbackFunction, StaticTimer_t* pxTimerBuffer) {
  // With a period of 0, an auto-reload timer's catch-up loop in expire would never end.
  configASSERT(pxTimerBuffer != nullptr && xTimerPeriodInTicks > 0);
  ensure_queue();
  // Placement new gives every field its default, so a new timer is inactive until a start command
  // is processed. `owner` lets timer_task get from the list's head item back to the timer.
  auto* t = new (pxTimerBuffer) tmrTimerControl;
  t->item.owner = t;
  t->name = pcTimerName;
  t->period = xTimerPeriodInTicks;
  t->auto_reload = xAutoReload != pdFALSE;
  t->id = pvTimerID;
  t->callback = pxCallbackFunction;
  return t;
}

BaseType_t xTimerGenericCommand(TimerHandle_t xTimer, const BaseType_t xCommandID,
                                const TickType_t xOptionalValue, BaseType_t* pxHigherPriorityTaskWoken,
                                const TickType_t xTicksToWait) {
  configASSERT(xTimer != nullptr);
  Command command{};
  command.id = xCommandID;
  command.timer.timer = xTimer;
  command.timer.value = xOptionalValue;
  // Ids from tmrFIRST_FROM_ISR_COMMAND upward take the interrupt path, which ignores xTicksToWait.
  return send(command, pxHigherPriorityTaskWoken, xTicksToWait, xCommandID >= tmrFIRST_FROM_ISR_COMMAND);
}

// Shows only commands the task has processed: just after a start is sent this can still return
// pdFALSE.
BaseType_t xTimerIsTimerActive(TimerHandle_t xTimer) { return xTimer->active ? pdTRUE : pdFALSE; }

void* pvTimerGetTimerID(const TimerHandle_t xTimer) { return xTimer->id; }

void vTimerSetTimerID(TimerHandle_t xTimer, void* pvNewID) { xTimer->id = pvNewID; }

TickType_t xTimerGetPeriod(TimerHandle_t xTimer) { return static_cast<TickType_t>(xTimer->period); }

TickType_t xTimerGetExpiryTime(TimerHandle_t xTimer) { return static_cast<TickType_t>(xTimer->item.key); }

const char* pcTimerGetName(TimerHandle_t xTimer) { return xTimer->name; }

void vTimerSetReloadMode(TimerHandle_t xTimer, const BaseType_t xAutoReload) {
  xTimer->auto_reload = xAutoReload != pdFALSE;
}

BaseType_t xTimerGetReloadMode(TimerHandle_t xTimer) { return xTimer->auto_reload ? pdTRUE : pdFALSE; }

TaskHandle_t xTimerGetTimerDaemonTaskHandle(void) { return g_task; }

BaseType_t xTimerPendFunctionCall(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                  uint32_t ulParameter2, TickType_t xTicksToWait) {
  configASSERT(xFunctionToPend != nullptr);
  Command command{};
  command.id = tmrCOMMAND_EXECUTE_CALLBACK;
  command.call.function = xFunctionToPend;
  command.call.parameter1 = pvParameter1;
  command.call.parameter2 = ulParameter2;
  // Runs on the timer task, in queue order with the timer commands.
  return send(command, nullptr, xTicksToWait, false);
}

BaseType_t xTimerPendFunctionCallFromISR(PendedFunction_t xFunctionToPend, void* pvParameter1,
                                         uint32_t ulParameter2, BaseType_t* pxHigherPriorityTaskWoken) {
  configASSERT(xFunctionToPend != nullptr);
  Command command{};
  command.id = tmrCOMMAND_EXECUTE_CALLBACK_FROM_ISR;
  command.call.function = xFunctionToPend;
  command.call.parameter1 = pvParameter1;
  command.call.parameter2 = ulParameter2;
  return send(command, pxHigherPriorityTaskWoken, 0, true);
}
