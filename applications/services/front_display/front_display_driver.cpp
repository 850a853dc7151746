// The LED driver chain: register set, start-up frames, frame sends.
#include "applications/services/front_display/front_display_driver.h"

#include <string.h>

#include "applications/services/front_display/front_display_scan.h"
#include "applications/services/front_display/front_display_transfer.h"
#include "core/check.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"

extern "C" {

FrontDisplayDriver led_driver;

}  // extern "C"

namespace {

constexpr uint32_t kStartupFrameGapMs = 5;

struct RegisterWrite {
    LedDriverCommand command;
    uint16_t data[3];
};

// 24 scan lines and data mapping; blanking 31, 28 and 23 for the chips of byte 2, 1
// and 0 at full gain; the PWM and mapping options; then the outputs on.
constexpr RegisterWrite kRegisterSet[] = {
    {LedDriverCmdWriteCfg1, {0x1730, 0x1730, 0x1730}},
    {LedDriverCmdWriteCfg2, {0x7FFF, 0x73FF, 0x5FFF}},
    {LedDriverCmdWriteCfg3, {0x41F7, 0x41F7, 0x41F7}},
    {LedDriverCmdWriteCfg4, {0x4001, 0x4001, 0x4001}},
    {LedDriverCmdEnOp, {0, 0, 0}},
};

void encode(const uint8_t* frame) {
    front_display_frame_encode(led_driver.spi_buf, frame, led_driver.gamma_lut, led_driver.index_lut);
}

}  // namespace

extern "C" {

void led_driver_write_reg(LedDriverCommand cmd, const uint16_t* data) {
    vexo_check(data != nullptr);
    led_driver_reg_write_encode(led_driver.spi_buf, cmd, data);
    octospi_send_buf_prepare(&led_driver, led_driver.spi_buf, FRONT_DISPLAY_REG_WRITE_SIZE);
    front_display_driver_send_buf_start();
    octospi_wait_end(&led_driver);
}

void front_display_driver_init(uint8_t initial_brightness) {
    memset(&led_driver, 0, sizeof led_driver);
    front_display_index_lut_build(led_driver.index_lut);
    front_display_gamma_lut_generate(led_driver.gamma_lut, FRONT_DISPLAY_GAMMA, initial_brightness);
    octospi_init();
    octospi_dma_init(&led_driver);
    for(const RegisterWrite& write : kRegisterSet) led_driver_write_reg(write.command, write.data);
}

void front_display_driver_deinit(void) {
    octospi_dma_deinit(&led_driver);
    octospi_deinit();
}

void front_display_driver_start(void) {
    static const uint8_t kBlack[FRONT_DISPLAY_FRAME_SIZE] = {};
    encode(kBlack);
    // The check after the tenth send still sees 9: eleven black frames in all.
    while(led_driver.refresh_count < FRONT_DISPLAY_STARTUP_FRAMES) {
        vexo_delay_ms(kStartupFrameGapMs);
        front_display_driver_send_buffer(&led_driver);
    }
}

void front_display_driver_send_frame(const uint8_t* frame_buf) {
    vexo_check(frame_buf != nullptr);
    encode(frame_buf);
    front_display_driver_send_buffer(&led_driver);
}

void front_display_driver_set_brightness(uint8_t brightness) {
    front_display_gamma_lut_generate(led_driver.gamma_lut, FRONT_DISPLAY_GAMMA, brightness);
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    led_driver.load_done_callback = callback;
    led_driver.callback_context = context;
}

void front_display_driver_transfer_done(void) {
    if(led_driver.refresh_count < FRONT_DISPLAY_STARTUP_FRAMES) {
        led_driver.refresh_count++;
    } else if(led_driver.refresh_count == FRONT_DISPLAY_STARTUP_FRAMES) {
        // The eleventh black frame is in: the panel may light.
        front_display_scan_output_enable(true);
        led_driver.refresh_count++;
    } else if(led_driver.load_done_callback != nullptr) {
        led_driver.load_done_callback(led_driver.callback_context);
    }
}

}  // extern "C"
