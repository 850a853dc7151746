// The board's SPI bus (SPI1) and the back display's handle on it.
#include "core/check.h"
#include "core/vexo_log.h"
#include "core/vexo_mutex.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_spi.h"

namespace {

VexoMutex* vexo_hal_spi_bus_1_mutex;

const GpioPin back_display_mosi = {GPIOA, 1U << 7};
const GpioPin back_display_sck = {GPIOA, 1U << 5};
const GpioPin back_display_cs = {GPIOA, 1U << 6};

void bus_1_event(VexoHalSpiBus* bus, VexoHalSpiBusEvent event) {
    switch(event) {
    case VexoHalSpiBusEventInit:
        vexo_hal_spi_bus_1_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case VexoHalSpiBusEventDeinit:
        vexo_mutex_free(vexo_hal_spi_bus_1_mutex);
        vexo_hal_spi_bus_1_mutex = nullptr;
        break;
    case VexoHalSpiBusEventLock:
        vexo_check(vexo_mutex_acquire(vexo_hal_spi_bus_1_mutex, VexoWaitForever) == VexoStatusOk);
        break;
    case VexoHalSpiBusEventUnlock:
        vexo_check(vexo_mutex_release(vexo_hal_spi_bus_1_mutex) == VexoStatusOk);
        break;
    case VexoHalSpiBusEventActivate: vexo_hal_bus_enable(VexoHalBusSPI1); break;
    case VexoHalSpiBusEventDeactivate: vexo_hal_bus_disable(VexoHalBusSPI1); break;
    }
}

void back_display_event(VexoHalSpiBusHandle* handle, VexoHalSpiBusHandleEvent event) {
    vexo_hal_spi_bus_handle_default_event(handle, &vexo_hal_spi_preset_back_display, event);
}

}  // namespace

VexoHalSpiBus vexo_hal_spi_bus_1 = {SPI1, bus_1_event, nullptr};
VexoHalSpiBusHandle vexo_hal_spi_bus_handle_back_display = {
    &vexo_hal_spi_bus_1, back_display_event, nullptr, &back_display_mosi, &back_display_sck, &back_display_cs};

// Master, transmit only, 8-bit frames, SPI mode 3, software select, the kernel clock / 2,
// most significant bit first, no CRC.
const VexoHalSpiBusCfg vexo_hal_spi_preset_back_display = {
    SPI_CFG2_MASTER,                   // mode
    1U << SPI_CFG2_COMM_Pos,           // transfer_dir: simplex transmit
    7U << SPI_CFG1_DSIZE_Pos,          // data_width: 8 bits
    SPI_CFG2_CPOL,                     // clk_polarity: high
    SPI_CFG2_CPHA,                     // clk_phase: second edge
    SPI_CFG2_SSM,                      // nss_mode: software
    0U << SPI_CFG1_MBR_Pos,            // baud_prescaller: 2
    0U,                                // bit_order: most significant bit first
    0U,                                // crc_mode: off
    7U,                                // crc_poly
};

extern "C" {

void vexo_hal_spi_config_init_early(void) {
    vexo_hal_spi_bus_init(&vexo_hal_spi_bus_1);
    vexo_hal_spi_bus_handle_init(&vexo_hal_spi_bus_handle_back_display);
}

void vexo_hal_spi_config_init(void) { VEXO_LOG_I("VexoHalSpiConfig", "Init OK"); }

}  // extern "C"
