/*
 * Wraps a FreeRTOS task in a VexoThread object whose memory begins with the task's static control
 * block, so the object pointer doubles as the task handle. A thread is configured while Stopped,
 * then vexo_thread_start creates the task running thread_body. thread_body runs the callback and
 * flushes output. It then queues the object to the scrubber and suspends itself. vexo_thread_scrub
 * deletes the task and only then marks the thread Stopped, which releases join, free and the
 * return code. Thread flags live in a separate task-notification word, read and written with
 * FreeRTOS notify calls.
 */
#include "core/vexo_thread.h"

#include "core/check.h"
#include "core/memmgr.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_string.h"
#include "hal/vexo_hal_memory.h"

#include "FreeRTOS.h"
#include "task.h"
#include "core_cm33.h"

#include <new>
#include <stdlib.h>
#include <string.h>

namespace {

// Task-local storage slot that holds a task's VexoThread.
constexpr BaseType_t kThreadTlsIndex = 1;
// Task-notification word that carries thread flags.
constexpr UBaseType_t kThreadFlagsNotifyIndex = 1;

// Upper bound enforced by vexo_thread_set_stack_size.
constexpr size_t kStackSizeMax = 262140;
// vexo_thread_set_priority and vexo_thread_set_current_priority reject anything above this.
constexpr uint32_t kPriorityMax = VexoThreadPriorityIsr;
// vexo_thread_join sleeps this many ticks between state checks.
constexpr uint32_t kJoinPollTicks = 2;
// Lets the thread's last releases settle before its allocation balance is read.
constexpr uint32_t kHeapTraceSettleMs = 33;
constexpr const char kTag[] = "VexoThread";

// Carries finished threads from thread_body to vexo_thread_scrub; vexo_thread_init must create it
// before any thread finishes.
VexoMessageQueue* vexo_thread_scrub_message_queue = nullptr;

} // namespace

// output_flush hands buffer to write_callback when one is set, otherwise to the log.
struct VexoThreadStdout {
    VexoThreadStdoutWriteCallback write_callback;
    VexoString* buffer;
    void* context;
};

struct VexoThreadStdin {
    VexoThreadStdinReadCallback read_callback;
    VexoString* unread_buffer;
    void* context;
};

struct VexoThread {
    // First member: the object's address is its task handle.
    StaticTask_t container;
    // Owned by the thread: malloc'd for ordinary threads and freed in vexo_thread_free, taken from
    // the pool for service threads.
    StackType_t* stack_buffer;

    // Written by thread_body and by the scrubber's task while vexo_thread_join polls it from
    // another task.
    volatile uint8_t state;
    // Set once the callback returns; read through vexo_thread_get_return_code only after Stopped.
    int32_t ret;

    VexoThreadCallback callback;
    void* context;

    VexoThreadStateCallback state_callback;
    void* state_context;

    VexoThreadSignalCallback signal_callback;
    void* signal_context;

    char* name;
    char* appid;

    uint8_t priority;
    size_t stack_size;
    // Allocation balance recorded at exit, only when heap tracing was on.
    size_t heap_size;

    VexoThreadStdout output;
    VexoThreadStdin input;

    // Service threads may not be freed, joined, resized or return from their callback.
    bool is_service;
    bool heap_trace_enabled;
};

// task_handle casts the object pointer to a task handle, which is only valid with the control
// block at offset 0.
static_assert(offsetof(VexoThread, container) == 0, "the thread object is its task's control block");

namespace {

TaskHandle_t task_handle(VexoThread* thread) {
    return reinterpret_cast<TaskHandle_t>(thread);
}

// A null task means the calling task; a task whose slot was never set yields null.
VexoThread* thread_of_task(TaskHandle_t task) {
    return static_cast<VexoThread*>(pvTaskGetThreadLocalStoragePointer(task, kThreadTlsIndex));
}

VexoThreadState state_of(const VexoThread* thread) {
    return static_cast<VexoThreadState>(thread->state);
}

void check_stopped(const VexoThread* thread) {
    vexo_check(thread);
    vexo_check(state_of(thread) == VexoThreadStateStopped);
}

// The state is stored before the callback runs, so the callback sees it through
// vexo_thread_get_state.
void set_state(VexoThread* thread, VexoThreadState state) {
    thread->state = static_cast<uint8_t>(state);
    if(thread->state_callback) {
        thread->state_callback(thread, state, thread->state_context);
    }
}

// Replaces an owned text with a private copy of `text` (or none). Copies before it
// frees: `text` may be the old value itself.
void replace_text(char** field, const char* text) {
    // For example, replace_text(&t->name, t->name) duplicates the old string, frees the original
    // and keeps the copy.
    char* copy = text ? strdup(text) : nullptr;
    free(*field);
    *field = copy;
}

// Shared by both allocators: the thread inherits its identity and heap tracing from
// whoever creates it.
void init_object(VexoThread* thread) {
    thread->output.buffer = vexo_string_alloc();
    thread->input.unread_buffer = vexo_string_alloc();

    // A creator that is not a VexoThread, such as the timer task, leaves appid as "unknown".
    VexoThread* parent = vexo_thread_get_current();
    const char* appid = "unknown";
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        appid = "driver";
    } else if(parent && parent->appid) {
        appid = parent->appid;
    }
    replace_text(&thread->appid, appid);

    thread->priority = VexoThreadPriorityNormal;

    // Tree mode follows the creating thread's setting, and creation from a non-thread context
    // leaves tracing off.
    switch(vexo_hal_memory_get_heap_track_mode()) {
    case VexoHalMemoryHeapTrackModeAll:
        thread->heap_trace_enabled = true;
        break;
    case VexoHalMemoryHeapTrackModeTree:
        thread->heap_trace_enabled = parent ? parent->heap_trace_enabled : false;
        break;
    default:
        thread->heap_trace_enabled = false;
        break;
    }
}

// With flags 0x6 and result 0x4: any-mode gives true, all-mode gives false.
bool flags_satisfied(uint32_t result, uint32_t flags, bool wait_all) {
    return wait_all ? (result & flags) == flags : (result & flags) != 0U;
}

// The buffer is reset after delivery, so the same bytes are never sent twice.
void output_flush(VexoThread* thread) {
    VexoString* buffer = thread->output.buffer;
    const size_t size = vexo_string_size(buffer);
    if(size == 0) {
        return;
    }
    const char* data = vexo_string_get_cstr(buffer);
    if(thread->output.write_callback) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vexo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
    vexo_string_reset(buffer);
}

// A non-zero balance is logged as an error, because the thread ended holding memory.
void report_heap_balance(VexoThread* thread, VexoThreadId thread_id) {
    vexo_delay_ms(kHeapTraceSettleMs);
    thread->heap_size = memmgr_heap_get_thread_memory(thread_id);
    vexo_log_print_format(
        thread->heap_size ? VexoLogLevelError : VexoLogLevelInfo,
        kTag,
        "%s allocation balance: %zu",
        thread->name ? thread->name : "Thread",
        thread->heap_size);
    memmgr_heap_disable_thread_trace(thread_id);
}

[[noreturn]] void thread_body(void* context) {
    vexo_check(context);
    VexoThread* thread = static_cast<VexoThread*>(context);
    // The slot of a freshly created task must still be empty; a set slot means the task was reused
    // without scrubbing.
    vexo_check(thread_of_task(nullptr) == nullptr);
    vTaskSetThreadLocalStoragePointer(nullptr, kThreadTlsIndex, thread);

    vexo_check(state_of(thread) == VexoThreadStateStarting);
    set_state(thread, VexoThreadStateRunning);

    // The id is the task handle; memmgr tracks allocations by it.
    const VexoThreadId thread_id = vexo_thread_get_current_id();
    if(thread->heap_trace_enabled) {
        memmgr_heap_enable_thread_trace(thread_id);
    }

    thread->ret = thread->callback(thread->context);

    if(thread->is_service) {
        vexo_crash("Service threads MUST NOT return");
    }

    if(thread->heap_trace_enabled) {
        report_heap_balance(thread, thread_id);
    }

    // The state must still be Running here: nothing else changes it while the callback runs.
    vexo_check(state_of(thread) == VexoThreadStateRunning);
    output_flush(thread);

    // A task never deletes itself: the scrubber does it once this one is suspended.
    set_state(thread, VexoThreadStateStopping);
    // Blocks while the 8-slot queue is full, until the scrubber takes an entry.
    vexo_check(
        vexo_message_queue_put(vexo_thread_scrub_message_queue, &thread, VexoWaitForever) ==
        VexoStatusOk);
    vTaskSuspend(nullptr);

    // Reached only if the suspended task were resumed.
    vexo_crash("You are doing it wrong");
}

} // namespace

void vexo_thread_init(void) {
    // Eight finished threads can wait for the scrubber before their tasks block.
    vexo_thread_scrub_message_queue = vexo_message_queue_alloc(8, sizeof(VexoThread*));
}

void vexo_thread_scrub(void) {
    VexoThread* thread = nullptr;
    vexo_check(
        vexo_message_queue_get(vexo_thread_scrub_message_queue, &thread, VexoWaitForever) ==
        VexoStatusOk);
    vexo_check(thread);

    // The slot is checked and cleared before deletion so that no task-local storage
    // of a deleted task is ever touched.
    const TaskHandle_t task = task_handle(thread);
    vexo_check(thread_of_task(task) == thread);
    vTaskSetThreadLocalStoragePointer(task, kThreadTlsIndex, nullptr);
    vTaskDelete(task);

    // Stopped is set only after vTaskDelete, so a thread seen as Stopped has no task left; the
    // state callback runs in the scrubber's task.
    set_state(thread, VexoThreadStateStopped);
}

VexoThread* vexo_thread_alloc(void) {
    // Value-initialisation zeroes every field, so the state starts as Stopped and all pointers
    // start as null.
    VexoThread* thread = new(malloc(sizeof(VexoThread))) VexoThread{};
    init_object(thread);
    return thread;
}

VexoThread* vexo_thread_alloc_ex(const char* name, size_t stack_size, VexoThreadCallback callback, void* context) {
    VexoThread* thread = vexo_thread_alloc();
    vexo_thread_set_name(thread, name);
    vexo_thread_set_stack_size(thread, stack_size);
    vexo_thread_set_callback(thread, callback);
    vexo_thread_set_context(thread, context);
    return thread;
}

VexoThread* vexo_thread_alloc_service(const char* name, size_t stack_size, VexoThreadCallback callback, void* context) {
    // Pool memory is never returned, which matches vexo_thread_free refusing service threads.
    VexoThread* thread = new(memmgr_alloc_from_pool(sizeof(VexoThread))) VexoThread{};
    init_object(thread);
    thread->stack_buffer = static_cast<StackType_t*>(memmgr_alloc_from_pool(stack_size));
    thread->stack_size = stack_size;
    thread->is_service = true;
    vexo_thread_set_name(thread, name);
    vexo_thread_set_callback(thread, callback);
    vexo_thread_set_context(thread, context);
    return thread;
}

// The strings and the stack go first, and the object itself last, since the earlier steps read its
// fields.
void vexo_thread_free(VexoThread* thread) {
    vexo_check(thread);
    vexo_check(!thread->is_service);
    check_stopped(thread);

    free(thread->name);
    free(thread->appid);
    free(thread->stack_buffer);
    vexo_string_free(thread->output.buffer);
    vexo_string_free(thread->input.unread_buffer);
    thread->~VexoThread();
    free(thread);
}

void vexo_thread_set_name(VexoThread* thread, const char* name) {
    check_stopped(thread);
    replace_text(&thread->name, name);
}

void vexo_thread_set_appid(VexoThread* thread, const char* appid) {
    check_stopped(thread);
    replace_text(&thread->appid, appid);
}

void vexo_thread_set_stack_size(VexoThread* thread, size_t stack_size) {
    check_stopped(thread);
    vexo_check(stack_size > 0 && stack_size <= kStackSizeMax);
    // xTaskCreateStatic takes the depth in StackType_t units, so the byte size must divide evenly.
    vexo_check(stack_size % sizeof(StackType_t) == 0);
    vexo_check(!thread->is_service);

    // The old stack is released before the new allocation; the thread is Stopped, so no task uses
    // it.
    free(thread->stack_buffer);
    thread->stack_buffer = static_cast<StackType_t*>(malloc(stack_size));
    thread->stack_size = stack_size;
}

void vexo_thread_set_callback(VexoThread* thread, VexoThreadCallback callback) {
    check_stopped(thread);
    thread->callback = callback;
}

void vexo_thread_set_context(VexoThread* thread, void* context) {
    check_stopped(thread);
    thread->context = context;
}

void vexo_thread_set_state_callback(VexoThread* thread, VexoThreadStateCallback callback, void* context) {
    check_stopped(thread);
    thread->state_callback = callback;
    thread->state_context = context;
}

void vexo_thread_set_priority(VexoThread* thread, VexoThreadPriority priority) {
    check_stopped(thread);
    vexo_check(static_cast<uint32_t>(priority) <= kPriorityMax);
    thread->priority = static_cast<uint8_t>(priority);
}

void vexo_thread_set_current_priority(VexoThreadPriority priority) {
    vexo_check(static_cast<uint32_t>(priority) <= kPriorityMax);
    vTaskPrioritySet(nullptr, static_cast<UBaseType_t>(priority));
}

void vexo_thread_set_signal_callback(VexoThread* thread, VexoThreadSignalCallback callback, void* context) {
    vexo_check(thread);
    // Another task may only change the handler while the thread is not running.
    vexo_check(state_of(thread) == VexoThreadStateStopped || vexo_thread_get_current() == thread);
    thread->signal_callback = callback;
    thread->signal_context = context;
}

VexoThreadSignalCallback vexo_thread_get_signal_callback(const VexoThread* thread) {
    vexo_check(thread);
    return thread->signal_callback;
}

VexoThreadState vexo_thread_get_state(const VexoThread* thread) {
    vexo_check(thread);
    return state_of(thread);
}

int32_t vexo_thread_get_return_code(const VexoThread* thread) {
    check_stopped(thread);
    return thread->ret;
}

void vexo_thread_start(VexoThread* thread) {
    vexo_check(thread);
    vexo_check(thread->callback);
    vexo_check(state_of(thread) == VexoThreadStateStopped);
    vexo_check(thread->stack_size > 0);

    set_state(thread, VexoThreadStateStarting);

    // The depth is in words: with a 4-byte StackType_t, 4096 bytes give 1024.
    const TaskHandle_t task = xTaskCreateStatic(
        thread_body,
        thread->name,
        static_cast<uint32_t>(thread->stack_size / sizeof(StackType_t)),
        thread,
        thread->priority,
        thread->stack_buffer,
        &thread->container);
    // The returned handle must be the object itself, as task_handle assumes.
    vexo_check(task == task_handle(thread));
}

bool vexo_thread_join(VexoThread* thread) {
    vexo_check(thread);
    vexo_check(!thread->is_service);
    vexo_check(vexo_thread_get_current() != thread);

    // The loop has no time-out and ends only when the scrubber marks the thread Stopped.
    while(state_of(thread) != VexoThreadStateStopped) {
        vexo_delay_tick(kJoinPollTicks);
    }
    return true;
}

VexoThreadId vexo_thread_get_current_id(void) {
    return xTaskGetCurrentTaskHandle();
}

VexoThread* vexo_thread_get_current(void) {
    // Before the scheduler starts there is no current task to ask.
    if(xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) {
        return nullptr;
    }
    return thread_of_task(nullptr);
}

const char* vexo_thread_get_appid(VexoThreadId thread_id) {
    constexpr const char* kSystem = "system";
    // Interrupts and a null id have no owning thread to ask.
    if(vexo_kernel_is_irq() || thread_id == nullptr) {
        return kSystem;
    }
    const VexoThread* thread = thread_of_task(static_cast<TaskHandle_t>(thread_id));
    if(thread == nullptr || thread->appid == nullptr) {
        return kSystem;
    }
    return thread->appid;
}

void vexo_thread_yield(void) {
    vexo_check(!vexo_kernel_is_irq());
    taskYIELD();
}

// Bits in VexoFlagError are refused because they would be mistaken for an error code by the
// caller.
uint32_t vexo_thread_flags_set(VexoThreadId thread_id, uint32_t flags) {
    if(thread_id == nullptr || (flags & VexoFlagError) != 0U) {
        return VexoFlagErrorParameter;
    }

    // One notify-and-query, so the value returned is the word right after this update.
    const TaskHandle_t task = static_cast<TaskHandle_t>(thread_id);
    uint32_t previous = 0;
    if(vexo_kernel_is_irq()) {
        BaseType_t woken = pdFALSE;
        (void)xTaskNotifyAndQueryIndexedFromISR(task, kThreadFlagsNotifyIndex, flags, eSetBits, &previous, &woken);
        // Switches on interrupt exit if the notified task now outranks the interrupted one.
        portYIELD_FROM_ISR(woken);
    } else {
        (void)xTaskNotifyAndQueryIndexed(task, kThreadFlagsNotifyIndex, flags, eSetBits, &previous);
    }
    // For example, a previous word of 0x1 with flags 0x4 returns 0x5.
    return previous | flags;
}

uint32_t vexo_thread_flags_wait(uint32_t flags, uint32_t options, uint32_t timeout) {
    if(vexo_kernel_is_irq()) {
        return VexoFlagErrorISR;
    }
    if((flags & VexoFlagError) != 0U) {
        return VexoFlagErrorParameter;
    }

    // The clear mask holds only the awaited bits, so other flags stay in the word for later waits.
    const uint32_t clear = (options & VexoFlagNoClear) ? 0U : flags;
    const bool wait_all = (options & VexoFlagWaitAll) != 0U;
    const uint32_t start = xTaskGetTickCount();
    uint32_t remaining = timeout;

    // A notification only wakes a waiter once: flags that came with an earlier one
    // (and were not awaited then) sit in the word without a pending notification.
    // Take them first, atomically, or such a flag would wait for the next sender.
    const TaskHandle_t self = xTaskGetCurrentTaskHandle();
    // Returns the word as it was before the awaited bits were cleared.
    uint32_t result = ulTaskNotifyValueClearIndexed(self, kThreadFlagsNotifyIndex, clear);
    if(flags_satisfied(result, flags, wait_all)) {
        return result;
    }

    while(true) {
        uint32_t received = 0;
        // Clears nothing on entry, so bits set since the first read survive; `clear` is applied on
        // exit, and `received` is the word before that.
        if(xTaskNotifyWaitIndexed(kThreadFlagsNotifyIndex, 0, clear, &received, remaining) != pdTRUE) {
            return timeout == 0U ? VexoFlagErrorResource : VexoFlagErrorTimeout;
        }

        // Earlier matched bits are carried across wakeups, so all-mode can collect the flags one
        // notification at a time.
        result = (result & flags) | received;
        if(flags_satisfied(result, flags, wait_all)) {
            return result;
        }
        // A zero timeout is a poll: one unsatisfying notification ends it.
        if(timeout == 0U) {
            return VexoFlagErrorResource;
        }
        if(timeout != VexoWaitForever) {
            // The time-out counts from the call, not from the last notification.
            const uint32_t elapsed = xTaskGetTickCount() - start;
            // With timeout 10, start 100 and now 107, the next wait gets 3 ticks; past the
            // deadline it gets 0.
            remaining = elapsed >= timeout ? 0U : timeout - elapsed;
        }
    }
}
