// SPI bus locking, the device set-up from a preset and the transfers, as a bus master.
#include "hal/vexo_hal_spi.h"

#include "core/check.h"
#include "hal/stm32u5/stm32u5xx.h"

namespace {

// The COMM field's half-duplex value; apply_preset sets HDDIR only when a preset's transfer_dir
// equals it, so the back display's simplex-transmit preset (1) leaves HDDIR as it is.
constexpr uint32_t kCommHalfDuplex = 3U << SPI_CFG2_COMM_Pos;

// Every transfer requires its handle to be the one currently acquired on its bus, and a non-null,
// non-empty buffer.
void check_transfer(const VexoHalSpiBusHandle* handle, const void* buffer, size_t size) {
    vexo_check(handle != nullptr && handle->bus->current_handle == handle);
    vexo_check(buffer != nullptr && size != 0U);
}

void apply_preset(SPI_TypeDef* spi, const VexoHalSpiBusCfg* cfg) {
    if(spi->CR1 & SPI_CR1_SPE) return;  // the configuration takes only while the peripheral is off
    const bool master = cfg->mode & SPI_CFG2_MASTER;
    // Only the masked fields are replaced and the rest of CFG1 is kept; with CRC on, the CRC size
    // is built from the same value as the data width.
    spi->CFG1 = (spi->CFG1 & ~(SPI_CFG1_MBR_Msk | SPI_CFG1_CRCEN | SPI_CFG1_CRCSIZE_Msk | SPI_CFG1_DSIZE_Msk)) |
                cfg->baud_prescaller | cfg->crc_mode | (cfg->crc_mode ? (cfg->data_width << SPI_CFG1_CRCSIZE_Pos) : 0U) |
                cfg->data_width;
    // With software slave select, the internal select reads inactive for the role: a
    // master must not see itself selected by another master.
    if(cfg->nss_mode & SPI_CFG2_SSM) {
        if(master) {
            spi->CR1 |= SPI_CR1_SSI;
        } else {
            spi->CR1 &= ~SPI_CR1_SSI;
        }
    }
    // The same read-modify-write for CFG2: role, clock polarity and phase, bit order, slave-select
    // mode and COMM all come from the preset.
    spi->CFG2 = (spi->CFG2 & ~(SPI_CFG2_SSM | SPI_CFG2_CPOL | SPI_CFG2_CPHA | SPI_CFG2_LSBFRST | SPI_CFG2_MASTER |
                               SPI_CFG2_COMM_Msk)) |
                cfg->nss_mode | cfg->clk_polarity | cfg->clk_phase | cfg->bit_order | cfg->mode | cfg->transfer_dir;
    if(cfg->transfer_dir == kCommHalfDuplex) spi->CR1 |= SPI_CR1_HDDIR;  // the master transmits
    if(cfg->crc_mode) spi->CRCPOLY = cfg->crc_poly;
}

// Spins without a bound until the status flag is set, so a flag that never rises hangs the caller.
void wait_for(SPI_TypeDef* spi, uint32_t flag) {
    while(!(spi->SR & flag)) {
    }
}

// One frame out, one frame in, so the receive FIFO never overflows; without data to
// send, 0xFF clocks the device's frame.
void exchange(SPI_TypeDef* spi, const uint8_t* tx, uint8_t* rx, size_t size) {
    for(size_t i = 0; i < size; ++i) {
        wait_for(spi, SPI_SR_TXP);
        spi->TXDR8 = tx != nullptr ? tx[i] : 0xFF;
        wait_for(spi, SPI_SR_RXP);
        rx[i] = spi->RXDR8;
    }
    // Waiting for TXC makes the function return only after the last frame has finished, so a
    // following release raises CS after the whole transfer.
    wait_for(spi, SPI_SR_TXC);
}

}  // namespace

extern "C" {

// These four lifecycle calls only forward an event to the record's own callback; for SPI1 the bus
// Init allocates the mutex and clears current_handle.
void vexo_hal_spi_bus_init(VexoHalSpiBus* bus) {
    vexo_check(bus != nullptr);
    bus->callback(bus, VexoHalSpiBusEventInit);
}

void vexo_hal_spi_bus_deinit(VexoHalSpiBus* bus) {
    vexo_check(bus != nullptr);
    bus->callback(bus, VexoHalSpiBusEventDeinit);
}

void vexo_hal_spi_bus_handle_init(VexoHalSpiBusHandle* handle) {
    vexo_check(handle != nullptr);
    handle->callback(handle, VexoHalSpiBusHandleEventInit);
}

void vexo_hal_spi_bus_handle_deinit(VexoHalSpiBusHandle* handle) {
    vexo_check(handle != nullptr);
    handle->callback(handle, VexoHalSpiBusHandleEventDeinit);
}

// Lock comes first, so a second caller blocks on the bus mutex before the clock is enabled or
// current_handle is checked; the handle is activated last, once it is recorded as current.
void vexo_hal_spi_acquire(VexoHalSpiBusHandle* handle) {
    vexo_check(handle != nullptr);
    VexoHalSpiBus* bus = handle->bus;
    bus->callback(bus, VexoHalSpiBusEventLock);
    bus->callback(bus, VexoHalSpiBusEventActivate);
    vexo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, VexoHalSpiBusHandleEventActivate);
}

// Undoes acquire in reverse: the device is deselected and the peripheral disabled before
// current_handle is cleared, the bus clock stopped and the mutex released.
void vexo_hal_spi_release(VexoHalSpiBusHandle* handle) {
    vexo_check(handle != nullptr && handle->bus->current_handle == handle);
    VexoHalSpiBus* bus = handle->bus;
    handle->callback(handle, VexoHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VexoHalSpiBusEventDeactivate);
    bus->callback(bus, VexoHalSpiBusEventUnlock);
}

bool vexo_hal_spi_bus_tx(VexoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    check_transfer(handle, buffer, size);
    SPI_TypeDef* spi = handle->bus->spi;
    for(size_t i = 0; i < size; ++i) {
        wait_for(spi, SPI_SR_TXP);
        spi->TXDR8 = buffer[i];
    }
    wait_for(spi, SPI_SR_TXC);
    // Frames received while transmitting are never read, so any overrun flag they raise is cleared
    // before the next transfer.
    spi->IFCR = SPI_IFCR_OVRC;
    return true;
}

bool vexo_hal_spi_bus_trx(VexoHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size,
                          uint32_t timeout) {
    (void)timeout;
    check_transfer(handle, tx_buffer, size);
    vexo_check(rx_buffer != nullptr);
    exchange(handle->bus->spi, tx_buffer, rx_buffer, size);
    return true;
}

bool vexo_hal_spi_bus_rx(VexoHalSpiBusHandle* handle, uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    check_transfer(handle, buffer, size);
    exchange(handle->bus->spi, nullptr, buffer, size);
    return true;
}

void vexo_hal_spi_bus_handle_default_event(VexoHalSpiBusHandle* handle, const VexoHalSpiBusCfg* preset,
                                           VexoHalSpiBusHandleEvent event) {
    SPI_TypeDef* spi = handle->bus->spi;
    switch(event) {
    case VexoHalSpiBusHandleEventInit:
        // Drives CS high before making it an output, so the device is not selected while the pin
        // changes mode.
        vexo_hal_gpio_write(handle->cs, true);
        vexo_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        vexo_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        vexo_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        // MISO is optional; the back display's handle has none.
        if(handle->miso != nullptr) {
            vexo_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        }
        break;
    case VexoHalSpiBusHandleEventDeinit:
        vexo_hal_gpio_write(handle->cs, true);
        vexo_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullUp, GpioSpeedLow);
        break;
    case VexoHalSpiBusHandleEventActivate:
        // The preset only takes while SPE is clear, so it is applied before enabling; a master
        // then starts with CSTART, and the device is selected last.
        apply_preset(spi, preset);
        spi->CR1 |= SPI_CR1_SPE;
        if(preset->mode & SPI_CFG2_MASTER) spi->CR1 |= SPI_CR1_CSTART;
        vexo_hal_gpio_write(handle->cs, false);
        break;
    case VexoHalSpiBusHandleEventDeactivate:
        vexo_hal_gpio_write(handle->cs, true);
        spi->CR1 &= ~SPI_CR1_SPE;
        break;
    }
}

}  // extern "C"
