// Serial control: the port handles, their arbitration, and the log's port.
#include "hal/vexo_hal_serial_control.h"

#include <stddef.h>
#include <stdlib.h>

#include "core/check.h"
#include "core/vexo_api_lock.h"
#include "core/vexo_base.h"
#include "core/vexo_log.h"
#include "core/vexo_message_queue.h"
#include "core/vexo_thread.h"

namespace {

// Requests that the control thread serves one at a time, in queue order.
typedef enum {
    VexoHalSerialControlMessageTypeStop = 0,
    VexoHalSerialControlMessageTypeAcquire = 1,
    VexoHalSerialControlMessageTypeRelease = 2,
    VexoHalSerialControlMessageTypeIsBusy = 3,
    VexoHalSerialControlMessageTypeLogging = 4,
} VexoHalSerialControlMessageType;

// An id of VexoHalSerialIdMax means the log has no port.
struct VexoHalSerialControlLoggingInput {
    VexoHalSerialId id;
    uint32_t baud_rate;
};

// `input` and `output` point into the caller's frame, which waits on `api_lock`.
struct VexoHalSerialControlMessage {
    VexoHalSerialControlMessageType type;
    VexoApiLock api_lock;
    const void* input;
    void* output;
};

// Owned by the control thread, which alone changes handles[].in_use and the log fields. Callers
// only reach them through request().
struct VexoHalSerialControl {
    VexoHalSerialHandle handles[VexoHalSerialIdMax];
    VexoMessageQueue* queue;
    VexoThread* thread;
    // The port the log is configured for. It keeps this value even while a holder has the port and
    // the log is detached.
    VexoHalSerialId log_config_serial_id;
    uint32_t log_config_serial_baud_rate;
    VexoLogHandler log_handler;
    // Non-null only while the log is attached. It then points to handles[log_config_serial_id],
    // whose in_use stays false.
    VexoHalSerialHandle* log_serial;
};

constexpr uint32_t kQueueLength = 8;
constexpr size_t kThreadStack = 512;
constexpr uint32_t kLogBaudMin = 9600;
constexpr uint32_t kLogBaudMax = 4000000;

VexoHalSerialControl* serial_control;

void log_write(const uint8_t* data, size_t size, void* context) {
    // vexo_hal_serial_tx treats an empty buffer as a checked error, so empty writes stop here.
    if(size == 0U) return;
    vexo_hal_serial_tx(static_cast<VexoHalSerialHandle*>(context), data, size, VEXO_HAL_SERIAL_TIMEOUT_NONE);
}

void vexo_hal_serial_control_log_set_handle(VexoHalSerialHandle* handle) {
    VexoHalSerialControl* control = serial_control;
    if(control->log_serial != nullptr) {
        // The handler is removed before the port goes down, so no log write reaches a port that is
        // being deinitialized.
        vexo_log_remove_handler(control->log_handler);
        // Disabling the port drops what its FIFO still holds: the log's last line.
        vexo_hal_serial_tx_wait_complete(control->log_serial);
        vexo_hal_serial_deinit(control->log_serial);
        control->log_serial = nullptr;
    }
    if(handle != nullptr) {
        control->log_serial = handle;
        vexo_hal_serial_init(handle, control->log_config_serial_baud_rate);
        // The handle is the handler's context, and log_write passes it on to vexo_hal_serial_tx.
        control->log_handler = {log_write, handle};
        vexo_log_add_handler(control->log_handler);
    }
}

bool is_log_port(VexoHalSerialId id) { return id == serial_control->log_config_serial_id; }

bool handle_acquire(const VexoHalSerialControlMessage& message) {
    const VexoHalSerialId id = *static_cast<const VexoHalSerialId*>(message.input);
    vexo_check(id < VexoHalSerialIdMax);
    VexoHalSerialHandle* handle = &serial_control->handles[id];
    VexoHalSerialHandle* answer = nullptr;
    // A busy port yields a null answer instead of waiting.
    if(!handle->in_use) {
        // The log's port is handed over by detaching the log first. The log port's handle has
        // in_use false, so only this step takes it away from the log.
        if(is_log_port(id)) vexo_hal_serial_control_log_set_handle(nullptr);
        handle->in_use = true;
        answer = handle;
    }
    *static_cast<VexoHalSerialHandle**>(message.output) = answer;
    return true;
}

bool handle_release(const VexoHalSerialControlMessage& message) {
    VexoHalSerialHandle* handle = *static_cast<VexoHalSerialHandle* const*>(message.input);
    vexo_check(handle != nullptr && handle->in_use);
    // The holder's port is deinitialized before the handle is marked free. If it is the log's
    // port, the log then reinitializes it at the log's configured rate.
    vexo_hal_serial_deinit(handle);
    handle->in_use = false;
    if(is_log_port(handle->id)) vexo_hal_serial_control_log_set_handle(handle);
    return true;
}

bool handle_is_busy(const VexoHalSerialControlMessage& message) {
    const VexoHalSerialId id = *static_cast<const VexoHalSerialId*>(message.input);
    vexo_check(id < VexoHalSerialIdMax);
    *static_cast<bool*>(message.output) = serial_control->handles[id].in_use;
    return true;
}

bool handle_logging(const VexoHalSerialControlMessage& message) {
    const auto& input = *static_cast<const VexoHalSerialControlLoggingInput*>(message.input);
    VexoHalSerialControl* control = serial_control;
    control->log_config_serial_id = input.id;
    control->log_config_serial_baud_rate = input.baud_rate;
    // The log attaches only to a valid, free port. If the port is held, the log stays detached
    // until handle_release reattaches it. Any previous log port is let go in either case.
    const bool attach = input.id < VexoHalSerialIdMax && !control->handles[input.id].in_use;
    vexo_hal_serial_control_log_set_handle(attach ? &control->handles[input.id] : nullptr);
    return true;
}

// Returning false is what ends the thread's main loop.
bool handle_stop(const VexoHalSerialControlMessage&) { return false; }

bool serve(const VexoHalSerialControlMessage& message) {
    bool go_on = true;
    switch(message.type) {
    case VexoHalSerialControlMessageTypeStop: go_on = handle_stop(message); break;
    case VexoHalSerialControlMessageTypeAcquire: go_on = handle_acquire(message); break;
    case VexoHalSerialControlMessageTypeRelease: go_on = handle_release(message); break;
    case VexoHalSerialControlMessageTypeIsBusy: go_on = handle_is_busy(message); break;
    case VexoHalSerialControlMessageTypeLogging: go_on = handle_logging(message); break;
    default: vexo_crash(VEXO_CHECK_MESSAGE_CHECK);
    }
    // The caller is released only after its handler has run, because input and output point into
    // the caller's frame.
    if(message.api_lock != nullptr) vexo_api_lock_unlock(message.api_lock);
    return go_on;
}

int32_t serial_control_thread(void* context) {
    auto* control = static_cast<VexoHalSerialControl*>(context);
    VexoHalSerialControlMessage message;
    for(;;) {
        // Waits with no time limit. A failed get is a checked error.
        vexo_check(vexo_message_queue_get(control->queue, &message, VexoWaitForever) == VexoStatusOk);
        if(!serve(message)) break;
    }
    // Requests already queued behind the stop are still answered.
    while(vexo_message_queue_get(control->queue, &message, 0) == VexoStatusOk) serve(message);
    return 0;
}

void request(VexoHalSerialControlMessageType type, const void* input, void* output) {
    // Each request gets its own lock, and the caller blocks on it until serve unlocks it. A
    // request therefore returns only after the thread has finished it.
    VexoHalSerialControlMessage message = {type, vexo_api_lock_alloc(), input, output};
    vexo_check(vexo_message_queue_put(serial_control->queue, &message, VexoWaitForever) == VexoStatusOk);
    vexo_api_lock_wait_unlock_and_free(message.api_lock);
}

}  // namespace

extern "C" {

void vexo_hal_serial_control_init(void) {
    vexo_check(serial_control == nullptr);
    auto* control = static_cast<VexoHalSerialControl*>(malloc(sizeof(VexoHalSerialControl)));
    // Every handle starts free and carries its own id, which handle_release reads to match the
    // log's port.
    for(int id = 0; id < VexoHalSerialIdMax; ++id) {
        control->handles[id] = {static_cast<VexoHalSerialId>(id), false};
    }
    control->queue = vexo_message_queue_alloc(kQueueLength, sizeof(VexoHalSerialControlMessage));
    control->thread = vexo_thread_alloc_ex("SerialControlDriver", kThreadStack, serial_control_thread, control);
    vexo_thread_set_priority(control->thread, VexoThreadPriorityHighest);
    // VexoHalSerialIdMax means no log port until vexo_hal_serial_control_set_logging_config runs.
    control->log_config_serial_id = VexoHalSerialIdMax;
    control->log_serial = nullptr;
    // serial_control is published before the thread starts, since the handlers read it.
    serial_control = control;
    vexo_thread_start(control->thread);
}

VexoHalSerialHandle* vexo_hal_serial_control_acquire(VexoHalSerialId serial_id) {
    vexo_check(serial_id < VexoHalSerialIdMax);
    VexoHalSerialHandle* handle = nullptr;
    request(VexoHalSerialControlMessageTypeAcquire, &serial_id, &handle);
    return handle;
}

void vexo_hal_serial_control_release(VexoHalSerialHandle* handle) {
    vexo_check(handle != nullptr);
    request(VexoHalSerialControlMessageTypeRelease, &handle, nullptr);
}

bool vexo_hal_serial_control_is_busy(VexoHalSerialId serial_id) {
    vexo_check(serial_id < VexoHalSerialIdMax);
    bool busy = false;
    request(VexoHalSerialControlMessageTypeIsBusy, &serial_id, &busy);
    return busy;
}

void vexo_hal_serial_control_set_logging_config(VexoHalSerialId serial_id, uint32_t baud_rate) {
    // Unlike the other calls, this allows VexoHalSerialIdMax, which detaches the log from any
    // port.
    vexo_check(serial_id <= VexoHalSerialIdMax);
    vexo_check(baud_rate >= kLogBaudMin && baud_rate <= kLogBaudMax);
    // The rate checks run even before init, but the setting itself is dropped when serial control
    // does not exist yet.
    if(serial_control == nullptr) return;
    vexo_check(vexo_hal_serial_is_baud_rate_supported(nullptr, baud_rate));
    const VexoHalSerialControlLoggingInput input = {serial_id, baud_rate};
    request(VexoHalSerialControlMessageTypeLogging, &input, nullptr);
}

}  // extern "C"
