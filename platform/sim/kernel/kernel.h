// Inside the scheduler: the lists, the task control block and what the kernel
// objects (queues, stream buffers, event groups, timers) share with the scheduler.
//
// Kernel code runs to completion: interrupts are only taken at preemption points,
// and there are none inside the kernel except where a task blocks or yields. So the
// kernel needs no locking of its own; the critical sections the application sees
// are the interrupt-mask model of the CPU.
#ifndef KESTRUM_PLATFORM_SIM_KERNEL_KERNEL_H
#define KESTRUM_PLATFORM_SIM_KERNEL_KERNEL_H

#include <cstdint>

#include "FreeRTOS.h"
#include "task.h"

class SimFiber;

// Called with the task just chosen to run as the current one (the configuration may
// hook it, as the device's kernel lets it).
#ifndef traceTASK_SWITCHED_IN
#define traceTASK_SWITCHED_IN()
#endif

namespace kernel {

struct List;

// A list link, ordered by `key` where the list is ordered.
struct Item {
  Item* next = nullptr;
  Item* prev = nullptr;
  List* list = nullptr;
  uint64_t key = 0;
  void* owner = nullptr;
};

// Circular list with a sentinel and a cursor for round-robin selection, as in
// FreeRTOS: insert_end puts an item where it is the last one the cursor reaches.
struct List {
  Item end;
  Item* index = &end;
  uint32_t count = 0;

  List() { init(); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  void init() {
    end.next = end.prev = &end;
    end.list = this;
    index = &end;
    count = 0;
  }
  bool empty() const { return count == 0; }
  Item* head() { return count == 0 ? nullptr : end.next; }
  void insert_end(Item* item) {
    item->next = index;
    item->prev = index->prev;
    index->prev->next = item;
    index->prev = item;
    item->list = this;
    ++count;
  }
  // Ascending key; after the items with the same key.
  void insert_sorted(Item* item) {
    Item* after = &end;
    while (after->next != &end && after->next->key <= item->key) after = after->next;
    item->next = after->next;
    item->prev = after;
    after->next->prev = item;
    after->next = item;
    item->list = this;
    ++count;
  }
  static void remove(Item* item) {
    List* list = item->list;
    if (list == nullptr) return;
    if (list->index == item) list->index = item->prev;
    item->prev->next = item->next;
    item->next->prev = item->prev;
    item->list = nullptr;
    --list->count;
  }
  // Advances the cursor, skipping the sentinel, and returns the item's owner.
  void* next_owner() {
    index = index->next;
    if (index == &end) index = index->next;
    return index->owner;
  }
};

}  // namespace kernel

struct tskTaskControlBlock {
  kernel::Item state_item;  // ready, delayed, waiting-forever or suspended list
  kernel::Item event_item;  // wait list of a kernel object, or pending-ready list
  UBaseType_t priority = 0;
  UBaseType_t base_priority = 0;
  UBaseType_t mutexes_held = 0;
  StackType_t* stack = nullptr;
  uint32_t stack_depth = 0;
  SimFiber* fiber = nullptr;
  TaskFunction_t code = nullptr;
  void* parameters = nullptr;
  void* tls[configNUM_THREAD_LOCAL_STORAGE_POINTERS] = {};
  uint32_t notify_value[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
  uint8_t notify_state[configTASK_NOTIFICATION_ARRAY_ENTRIES] = {};
  // An event-group wait: what the task waits for, and what it was woken with.
  uint32_t event_wait_bits = 0;
  bool event_wait_all = false;
  bool event_clear_on_exit = false;
  bool event_woken = false;
  uint32_t event_result = 0;
  bool delay_aborted = false;
  bool deleted = false;
  char name[configMAX_TASK_NAME_LEN] = {};
};
using Tcb = tskTaskControlBlock;

namespace kernel {

Tcb* current();
uint64_t tick();  // never wraps; xTaskGetTickCount is its low 32 bits
bool scheduler_running();  // started and not suspended
bool in_isr();

// Entry of a kernel call from a task: a preemption point once the scheduler runs.
void api_entry();

// The running task waits on `list` (ordered by priority) for at most `ticks`
// (portMAX_DELAY: for ever) and yields. Returns once it runs again.
void wait_on(List& list, TickType_t ticks);
// Same, first come first served (event groups).
void wait_on_unordered(List& list, TickType_t ticks);
// The running task blocks for `ticks` without waiting on an object (delays,
// notifications) and yields.
void block(TickType_t ticks);
// Wakes the most urgent waiter of `list`; true when it is more urgent than the
// running task (a switch is due).
bool wake_first(List& list);
// Wakes `task` out of whatever it waits in; same result.
bool wake(Tcb* task);
// A switch to a more urgent task: now from a task, at the end of the handler
// from an interrupt.
void yield();

// Mutex priority inheritance.
void mutex_taken(Tcb* holder);
bool priority_inherit(Tcb* holder);
bool priority_disinherit(Tcb* holder);
void priority_disinherit_after_timeout(Tcb* holder, UBaseType_t highest_waiting);
UBaseType_t highest_waiting_priority(List& list);

}  // namespace kernel

// The port's hooks into the scheduler.
void sim_kernel_pendsv();
void sim_kernel_preempt_check();
bool sim_kernel_started();
// Ticks until the next task wakes by time-out (kSimTimeNever: none).
uint64_t sim_kernel_expected_idle_ticks();
// Called by the port once the scheduler starts.
void sim_port_start_scheduler();
void sim_port_idle_sleep();

#endif
