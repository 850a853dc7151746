// The SSD1320 driver: commands and frames over the back display's SPI handle, with the
// data/command line telling the controller which is which.
#include "lib/drivers/ssd1320/ssd1320.h"

#include <array>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_gpio.h"

namespace {

const GpioPin ssd1320_supply_enable = {GPIOC, 1U << 0};
const GpioPin ssd1320_data_command = {GPIOC, 1U << 4};

constexpr uint32_t kTransferTimeout = 100;
constexpr uint8_t kTableEnd = 0xFF;
constexpr uint8_t kTableDelay = 0xFE;
constexpr size_t kCommandMax = 16;
constexpr size_t kClearChunk = 32;

constexpr uint8_t kCommandDisplayOff = 0xAE;
constexpr uint8_t kCommandDisplayOn = 0xAF;
constexpr uint8_t kCommandContrast = 0x81;

// Columns 0 to 79 (two pixels each), rows 0 to 159: the controller's whole memory
// width and the rows the panel's 80 lines are taken from.
constexpr std::array<uint8_t, 6> kAddressWindow = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

VexoHalSpiBusHandle* handle() { return &vexo_hal_spi_bus_handle_back_display; }

// With the handle acquired: the window as commands, then the line high for data.
void open_window() {
    vexo_hal_gpio_write(&ssd1320_data_command, false);
    vexo_hal_spi_bus_tx(handle(), kAddressWindow.data(), kAddressWindow.size(), kTransferTimeout);
    vexo_hal_gpio_write(&ssd1320_data_command, true);
}

void send_single(uint8_t first, const uint8_t* parameter) {
    uint8_t command[2] = {first, parameter != nullptr ? *parameter : uint8_t{0}};
    ssd1320_send_command(handle(), command, parameter != nullptr ? 2 : 1);
}

}  // namespace

extern "C" {

// Length-prefixed commands; the parameter bytes are the panel maker's and go as listed.
const uint8_t display_init_table_ssd1320[66] = {
    0x00, 0xAE,              // display off
    0x01, 0xD5, 0x22,        // clock divide ratio, oscillator frequency
    0x01, 0xA8, 0x4F,        // multiplex ratio 80
    0x01, 0xD3, 0x78,        // display offset 120
    0x01, 0xA2, 0x00,        // display start line 0
    0x00, 0xA1,              // segment re-map
    0x00, 0xC0,              // common output scan direction normal
    0x01, 0xDA, 0x32,        // segment pins hardware configuration
    0x01, 0x81, 0x27,        // contrast
    0x01, 0xBC, 0x10,        // pre-charge voltage
    0x01, 0xD9, 0x42,        // pre-charge period
    0x01, 0xDB, 0x30,        // common deselect voltage level
    0x01, 0xAD, 0x10,        // current reference selection
    0x03, 0xD8, 0xD5, 0xF0, 0x21,
    0x0F, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,  // grey scale
    0x01, 0x20, 0x00,        // horizontal addressing
    0x00, 0xA4,              // show the memory
    0x00, 0xA6,              // not inverted
    0xFF,
};

void ssd1320_send_command(VexoHalSpiBusHandle* bus_handle, uint8_t* command, size_t len) {
    vexo_check(bus_handle != nullptr && command != nullptr);
    vexo_hal_gpio_write(&ssd1320_data_command, false);
    vexo_hal_spi_acquire(bus_handle);
    vexo_hal_spi_bus_tx(bus_handle, command, len, kTransferTimeout);
    vexo_hal_spi_release(bus_handle);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t table_len) {
    vexo_check(table != nullptr);
    uint8_t command[kCommandMax];
    size_t at = 0;
    for(;;) {
        vexo_check(at < table_len);
        const uint8_t entry = table[at++];
        if(entry == kTableEnd) return;
        if(entry == kTableDelay) {
            vexo_check(at < table_len);
            vexo_delay_ms(table[at++]);
            continue;
        }
        const size_t length = size_t{entry} + 1;
        vexo_check(length <= kCommandMax && table_len - at >= length);
        for(size_t i = 0; i < length; ++i) command[i] = table[at + i];
        at += length;
        ssd1320_send_command(handle(), command, length);
    }
}

void ssd1320_init(void) {
    vexo_hal_gpio_init(&ssd1320_supply_enable, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
    vexo_hal_gpio_write(&ssd1320_supply_enable, false);
    vexo_hal_gpio_write(&ssd1320_data_command, true);
    vexo_hal_gpio_init(&ssd1320_data_command, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    vexo_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof display_init_table_ssd1320);
    ssd1320_clear();
    vexo_hal_gpio_write(&ssd1320_supply_enable, true);
    vexo_delay_ms(5);
    ssd1320_sleep_mode(false);
    vexo_delay_ms(10);
}

void ssd1320_clear(void) {
    static const uint8_t zeros[kClearChunk] = {};
    vexo_hal_spi_acquire(handle());
    open_window();
    for(size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearChunk) {
        vexo_hal_spi_bus_tx(handle(), zeros, kClearChunk, kTransferTimeout);
    }
    vexo_hal_spi_release(handle());
}

void ssd1320_draw(const uint8_t* buf) {
    vexo_check(buf != nullptr);
    vexo_hal_spi_acquire(handle());
    open_window();
    vexo_hal_spi_bus_tx(handle(), buf, SSD1320_FRAME_SIZE, kTransferTimeout);
    vexo_hal_spi_release(handle());
}

void ssd1320_set_contrast(uint8_t contrast) { send_single(kCommandContrast, &contrast); }

void ssd1320_sleep_mode(bool sleep) { send_single(sleep ? kCommandDisplayOff : kCommandDisplayOn, nullptr); }

}  // extern "C"
