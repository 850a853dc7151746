// The back display service: two packed buffers, the newest frame sent on the panel's
// FR edge, contrast and sleep applied on the service thread.
#include "applications/services/back_display/back_display.h"

#include <algorithm>
#include <cstdlib>

#include "core/check.h"
#include "core/vexo_event_loop.h"
#include "core/vexo_mutex.h"
#include "core/vexo_pubsub.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_gpio.h"
#include "lib/drivers/ssd1320/ssd1320.h"
#include "lib/toolbox/json_config.h"

namespace {

constexpr size_t kWidth = 160;
constexpr size_t kHeight = 80;
constexpr const char* kConfigPath = "/data/config.json";
constexpr const char* kConfigBrightness = "brightness";

constexpr uint32_t kEventDraw = 0x01;
constexpr uint32_t kEventTearing = 0x02;
constexpr uint32_t kEventBrightness = 0x04;
constexpr uint32_t kEventSaveBrightness = 0x08;
constexpr uint32_t kEventSleep = 0x10;

constexpr uint8_t kContrastMin = 1;
constexpr uint8_t kContrastMax = 118;
constexpr uint32_t kSensorLevelMax = 10;

const GpioPin back_display_frame_signal = {GPIOC, 1U << 5};

}  // namespace

struct BackDisplaySrv {
    VexoEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    VexoMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    bool dirty;
    VexoPubSub* light_sensor_events;
    VexoMutex* property_mutex;
    uint8_t sensor_contrast;
    int brightness_override;
    size_t sleep_holders;
};

namespace {

// The settings file is outside input: a value the setter could not have stored is
// brought into its range (negative as 0, beyond a byte as 100), so no table or
// contrast is built from it.
int brightness_from_settings(int32_t value) {
    if(value < 0) return 0;
    if(value > BACK_DISPLAY_BRIGHTNESS_AUTO) return 100;
    return value;
}

void back_display_update_brightness(BackDisplaySrv* instance) {
    if(instance->brightness_override == BACK_DISPLAY_BRIGHTNESS_AUTO) {
        ssd1320_set_contrast(instance->sensor_contrast);
    } else {
        ssd1320_set_contrast(back_display_brightness_to_contrast(static_cast<uint8_t>(instance->brightness_override)));
    }
}

void back_display_tearing_callback(void* context) {
    auto* instance = static_cast<BackDisplaySrv*>(context);
    vexo_event_loop_set_custom_event(instance->event_loop, kEventTearing);
}

void back_display_event_callback(uint32_t events, void* context) {
    vexo_check(context != nullptr);
    auto* instance = static_cast<BackDisplaySrv*>(context);
    if(events & kEventDraw) {
        vexo_check(vexo_mutex_acquire(instance->buffers_mutex, VexoWaitForever) == VexoStatusOk);
        std::swap(instance->send_buffer, instance->draw_buffer);
        instance->dirty = true;
        vexo_check(vexo_mutex_release(instance->buffers_mutex) == VexoStatusOk);
    }
    // The send buffer is the service thread's alone until the next swap, which only
    // this thread makes: the transfer runs without the mutex.
    if((events & kEventTearing) && instance->dirty) {
        ssd1320_draw(instance->send_buffer);
        instance->dirty = false;
    }
    vexo_check(vexo_mutex_acquire(instance->property_mutex, VexoWaitForever) == VexoStatusOk);
    if(events & kEventBrightness) back_display_update_brightness(instance);
    if(events & kEventSleep) ssd1320_sleep_mode(instance->sleep_holders != 0);
    if(events & kEventSaveBrightness) {
        // A failed write keeps the brightness in use; the file is tried again next time.
        json_config_write_single_int(kConfigPath, kConfigBrightness, instance->brightness_override);
    }
    vexo_check(vexo_mutex_release(instance->property_mutex) == VexoStatusOk);
}

BackDisplaySrv* back_display_alloc() {
    auto* instance = static_cast<BackDisplaySrv*>(malloc(sizeof(BackDisplaySrv)));
    vexo_check(instance != nullptr);
    instance->event_loop = vexo_event_loop_alloc();
    instance->buffers_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    instance->send_buffer = instance->data[0];
    instance->draw_buffer = instance->data[1];
    instance->dirty = false;
    instance->light_sensor_events = nullptr;
    instance->property_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);

    int32_t brightness = BACK_DISPLAY_BRIGHTNESS_AUTO;
    const int32_t automatic = BACK_DISPLAY_BRIGHTNESS_AUTO;
    if(json_config_read_single_int(kConfigPath, kConfigBrightness, &brightness, &automatic) != JsonConfigStatusOk) {
        brightness = BACK_DISPLAY_BRIGHTNESS_AUTO;
    }
    instance->brightness_override = brightness_from_settings(brightness);
    instance->sensor_contrast = back_display_sensor_level_to_contrast(0);
    instance->sleep_holders = 0;

    vexo_event_loop_set_custom_event_callback(instance->event_loop, back_display_event_callback, instance);
    ssd1320_init();
    back_display_update_brightness(instance);

    vexo_hal_gpio_init(&back_display_frame_signal, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    vexo_hal_gpio_add_int_callback(&back_display_frame_signal, back_display_tearing_callback, instance);

    vexo_thread_set_current_priority(VexoThreadPriorityHigh);
    vexo_record_create(RECORD_BACK_DISPLAY, instance);
    return instance;
}

}  // namespace

extern "C" {

int32_t back_display_srv(void* arg) {
    (void)arg;
    BackDisplaySrv* instance = back_display_alloc();
    vexo_event_loop_run(instance->event_loop);
    return 0;
}

size_t back_display_get_width(void) { return kWidth; }

size_t back_display_get_height(void) { return kHeight; }

void back_display_draw(BackDisplaySrv* instance, const uint8_t* data) {
    vexo_check(instance != nullptr && data != nullptr);
    vexo_check(vexo_mutex_acquire(instance->buffers_mutex, VexoWaitForever) == VexoStatusOk);
    buffer_l8_to_l4(instance->draw_buffer, data);
    vexo_check(vexo_mutex_release(instance->buffers_mutex) == VexoStatusOk);
    vexo_event_loop_set_custom_event(instance->event_loop, kEventDraw);
}

void back_display_set_brightness(BackDisplaySrv* instance, uint8_t brightness) {
    vexo_check(instance != nullptr);
    vexo_check(vexo_mutex_acquire(instance->property_mutex, VexoWaitForever) == VexoStatusOk);
    instance->brightness_override = brightness;
    vexo_check(vexo_mutex_release(instance->property_mutex) == VexoStatusOk);
    vexo_event_loop_set_custom_event(instance->event_loop, kEventBrightness | kEventSaveBrightness);
}

uint8_t back_display_get_brightness(BackDisplaySrv* instance) {
    vexo_check(instance != nullptr);
    return static_cast<uint8_t>(instance->brightness_override);
}

void back_display_sleep_mode(BackDisplaySrv* instance, bool sleep) {
    vexo_check(instance != nullptr);
    vexo_check(vexo_mutex_acquire(instance->property_mutex, VexoWaitForever) == VexoStatusOk);
    if(sleep) {
        instance->sleep_holders++;
    } else if(instance->sleep_holders > 0) {
        // A release without a hold would wrap the count and keep the panel asleep for good.
        instance->sleep_holders--;
    }
    vexo_check(vexo_mutex_release(instance->property_mutex) == VexoStatusOk);
    vexo_event_loop_set_custom_event(instance->event_loop, kEventSleep);
}

uint8_t back_display_brightness_to_contrast(uint8_t brightness) {
    return static_cast<uint8_t>(std::min<unsigned>(brightness, 100U) * 117U / 100U + 1U);
}

uint8_t back_display_sensor_level_to_contrast(uint32_t level) {
    // 7.1433773 x 1.3242648 ^ level in single precision. The level is a whole number, so
    // the power is a product: the C library's powf would bring its error reporting, and
    // with it stdio, into the image. No value comes near a whole number (the closest,
    // level 7, is 51.02), so the truncation below gives what powf would.
    float value = 7.1433773f;
    for(uint32_t i = 0; i < std::min(level, kSensorLevelMax); ++i) value *= 1.3242648f;
    const auto contrast = static_cast<uint8_t>(static_cast<int32_t>(value));
    if(contrast == 0) return kContrastMin;
    return std::min(contrast, kContrastMax);
}

void buffer_l8_to_l4(uint8_t* dst, const uint8_t* src) {
    for(size_t i = 0; i < SSD1320_FRAME_SIZE; ++i) {
        dst[i] = static_cast<uint8_t>((src[2 * i + 1] & 0xF0U) | (src[2 * i] >> 4));
    }
}

}  // extern "C"
