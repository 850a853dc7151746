// Event groups: 24 bits, tasks waiting for any or all of theirs. Setting bits wakes
// every waiter whose condition holds (in the order they began to wait) and then
// clears the bits those waiters asked to clear. From an interrupt, set and clear
// are handed to the timer service task.
#include <new>

#include "event_groups.h"
#include "platform/sim/kernel/kernel.h"

// Keeps one group's bits and its waiting tasks in a struct built in place inside the caller's
// static storage. A setter ORs in the new bits, then walks the waiters in the order they began to
// wait, marks each one whose condition now holds with a woken flag and a snapshot of the bits, and
// wakes it. The bits those waiters asked to clear are removed only after the walk. A waiter writes
// its condition into its own task block before blocking, and on resuming reads the woken flag to
// tell a wake from a time-out.
struct EventGroupDef_t {
  EventBits_t bits = 0;
  kernel::List waiters;
};

// The struct is placement-constructed in the caller's StaticEventGroup_t, so it must fit there.
static_assert(sizeof(EventGroupDef_t) <= sizeof(StaticEventGroup_t), "StaticEventGroup_t too small");

namespace {

using namespace kernel;

// The top byte is reserved; set, clear and wait assert that their masks leave it alone.
constexpr EventBits_t kControlBits = 0xff000000UL;

// Example: bits 0b0110, wanted 0b0011: any-mode gives 0b0010 != 0, true; all-mode gives 0b0010 !=
// 0b0011, false.
bool satisfied(EventBits_t bits, EventBits_t wanted, bool all) {
  return all ? (bits & wanted) == wanted : (bits & wanted) != 0;
}

}  // namespace

EventGroupHandle_t xEventGroupCreateStatic(StaticEventGroup_t* pxEventGroupBuffer) {
  configASSERT(pxEventGroupBuffer != nullptr);
  api_entry();
  return new (pxEventGroupBuffer) EventGroupDef_t;
}

void vEventGroupDelete(EventGroupHandle_t xEventGroup) {
  configASSERT(xEventGroup != nullptr);
  // Waiters are released with no bits.
  bool yield_required = false;
  // Relies on wake taking the task off this list; otherwise the head would never change.
  while (Item* item = xEventGroup->waiters.head()) {
    Tcb* t = static_cast<Tcb*>(item->owner);
    // Marking the task woken with result 0 makes its wait return 0 instead of taking the time-out
    // path.
    t->event_woken = true;
    t->event_result = 0;
    if (wake(t)) yield_required = true;
  }
  if (yield_required) yield();
}

EventBits_t xEventGroupSetBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet) {
  configASSERT(xEventGroup != nullptr && (uxBitsToSet & kControlBits) == 0);
  api_entry();
  EventGroupDef_t* g = xEventGroup;
  g->bits |= uxBitsToSet;
  EventBits_t to_clear = 0;
  bool yield_required = false;
  // The successor is saved before wake, which unlinks the item it is standing on.
  Item* item = g->waiters.end.next;
  while (item != &g->waiters.end) {
    Item* next = item->next;
    Tcb* t = static_cast<Tcb*>(item->owner);
    if (satisfied(g->bits, t->event_wait_bits, t->event_wait_all)) {
      if (t->event_clear_on_exit) to_clear |= t->event_wait_bits;
      t->event_woken = true;
      // Each woken waiter receives the bits before any clear-on-exit takes effect.
      t->event_result = g->bits;
      if (wake(t)) yield_required = true;
    }
    item = next;
  }
  // Clearing after the walk lets every waiter test the same bits. Example: A waits on bit 0 with
  // clear, B on bits 0 and 1 with all; setting both wakes A and B, then clears bit 0.
  g->bits &= ~to_clear;
  const EventBits_t result = g->bits;
  if (yield_required) yield();
  return result;
}

EventBits_t xEventGroupClearBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
  configASSERT(xEventGroup != nullptr && (uxBitsToClear & kControlBits) == 0);
  // Returns the bits as they were before clearing.
  const EventBits_t before = xEventGroup->bits;
  xEventGroup->bits &= ~uxBitsToClear;
  return before;
}

EventBits_t xEventGroupWaitBits(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToWaitFor,
                                const BaseType_t xClearOnExit, const BaseType_t xWaitForAllBits,
                                TickType_t xTicksToWait) {
  EventGroupDef_t* g = xEventGroup;
  configASSERT(g != nullptr && uxBitsToWaitFor != 0 && (uxBitsToWaitFor & kControlBits) == 0);
  configASSERT(!(xTaskGetSchedulerState() == taskSCHEDULER_SUSPENDED && xTicksToWait != 0));
  api_entry();
  const bool all = xWaitForAllBits != pdFALSE;
  const bool clear = xClearOnExit != pdFALSE;
  EventBits_t result = g->bits;
  // Already satisfied: returns without blocking, with the bits before the optional clear.
  if (satisfied(result, uxBitsToWaitFor, all)) {
    if (clear) g->bits &= ~uxBitsToWaitFor;
    return result;
  }
  // A zero wait is a poll: the current bits, unsatisfied.
  if (xTicksToWait == 0) return result;
  Tcb* t = current();
  t->event_wait_bits = uxBitsToWaitFor;
  t->event_wait_all = all;
  t->event_clear_on_exit = clear;
  t->event_woken = false;
  // Arrival order, not priority, decides who is tested first by the setter.
  wait_on_unordered(g->waiters, xTicksToWait);
  // A setter stored the bits that satisfied this task, already past any clear it asked for.
  if (t->event_woken) return t->event_result;
  // Timed out: the bits as they are now, cleared if they happen to satisfy the wait.
  result = g->bits;
  if (satisfied(result, uxBitsToWaitFor, all) && clear) g->bits &= ~uxBitsToWaitFor;
  return result;
}

EventBits_t xEventGroupSync(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                            const EventBits_t uxBitsToWaitFor, TickType_t xTicksToWait) {
  configASSERT(xEventGroup != nullptr);
  const EventBits_t before = xEventGroup->bits;
  // Example: bits 0b001, set 0b010, wait 0b011; together they satisfy, so it returns 0b011 and
  // clears 0b011 without blocking.
  if (((before | uxBitsToSet) & uxBitsToWaitFor) == uxBitsToWaitFor) {
    xEventGroup->bits |= uxBitsToSet;
    const EventBits_t result = xEventGroup->bits;
    xEventGroup->bits &= ~uxBitsToWaitFor;
    return result;
  }
  xEventGroupSetBits(xEventGroup, uxBitsToSet);
  // Sync always waits for all the bits and clears them on exit.
  return xEventGroupWaitBits(xEventGroup, uxBitsToWaitFor, pdTRUE, pdTRUE, xTicksToWait);
}

EventBits_t xEventGroupGetBitsFromISR(EventGroupHandle_t xEventGroup) {
  configASSERT(xEventGroup != nullptr);
  return xEventGroup->bits;
}

// Runs in the timer service task, where setting may wake and yield.
void vEventGroupSetBitsCallback(void* pvEventGroup, uint32_t ulBitsToSet) {
  xEventGroupSetBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToSet);
}

void vEventGroupClearBitsCallback(void* pvEventGroup, uint32_t ulBitsToClear) {
  xEventGroupClearBits(static_cast<EventGroupHandle_t>(pvEventGroup), ulBitsToClear);
}

BaseType_t xEventGroupSetBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToSet,
                                     BaseType_t* pxHigherPriorityTaskWoken) {
  // The result says only whether the call was queued; the bits change later.
  return xTimerPendFunctionCallFromISR(&vEventGroupSetBitsCallback, xEventGroup, uxBitsToSet,
                                       pxHigherPriorityTaskWoken);
}

BaseType_t xEventGroupClearBitsFromISR(EventGroupHandle_t xEventGroup, const EventBits_t uxBitsToClear) {
  return xTimerPendFunctionCallFromISR(&vEventGroupClearBitsCallback, xEventGroup, uxBitsToClear, nullptr);
}
