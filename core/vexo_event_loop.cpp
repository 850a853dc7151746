/*
 * Runs a single-threaded dispatcher that sleeps on one task-notification word of its owner thread.
 * Senders OR flag bits into that word. Each wake clears every bit and handles them in turn: one
 * waiting subscription, all queued timer requests, all pending calls and the custom events. After
 * that, one expired timer fires, or the tick runs if none did. Subscriptions are kept in an
 * address-sorted list and, once ready, in a waiting list that other threads and interrupts push to
 * under a critical section. Timers live in a list sorted by time left and change only through
 * requests the owner queues.
 */
#include "core/vexo_event_loop.h"

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_thread.h"

#include <FreeRTOS.h>
#include <core_cm33.h>
#include <task.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Task-notification word of the owner thread that carries the loop's flags.
constexpr UBaseType_t kEventLoopNotifyIndex = 2;

constexpr const char* kTag = "VexoEventLoop";

// Signal 0 asks a thread to exit.
constexpr uint32_t kSignalExit = 0;

// A link embedded in the element it chains, so that moving an element between lists
// never allocates. Zero-filled means unlinked.
struct ListNode {
    ListNode* prev;
    ListNode* next;
};

// Circular doubly-linked list with its own head; Offset is where the ListNode sits in T.
template <typename T, size_t Offset>
class IntrusiveList {
public:
    // The head points at itself when the list is empty; at() maps the head to nullptr, which ends
    // every walk.
    IntrusiveList()
        : head_{&head_, &head_} {
    }
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;

    bool empty() const {
        return head_.next == &head_;
    }
    // An unlinked node has a null next, which remove() restores; a linked node never does, because
    // the list is circular.
    static bool is_linked(T* value) {
        return node(value)->next != nullptr;
    }
    T* front() {
        return at(head_.next);
    }
    T* back() {
        return at(head_.prev);
    }
    T* next(T* value) {
        return at(node(value)->next);
    }
    T* prev(T* value) {
        return at(node(value)->prev);
    }
    void push_back(T* value) {
        link_before(&head_, node(value));
    }
    void push_front(T* value) {
        link_before(head_.next, node(value));
    }
    void insert_after(T* position, T* value) {
        link_before(node(position)->next, node(value));
    }
    void insert_before(T* position, T* value) {
        link_before(node(position), node(value));
    }
    // The value must be linked; clearing both pointers marks it unlinked so it can be linked
    // again.
    void remove(T* value) {
        ListNode* n = node(value);
        n->prev->next = n->next;
        n->next->prev = n->prev;
        n->prev = nullptr;
        n->next = nullptr;
    }
    // Returns nullptr on an empty list.
    T* pop_front() {
        T* value = front();
        if(value) {
            remove(value);
        }
        return value;
    }

private:
    // Steps from the element to its embedded node by the fixed field offset; at() steps back the
    // other way.
    static ListNode* node(T* value) {
        return reinterpret_cast<ListNode*>(reinterpret_cast<char*>(value) + Offset);
    }
    T* at(ListNode* n) {
        return n == &head_ ? nullptr : reinterpret_cast<T*>(reinterpret_cast<char*>(n) - Offset);
    }
    // Asserts the node is free, then splices it between position->prev and position. The four
    // writes work for an empty list too, where both neighbours are the head.
    static void link_before(ListNode* position, ListNode* n) {
        vexo_assert(n->next == nullptr);
        n->prev = position->prev;
        n->next = position;
        position->prev->next = n;
        position->prev = n;
    }

    ListNode head_;
};

} // namespace

// One subscription: it sits in the loop's tree by object address, and in the waiting list while it
// is ready.
struct VexoEventLoopItem {
    VexoEventLoop* owner; // none once the item is to be freed after its callback
    VexoEventLoopEvent event;
    void* object;
    const VexoEventLoopContract* contract;
    VexoEventLoopEventCallback callback;
    void* callback_context;
    ListNode waiting_link;
    ListNode tree_link;
};

// next_interval holds the value given to start until the loop applies the request, then it is
// copied into interval. request_link queues the timer for the loop, and timer_link keeps it in the
// sorted list while it is active.
struct VexoEventLoopTimer {
    VexoEventLoop* owner;
    VexoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    uint32_t next_interval;
    ListNode timer_link;
    ListNode request_link;
    VexoEventLoopTimerRequest request;
    bool active;
    bool periodic;
};

struct VexoEventLoopPendingQueueItem {
    VexoEventLoopPendingCallback callback;
    void* context;
    ListNode link;
};

namespace {

using ItemTree = IntrusiveList<VexoEventLoopItem, offsetof(VexoEventLoopItem, tree_link)>;
using WaitingList = IntrusiveList<VexoEventLoopItem, offsetof(VexoEventLoopItem, waiting_link)>;
using TimerList = IntrusiveList<VexoEventLoopTimer, offsetof(VexoEventLoopTimer, timer_link)>;
using TimerQueue = IntrusiveList<VexoEventLoopTimer, offsetof(VexoEventLoopTimer, request_link)>;
using PendingQueue =
    IntrusiveList<VexoEventLoopPendingQueueItem, offsetof(VexoEventLoopPendingQueueItem, link)>;

struct VexoEventLoopTick {
    uint32_t interval;
    uint32_t prev_time;
    VexoEventLoopTickCallback callback;
    void* callback_context;
};

// events is ORed from any context and swapped to zero by the loop, both under a critical section.
struct VexoEventLoopCustom {
    volatile uint32_t events;
    VexoEventLoopCustomCallback callback;
    void* context;
};

} // namespace

struct VexoEventLoop {
    VexoThreadId thread_id;
    volatile VexoEventLoopState state;
    VexoEventLoopItem* volatile current_item;
    // Ordered by object address. A loop has a handful of subscriptions and they are
    // only looked up when subscribing, so a sorted list serves as the ordered map.
    ItemTree tree;
    WaitingList waiting_list;
    TimerList timer_list;
    TimerQueue timer_queue;
    PendingQueue pending_queue;
    VexoEventLoopTick tick;
    VexoEventLoopCustom custom;
};

namespace {

// Always false in an interrupt, so owner-only calls made from an interrupt are fatal.
bool is_owner(const VexoEventLoop* loop) {
    return !vexo_kernel_is_irq() && vexo_thread_get_current_id() == loop->thread_id;
}

// ORs loop flags into the owner's notification word; any context.
void flags_set(VexoEventLoop* loop, uint32_t flags) {
    // The thread id is used directly as the task handle to notify.
    auto task = static_cast<TaskHandle_t>(loop->thread_id);
    if(vexo_kernel_is_irq()) {
        BaseType_t woken = pdFALSE;
        (void)xTaskNotifyIndexedFromISR(task, kEventLoopNotifyIndex, flags, eSetBits, &woken);
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskNotifyIndexed(task, kEventLoopNotifyIndex, flags, eSetBits);
    }
}

// Ticks left until `start + interval`, 0 once due; correct across tick wrap-around.
uint32_t remaining(uint32_t start, uint32_t interval, uint32_t now) {
    // Unsigned subtraction keeps this right across wrap: start 0xFFFFFFF0, interval 0x20, now 0x05
    // gives elapsed 0x15 and 0x0B left.
    const uint32_t elapsed = now - start;
    return elapsed >= interval ? 0 : interval - elapsed;
}

uint32_t timer_remaining(const VexoEventLoopTimer* timer, uint32_t now) {
    return remaining(timer->start_time, timer->interval, now);
}

// The link slot of a subscription's direction; any other direction is fatal.
using LinkSlot = VexoEventLoopItem* VexoEventLoopLink::*;

// Flag bits are masked off, so In|Edge selects the same slot as In.
LinkSlot link_slot(VexoEventLoopEvent event) {
    switch(event & VexoEventLoopEventMask) {
    case VexoEventLoopEventIn:
        return &VexoEventLoopLink::item_in;
    case VexoEventLoopEventOut:
        return &VexoEventLoopLink::item_out;
    default:
        vexo_crash();
    }
}

VexoEventLoopEvent direction(const VexoEventLoopItem* item) {
    return static_cast<VexoEventLoopEvent>(item->event & VexoEventLoopEventMask);
}

bool item_level(const VexoEventLoopItem* item) {
    return item->contract->get_level(item->object, direction(item));
}

// The list is sorted by address, so the walk stops at the first larger object.
VexoEventLoopItem* tree_find(VexoEventLoop* loop, const void* object) {
    for(VexoEventLoopItem* item = loop->tree.front(); item; item = loop->tree.next(item)) {
        if(item->object == object) {
            return item;
        }
        if(reinterpret_cast<uintptr_t>(item->object) > reinterpret_cast<uintptr_t>(object)) {
            break;
        }
    }
    return nullptr;
}

// Equal keys never arrive here, because subscribe checks tree_find first.
void tree_insert(VexoEventLoop* loop, VexoEventLoopItem* new_item) {
    const auto key = reinterpret_cast<uintptr_t>(new_item->object);
    for(VexoEventLoopItem* item = loop->tree.front(); item; item = loop->tree.next(item)) {
        if(reinterpret_cast<uintptr_t>(item->object) > key) {
            loop->tree.insert_before(item, new_item);
            return;
        }
    }
    loop->tree.push_back(new_item);
}

// Takes the item out of the loop and its object's link. Inside a critical section.
// Returns whether the caller frees it now: the item whose callback is running is only
// orphaned and freed once the callback has returned.
bool item_detach(VexoEventLoop* loop, VexoEventLoopItem* item) {
    vexo_check(item->owner == loop);
    loop->tree.remove(item);

    VexoEventLoopLink* link = item->contract->get_link(item->object);
    LinkSlot slot = link_slot(item->event);
    vexo_check(link->*slot == item);
    link->*slot = nullptr;

    if(WaitingList::is_linked(item)) {
        loop->waiting_list.remove(item);
    }
    // The running callback still holds this item, so it is only orphaned; process_waiting frees it
    // once the callback returns.
    if(item == loop->current_item) {
        item->owner = nullptr;
        return false;
    }
    return true;
}

void subscribe(
    VexoEventLoop* loop,
    void* object,
    const VexoEventLoopContract* contract,
    VexoEventLoopEvent event,
    VexoEventLoopEventCallback callback,
    void* context) {
    vexo_check(loop);
    vexo_check(is_owner(loop));
    vexo_check(object);
    vexo_assert(contract);
    vexo_check(callback);

    // Allocated before the critical section: the heap must not be used with interrupts
    // masked.
    auto* item = static_cast<VexoEventLoopItem*>(malloc(sizeof(VexoEventLoopItem)));
    item->owner = loop;
    item->contract = contract;
    item->object = object;
    item->event = event;
    item->callback = callback;
    item->callback_context = context;

    {
        vexo::CriticalSection critical;
        // The lookup is by object alone, so one loop can hold only one subscription per object,
        // whatever its direction.
        vexo_check(tree_find(loop, object) == nullptr);
        VexoEventLoopLink* link = contract->get_link(object);
        LinkSlot slot = link_slot(event);
        // The slot is in the object itself, so this check covers subscribers from every loop.
        vexo_check(link->*slot == nullptr);
        tree_insert(loop, item);
        link->*slot = item;
    }

    // Data that arrived before the subscription would otherwise wait for the next change.
    if(!(event & VexoEventLoopEventFlagEdge) && item_level(item)) {
        vexo::CriticalSection critical;
        vexo_event_loop_item_notify(item);
    }
}

// Handles only the exit signal, by stopping the loop it was registered with.
bool signal_callback(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal == kSignalExit) {
        vexo_event_loop_stop(static_cast<VexoEventLoop*>(context));
        return true;
    }
    return false;
}

// Handles one ready item per call, so a busy object cannot starve the rest of the turn.
void process_waiting(VexoEventLoop* loop) {
    VexoEventLoopItem* item = nullptr;
    {
        vexo::CriticalSection critical;
        item = loop->waiting_list.pop_front();
    }
    if(item == nullptr) {
        return;
    }

    if(item->event & VexoEventLoopEventFlagOnce) {
        // Unsubscribed before the call, so the item outlives the unsubscription until
        // its callback has returned.
        loop->current_item = item;
        vexo_event_loop_unsubscribe(loop, item->object);
    }

    loop->current_item = item;
    VexoEventLoopProcessStatus status = VexoEventLoopProcessStatusComplete;
    if(item->event & VexoEventLoopEventFlagEdge) {
        item->callback(item->object, item->callback_context);
    } else if(item_level(item)) {
        item->callback(item->object, item->callback_context);
        // An unsubscribed object may already be freed by its callback: ask it nothing.
        if(item->owner && item_level(item)) {
            status = VexoEventLoopProcessStatusIncomplete;
        }
    }
    loop->current_item = nullptr;
    // A null owner means the item was unsubscribed during its callback, so it is freed here.
    if(item->owner == nullptr) {
        status = VexoEventLoopProcessStatusFreeLater;
    }

    if(status == VexoEventLoopProcessStatusIncomplete) {
        // To the back: other waiting objects get their turn first.
        vexo::CriticalSection critical;
        vexo_event_loop_item_notify(item);
    } else if(status == VexoEventLoopProcessStatusFreeLater) {
        free(item);
    }

    // The wake cleared the Event bit, so it is raised again while items remain; otherwise they
    // would wait for the next notify.
    bool more = false;
    {
        vexo::CriticalSection critical;
        more = !loop->waiting_list.empty();
    }
    if(more) {
        flags_set(loop, VexoEventLoopFlagEvent);
    }
}

// Keeps the list ascending by time left. Walking from the back places a new timer after others
// with equal time left, e.g. left 5 among 3, 5, 9 goes between 5 and 9.
void timer_insert(VexoEventLoop* loop, VexoEventLoopTimer* timer, uint32_t now) {
    const uint32_t left = timer_remaining(timer, now);
    // From the back, so timers due at the same time fire in the order they started.
    for(VexoEventLoopTimer* other = loop->timer_list.back(); other; other = loop->timer_list.prev(other)) {
        if(timer_remaining(other, now) <= left) {
            loop->timer_list.insert_after(other, timer);
            return;
        }
    }
    loop->timer_list.push_front(timer);
}

// The owner thread alone queues requests, so this queue needs no critical section. An active timer
// is taken off the list first, so start re-inserts it at a fresh position, while stop and free
// leave it off.
void process_timer_requests(VexoEventLoop* loop) {
    while(VexoEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        if(timer->active) {
            loop->timer_list.remove(timer);
        }
        const VexoEventLoopTimerRequest request = timer->request;
        timer->request = VexoEventLoopTimerRequestNone;
        switch(request) {
        case VexoEventLoopTimerRequestStart: {
            const uint32_t now = vexo_get_tick();
            timer->active = true;
            timer->interval = timer->next_interval;
            timer->start_time = now;
            timer_insert(loop, timer, now);
            break;
        }
        case VexoEventLoopTimerRequestStop:
            timer->active = false;
            break;
        case VexoEventLoopTimerRequestFree:
            free(timer);
            break;
        default:
            vexo_crash();
        }
    }
}

// Fires at most one timer; returns whether one fired.
bool process_expired_timers(VexoEventLoop* loop) {
    // The list is sorted, so only the front can be due.
    VexoEventLoopTimer* timer = loop->timer_list.front();
    const uint32_t now = vexo_get_tick();
    if(timer == nullptr || now - timer->start_time < timer->interval) {
        return false;
    }

    loop->timer_list.remove(timer);
    if(timer->periodic) {
        // Missed periods are skipped, not replayed: the next expiry stays on the grid of
        // the start time, the first one after now.
        const uint32_t elapsed = now - timer->start_time;
        // Example: start 100, interval 10, now 135 gives elapsed 35 and a new start of 130, due at
        // 140. With interval 0 the timer restarts from now and fires again on each turn.
        timer->start_time = timer->interval ? timer->start_time + elapsed / timer->interval * timer->interval : now;
        timer_insert(loop, timer, now);
    } else {
        timer->active = false;
    }
    // Called last, after the list is consistent, so the callback may queue requests for this or
    // any other timer.
    timer->callback(timer->context);
    return true;
}

void process_tick(VexoEventLoop* loop) {
    VexoEventLoopTick& tick = loop->tick;
    if(tick.callback == nullptr || vexo_get_tick() - tick.prev_time < tick.interval) {
        return;
    }
    // One interval per turn: a tick that fell behind catches up over the next turns.
    tick.prev_time += tick.interval;
    tick.callback(tick.callback_context);
}

// Pops under a critical section because any thread may push, but runs each call outside it; every
// queued call runs in this wake.
void process_pending(VexoEventLoop* loop) {
    while(true) {
        VexoEventLoopPendingQueueItem* pending = nullptr;
        {
            vexo::CriticalSection critical;
            pending = loop->pending_queue.pop_front();
        }
        if(pending == nullptr) {
            return;
        }
        pending->callback(pending->context);
        free(pending);
    }
}

void process_custom(VexoEventLoop* loop) {
    if(loop->custom.callback == nullptr) {
        return;
    }
    uint32_t events = 0;
    {
        vexo::CriticalSection critical;
        events = loop->custom.events;
        // Swapped to zero atomically, so bits raised during the callback reach the next call.
        loop->custom.events = 0;
    }
    loop->custom.callback(events, loop->custom.context);
}

// Ticks to the nearer of the front timer and the tick, 0 when either is already due, and
// VexoWaitForever when neither exists.
uint32_t wait_time(VexoEventLoop* loop) {
    const uint32_t now = vexo_get_tick();
    uint32_t wait = VexoWaitForever;
    if(VexoEventLoopTimer* timer = loop->timer_list.front()) {
        wait = timer_remaining(timer, now);
    }
    if(loop->tick.callback) {
        const uint32_t tick_wait = remaining(loop->tick.prev_time, loop->tick.interval, now);
        wait = tick_wait < wait ? tick_wait : wait;
    }
    return wait;
}

void timer_request(VexoEventLoopTimer* timer, VexoEventLoopTimerRequest request) {
    vexo_check(timer);
    VexoEventLoop* loop = timer->owner;
    vexo_check(is_owner(loop));
    // A newer request replaces one not yet applied; the timer moves to the back of the queue.
    if(timer->request != VexoEventLoopTimerRequestNone) {
        // Only the last request made before the loop gets to it counts; a freed timer
        // takes no more requests.
        vexo_check(timer->request != VexoEventLoopTimerRequestFree);
        loop->timer_queue.remove(timer);
    }
    timer->request = request;
    loop->timer_queue.push_back(timer);
    // The owner notifies itself, so its next wait returns at once.
    flags_set(loop, VexoEventLoopFlagTimer);
}

} // namespace

extern "C" void vexo_event_loop_item_notify(VexoEventLoopItem* item) {
    vexo_assert(item->owner);
    VexoEventLoop* loop = item->owner;
    // Notifying an item that is already waiting does not queue it twice.
    if(!WaitingList::is_linked(item)) {
        loop->waiting_list.push_back(item);
    }
    // Called inside the notifier's critical section; setting the flag there only makes
    // the owner ready, the switch itself waits until the section ends.
    flags_set(loop, VexoEventLoopFlagEvent);
}

VexoEventLoop* vexo_event_loop_alloc(void) {
    vexo_check(!vexo_kernel_is_irq());
    // Placement new with value-initialization zeroes tick and custom and self-links every list
    // head.
    auto* loop = new(malloc(sizeof(VexoEventLoop))) VexoEventLoop{};
    loop->thread_id = vexo_thread_get_current_id();
    loop->state = VexoEventLoopStateStopped;

    // Bits left over from an earlier loop of this thread are not events of this one.
    (void)xTaskNotifyStateClearIndexed(nullptr, kEventLoopNotifyIndex);
    (void)ulTaskNotifyValueClearIndexed(nullptr, kEventLoopNotifyIndex, 0xFFFFFFFFU);
    return loop;
}

void vexo_event_loop_free(VexoEventLoop* loop) {
    vexo_check(loop);
    vexo_check(is_owner(loop));
    vexo_check(loop->state == VexoEventLoopStateStopped);

    // Queued stops and frees are applied first, so the timer list holds only timers that are still
    // running.
    process_timer_requests(loop);
    vexo_check(loop->timer_list.empty());
    {
        vexo::CriticalSection critical;
        vexo_check(loop->waiting_list.empty());
    }

    // Subscriptions still in place would leave their objects pointing at freed items.
    while(VexoEventLoopItem* item = loop->tree.front()) {
        {
            vexo::CriticalSection critical;
            (void)item_detach(loop, item);
        }
        free(item);
    }
    while(VexoEventLoopPendingQueueItem* pending = loop->pending_queue.pop_front()) {
        free(pending);
    }

    uint32_t flags = 0;
    // With timeout 0 this reads and clears whatever bits arrived without blocking.
    const bool notified = xTaskNotifyWaitIndexed(kEventLoopNotifyIndex, 0, VexoEventLoopFlagAll, &flags, 0) == pdTRUE;
    // The timer requests were applied just above (typically the frees made after the
    // loop stopped): their flag is no event left behind.
    flags &= ~static_cast<uint32_t>(VexoEventLoopFlagTimer);
    if(notified && flags != 0) {
        vexo_log_print_format(
            VexoLogLevelNone, kTag, "Some events were not processed: 0x%lx", static_cast<unsigned long>(flags));
    }

    // Built with placement new, so it is destroyed explicitly before the memory is freed.
    loop->~VexoEventLoop();
    free(loop);
}

void vexo_event_loop_run(VexoEventLoop* loop) {
    vexo_check(loop);
    vexo_check(is_owner(loop));

    VexoThread* thread = vexo_thread_get_current();
    // A signal callback the thread already has is left in place; only this loop's own one is
    // removed on stop.
    if(thread && vexo_thread_get_signal_callback(thread) == nullptr) {
        vexo_thread_set_signal_callback(thread, signal_callback, loop);
    }

    if(loop->tick.callback) {
        // Restarting the baseline keeps time spent stopped from counting as missed ticks.
        loop->tick.prev_time = vexo_get_tick();
    }
    loop->state = VexoEventLoopStateRunning;

    while(true) {
        uint32_t flags = 0;
        // All flag bits are cleared on exit from the wait, so each bit set since the last wake is
        // seen once.
        if(xTaskNotifyWaitIndexed(kEventLoopNotifyIndex, 0, VexoEventLoopFlagAll, &flags, wait_time(loop)) ==
           pdTRUE) {
            // Stop is checked first; other bits that came in the same wake are not handled.
            if(flags & VexoEventLoopFlagStop) {
                loop->state = VexoEventLoopStateStopped;
                if(thread && vexo_thread_get_signal_callback(thread) == signal_callback) {
                    vexo_thread_set_signal_callback(thread, nullptr, nullptr);
                }
                return;
            }
            if(flags & VexoEventLoopFlagEvent) {
                process_waiting(loop);
            }
            if(flags & VexoEventLoopFlagTimer) {
                process_timer_requests(loop);
            }
            if(flags & VexoEventLoopFlagPending) {
                process_pending(loop);
            }
            if(flags & VexoEventLoopFlagCustom) {
                process_custom(loop);
            }
        }

        // Runs on every turn, whether it ended with a notify or a timeout; the tick runs only on
        // turns where no timer fired.
        if(!process_expired_timers(loop)) {
            process_tick(loop);
        }
    }
}

// Only sets the bit; the loop returns at its next wake.
void vexo_event_loop_stop(VexoEventLoop* loop) {
    vexo_check(loop);
    flags_set(loop, VexoEventLoopFlagStop);
}

void vexo_event_loop_subscribe_message_queue(
    VexoEventLoop* loop,
    VexoMessageQueue* queue,
    VexoEventLoopEvent event,
    VexoEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, queue, &vexo_message_queue_event_loop_contract, event, callback, context);
}

void vexo_event_loop_subscribe_stream_buffer(
    VexoEventLoop* loop,
    VexoStreamBuffer* buffer,
    VexoEventLoopEvent event,
    VexoEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, buffer, &vexo_stream_buffer_event_loop_contract, event, callback, context);
}

void vexo_event_loop_subscribe_semaphore(
    VexoEventLoop* loop,
    VexoSemaphore* semaphore,
    VexoEventLoopEvent event,
    VexoEventLoopEventCallback callback,
    void* context) {
    subscribe(loop, semaphore, &vexo_semaphore_event_loop_contract, event, callback, context);
}

void vexo_event_loop_unsubscribe(VexoEventLoop* loop, void* object) {
    vexo_check(loop);
    vexo_check(is_owner(loop));

    VexoEventLoopItem* item = nullptr;
    bool free_now = false;
    {
        vexo::CriticalSection critical;
        item = tree_find(loop, object);
        vexo_check(item);
        // Detaching under the critical section keeps notifiers from queuing the item meanwhile;
        // the free happens outside it.
        free_now = item_detach(loop, item);
    }
    if(free_now) {
        free(item);
    }
}

void vexo_event_loop_tick_set(
    VexoEventLoop* loop,
    uint32_t interval,
    VexoEventLoopTickCallback callback,
    void* context) {
    vexo_check(loop);
    vexo_check(is_owner(loop));
    // An interval of 0 is allowed only when the tick is being cleared.
    vexo_check(callback == nullptr || interval > 0);

    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    // The tick's first expiry counts from this call.
    loop->tick.prev_time = vexo_get_tick();
}

void vexo_event_loop_set_custom_event_callback(
    VexoEventLoop* loop,
    VexoEventLoopCustomCallback callback,
    void* context) {
    vexo_check(loop);
    vexo_check(is_owner(loop));
    vexo_check(callback);

    loop->custom.callback = callback;
    loop->custom.context = context;
    // Bits may have arrived before any callback existed, since process_custom skips without one,
    // so the flag is raised again.
    if(loop->custom.events) {
        flags_set(loop, VexoEventLoopFlagCustom);
    }
}

void vexo_event_loop_set_custom_event(VexoEventLoop* loop, uint32_t events) {
    vexo_check(loop);
    {
        vexo::CriticalSection critical;
        // Read-modify-write from any context, hence the critical section.
        loop->custom.events = loop->custom.events | events;
    }
    flags_set(loop, VexoEventLoopFlagCustom);
}

void vexo_event_loop_pend_callback(VexoEventLoop* loop, VexoEventLoopPendingCallback callback, void* context) {
    vexo_check(loop);
    vexo_check(callback);

    // Allocated outside the critical section; only the queue push is guarded.
    auto* pending =
        static_cast<VexoEventLoopPendingQueueItem*>(malloc(sizeof(VexoEventLoopPendingQueueItem)));
    pending->callback = callback;
    pending->context = context;
    {
        vexo::CriticalSection critical;
        loop->pending_queue.push_back(pending);
    }
    flags_set(loop, VexoEventLoopFlagPending);
}

VexoEventLoopTimer* vexo_event_loop_timer_alloc(
    VexoEventLoop* loop,
    VexoEventLoopTimerCallback callback,
    VexoEventLoopTimerType type,
    void* context) {
    vexo_check(loop);
    vexo_check(is_owner(loop));
    vexo_check(callback);
    vexo_check(type == VexoEventLoopTimerTypeOnce || type == VexoEventLoopTimerTypePeriodic);

    auto* timer = static_cast<VexoEventLoopTimer*>(malloc(sizeof(VexoEventLoopTimer)));
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->periodic = type == VexoEventLoopTimerTypePeriodic;
    timer->request = VexoEventLoopTimerRequestNone;
    timer->active = false;
    // A new timer is inactive and has no queued request until it is started.
    return timer;
}

void vexo_event_loop_timer_start(VexoEventLoopTimer* timer, uint32_t interval) {
    vexo_check(timer);
    // Only staged; the loop copies it into interval when it applies the request.
    timer->next_interval = interval;
    timer_request(timer, VexoEventLoopTimerRequestStart);
}

void vexo_event_loop_timer_restart(VexoEventLoopTimer* timer) {
    vexo_check(timer);
    // Reuses the interval applied by the last start.
    timer->next_interval = timer->interval;
    timer_request(timer, VexoEventLoopTimerRequestStart);
}

void vexo_event_loop_timer_stop(VexoEventLoopTimer* timer) {
    timer_request(timer, VexoEventLoopTimerRequestStop);
}

void vexo_event_loop_timer_free(VexoEventLoopTimer* timer) {
    timer_request(timer, VexoEventLoopTimerRequestFree);
}

uint32_t vexo_event_loop_timer_get_interval(VexoEventLoopTimer* timer) {
    vexo_check(timer);
    // Returns the applied interval, not one staged by a start the loop has not reached yet.
    return timer->interval;
}
