// The front display service: frames in, the panel's power line followed.
#include "applications/services/front_display/front_display.h"

#include <stdlib.h>
#include <string.h>

#include "applications/services/front_display/front_display_driver.h"
#include "applications/services/front_display/front_display_i.h"
#include "applications/services/front_display/front_display_scan.h"
#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "core/vexo_record.h"
#include "hal/vexo_hal_display_power.h"
#include "lib/toolbox/json_config.h"

namespace {

constexpr const char* kTag = "FrontDisplaySrv";
// Wait after each switch of the panel supply, both at allocation and in each half of a power
// cycle.
constexpr uint32_t kPowerSettleMs = 50;
constexpr uint32_t kStartSettleMs = 5;

// Called from interrupt callbacks, so it never waits: a full queue fails the check instead of
// blocking.
void put_from_isr(FrontDisplaySrv* instance, const FrontDisplayMessage& message) {
    vexo_check(vexo_message_queue_put(instance->message_queue, &message, 0) == VexoStatusOk);
}

// Tags the end message with the transfer counter as read when the interrupt runs; handle only
// clears send_in_progress when it still matches.
void front_display_update_done_callback(void* context) {
    FrontDisplaySrv* instance = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeDrawEnd;
    message.transfer = instance->transfer;
    put_from_isr(instance, message);
}

// The pin level at interrupt time picks On or Off; handle decides whether that means a restart.
void front_display_power_irq_callback(void* context) {
    FrontDisplayMessage message = {};
    message.type = vexo_hal_display_power_pin_read() ? FrontDisplayMessageTypeOn : FrontDisplayMessageTypeOff;
    put_from_isr(static_cast<FrontDisplaySrv*>(context), message);
}

uint8_t brightness_now(const FrontDisplaySrv* instance) {
    return front_display_get_brightness(instance->brightness_override, instance->sensor_level);
}

// The update callback is set after front_display_driver_init because that init clears the whole
// driver state, callback included. front_display_driver_start blocks until its start-up frames
// have gone, then 5 ms more pass.
void front_display_start(FrontDisplaySrv* instance) {
    front_display_scan_init();
    front_display_driver_init(brightness_now(instance));
    front_display_driver_set_update_callback(front_display_update_done_callback, instance);
    front_display_scan_start();
    front_display_driver_start();
    vexo_delay_ms(kStartSettleMs);
}

void front_display_stop() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// Bumping the counter makes a late end message from an earlier transfer stale.
void send_last_frame(FrontDisplaySrv* instance) {
    instance->need_update = false;
    instance->send_in_progress = true;
    instance->transfer = instance->transfer + 1;
    front_display_driver_send_frame(instance->last_frame);
}

// The panel lost its power and has it again: cut it fully, then start from scratch.
void power_cycle(void) {
    // The power-pin interrupt stays off while the supply is cycled, so the cycle's own edges queue
    // no On or Off messages.
    vexo_hal_display_power_pin_interrupt_disable();
    vexo_hal_display_power_disable();
    vexo_delay_ms(kPowerSettleMs);
    vexo_hal_display_power_enable();
    vexo_delay_ms(kPowerSettleMs);
    vexo_hal_display_power_pin_interrupt_enable();
}

void handle(FrontDisplaySrv* instance, const FrontDisplayMessage& message) {
    switch(message.type) {
    case FrontDisplayMessageTypeDraw:
        // Only the newest frame is kept: a second Draw overwrites last_frame before the first goes
        // out. The copy is made before the caller's lock is released, so the caller may reuse its
        // buffer once front_display_draw returns.
        vexo_check(message.frame_buffer != nullptr);
        memcpy(instance->last_frame, message.frame_buffer, FRONT_DISPLAY_FRAME_SIZE);
        if(instance->enabled && !instance->send_in_progress) {
            send_last_frame(instance);
        } else {
            instance->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        // The end of a transfer cut short by a power cycle may arrive after the next one began.
        if(message.transfer == instance->transfer) instance->send_in_progress = false;
        break;
    // The gamma table only affects the next encoding, so need_update makes the last frame go out
    // again with the new brightness.
    case FrontDisplayMessageTypeBrightness:
        instance->brightness_override = message.brightness;
        // A failed write is ignored: the value still applies until the next start.
        json_config_write_single_int(FRONT_DISPLAY_SETTINGS_PATH, FRONT_DISPLAY_SETTINGS_KEY, message.brightness);
        front_display_driver_set_brightness(brightness_now(instance));
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeLightSensor:
        instance->sensor_level = message.brightness;
        front_display_driver_set_brightness(brightness_now(instance));
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeOn:
        // A repeated On edge while running is ignored; otherwise the panel is cycled and started,
        // and the last frame is shown again after the black start-up frames.
        if(instance->enabled) break;
        power_cycle();
        front_display_start(instance);
        instance->enabled = true;
        instance->need_update = true;
        break;
    case FrontDisplayMessageTypeOff:
        // A panel that never started has no hardware to stop (its channels may be others' by now).
        if(instance->enabled) front_display_stop();
        instance->enabled = false;
        // Cleared so the next start can send at once instead of waiting for an end message from a
        // stopped transfer.
        instance->send_in_progress = false;
        break;
    default: break;
    }
}

// Handles one message a call. The lock is released only after handle, which for a Draw means after
// the copy; the final line is where a frame held back while busy or disabled goes out, for example
// after a DrawEnd.
void front_display_message_queue_callback(void* object, void* context) {
    FrontDisplaySrv* instance = static_cast<FrontDisplaySrv*>(context);
    vexo_check(instance != nullptr && object == instance->message_queue);
    FrontDisplayMessage message;
    if(vexo_message_queue_get(instance->message_queue, &message, 0) != VexoStatusOk) {
        vexo_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    handle(instance, message);
    if(message.api_lock != nullptr) vexo_api_lock_unlock(message.api_lock);
    if(instance->enabled && !instance->send_in_progress && instance->need_update) send_last_frame(instance);
}

// For thread callers: waits for room in the queue.
void put(FrontDisplaySrv* instance, const FrontDisplayMessage& message) {
    vexo_check(vexo_message_queue_put(instance->message_queue, &message, VexoWaitForever) == VexoStatusOk);
}

}  // namespace

extern "C" {

// Only reading the settings uses the status-free path: brightness starts as
// FRONT_DISPLAY_BRIGHTNESS_AUTO and the same value is passed as the default, whatever the read
// returns. The power line is switched on, its callback attached, and 50 ms allowed before the
// battery check; the record is created last, so anyone who opens it finds a built service.
FrontDisplaySrv* front_display_alloc(void) {
    FrontDisplaySrv* instance = static_cast<FrontDisplaySrv*>(malloc(sizeof(FrontDisplaySrv)));
    int32_t brightness = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    const int32_t automatic = FRONT_DISPLAY_BRIGHTNESS_AUTO;
    json_config_read_single_int(FRONT_DISPLAY_SETTINGS_PATH, FRONT_DISPLAY_SETTINGS_KEY, &brightness, &automatic);
    instance->brightness_override = brightness;
    instance->sensor_level = 0;
    instance->event_loop = vexo_event_loop_alloc();
    instance->message_queue = vexo_message_queue_alloc(FRONT_DISPLAY_QUEUE_SIZE, sizeof(FrontDisplayMessage));
    vexo_event_loop_subscribe_message_queue(instance->event_loop, instance->message_queue, VexoEventLoopEventIn,
                                            front_display_message_queue_callback, instance);
    instance->power = static_cast<Power*>(vexo_record_open(RECORD_POWER));
    vexo_hal_display_power_pin_init();
    vexo_hal_display_power_enable();
    vexo_hal_display_power_pin_attach_callback(front_display_power_irq_callback, instance);
    vexo_delay_ms(kPowerSettleMs);
    // Without a ready battery the panel stays stopped until the power line reports On.
    if(power_is_battery_ready(instance->power)) {
        front_display_start(instance);
        instance->enabled = true;
    }
    vexo_record_create(RECORD_FRONT_DISPLAY, instance);
    return instance;
}

int32_t front_display_srv(void* p) {
    (void)p;
    FrontDisplaySrv* instance = front_display_alloc();
    VEXO_LOG_I(kTag, "Front Display Service started");
    vexo_event_loop_run(instance->event_loop);
    return 0;
}

// Blocks the caller on its own lock until the service thread has copied the frame.
void front_display_draw(FrontDisplaySrv* instance, const uint8_t* frame_buffer) {
    vexo_check(instance != nullptr && frame_buffer != nullptr);
    FrontDisplayMessage message = {};
    message.api_lock = vexo_api_lock_alloc();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    put(instance, message);
    vexo_api_lock_wait_unlock_and_free(message.api_lock);
}

// Returns without waiting; the service thread applies the value, saves it and resends the last
// frame.
void front_display_set_brightness(FrontDisplaySrv* instance, uint8_t brightness) {
    vexo_check(instance != nullptr);
    FrontDisplayMessage message = {};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness;
    put(instance, message);
}

uint8_t front_display_get_brightness_setting(FrontDisplaySrv* instance) {
    vexo_check(instance != nullptr);
    // The stored value comes from the settings file and may lie outside a byte: -5 reads as 0, 300
    // as 255.
    const int setting = instance->brightness_override;
    return static_cast<uint8_t>(setting < 0 ? 0 : setting > 255 ? 255 : setting);
}

}  // extern "C"
