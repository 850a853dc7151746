// I2C bus locking and transfers on the chip's I2C peripheral, as a bus master.
#include "hal/vexo_hal_i2c.h"

#include "core/check.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_cortex.h"

namespace {

// Longer transfers go out as 255-byte chunks with RELOAD between them.
constexpr size_t kChunkMax = 255;  // NBYTES is 8 bits wide

// Transfers run only on the handle vexo_hal_i2c_acquire made current; anything else is fatal.
void check_current(const VexoHalI2cBusHandle* handle) {
    vexo_check(handle != nullptr);
    vexo_check(handle->bus->current_handle == handle);
}

// Start and Restart both set START; Resume sets none, so the peripheral continues the paused
// transfer.
uint32_t start_bits(VexoHalI2cBegin begin) {
    switch(begin) {
    case VexoHalI2cBeginStart: return I2C_CR2_START;
    // HEAD10R stays clear: a 10-bit read after a restart sends the whole header again.
    case VexoHalI2cBeginRestart: return I2C_CR2_START;
    case VexoHalI2cBeginResume: return 0;
    }
    // Values outside the enum are fatal.
    vexo_crash("Invalid argument");
}

// Stop uses AUTOEND, a stop after NBYTES; AwaitRestart sets neither, so TC holds the bus for a
// restart; Pause sets RELOAD, so TCR waits for the next NBYTES.
uint32_t end_bits(VexoHalI2cEnd end) {
    switch(end) {
    case VexoHalI2cEndStop: return I2C_CR2_AUTOEND;
    case VexoHalI2cEndAwaitRestart: return 0;
    case VexoHalI2cEndPause: return I2C_CR2_RELOAD;
    }
    vexo_crash("Invalid argument");
}

// A stop condition that ended neither a chunk nor the transfer: the device did not
// acknowledge and the peripheral stopped by itself.
bool aborted(uint32_t isr) { return (isr & I2C_ISR_STOPF) && !(isr & (I2C_ISR_TC | I2C_ISR_TCR)); }

// Waits for any of `flags`; false at the deadline or when the transfer was aborted.
bool wait_for(I2C_TypeDef* i2c, uint32_t flags, VexoHalCortexTimer deadline) {
    // Each pass checks the wanted flags first, then an abort, then the deadline.
    for(;;) {
        const uint32_t isr = i2c->ISR;
        if(isr & flags) return true;
        if(aborted(isr) || vexo_hal_cortex_timer_is_expired(deadline)) return false;
    }
}

// A non-null `rx` makes it a read. `timeout` is in ms, turned into microseconds for the timer, and
// one deadline covers the whole transfer. Only a Start waits for the bus to go idle; Restart and
// Resume continue the current transaction.
bool transfer(VexoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* rx, const uint8_t* tx,
              size_t size, VexoHalI2cBegin begin, VexoHalI2cEnd end, uint32_t timeout) {
    check_current(handle);
    const bool read = rx != nullptr;
    vexo_check(size == 0 || rx != nullptr || tx != nullptr);
    const VexoHalCortexTimer deadline = vexo_hal_cortex_timer_get(timeout * 1000U);
    I2C_TypeDef* i2c = handle->bus->i2c;
    if(begin == VexoHalI2cBeginStart) {
        while(i2c->ISR & I2C_ISR_BUSY) {
            if(vexo_hal_cortex_timer_is_expired(deadline)) return false;
        }
    }
    uint32_t start = start_bits(begin);
    // The address is masked into SADD as given, so 7-bit devices are passed in the shifted form.
    const uint32_t addressing = (address & I2C_CR2_SADD_Msk) | (ten_bit ? I2C_CR2_ADD10 : 0U);
    size_t done = 0;
    // Size 600 runs 255 and 255 with Pause, then 90 with the caller's end. Size 0 runs once with
    // NBYTES 0, so only the address goes out.
    do {
        const size_t left = size - done;
        const size_t chunk = left > kChunkMax ? kChunkMax : left;
        const VexoHalI2cEnd chunk_end = left > kChunkMax ? VexoHalI2cEndPause : end;
        i2c->CR2 = addressing | (static_cast<uint32_t>(chunk) << I2C_CR2_NBYTES_Pos) | end_bits(chunk_end) |
                   (read ? I2C_CR2_RD_WRN : 0U) | start;
        start = 0;  // later chunks go on without a start condition
        size_t moved = 0;
        // A failed wait leaves `moved` short of `chunk`, which skips the end wait below.
        while(moved < chunk && wait_for(i2c, read ? I2C_ISR_RXNE : I2C_ISR_TXIS, deadline)) {
            if(read) {
                rx[done + moved] = static_cast<uint8_t>(i2c->RXDR);
            } else {
                i2c->TXDR = tx[done + moved];
            }
            ++moved;
        }
        bool ended = false;
        if(moved == chunk) {
            // Stop waits for STOPF; the other ends wait for TC or TCR.
            ended = wait_for(i2c, chunk_end == VexoHalI2cEndStop ? I2C_ISR_STOPF : (I2C_ISR_TC | I2C_ISR_TCR), deadline);
        }
        // A stale not-acknowledged flag would be taken for this transfer's next time.
        const bool refused = i2c->ISR & I2C_ISR_NACKF;
        // Stop and not-acknowledged flags are cleared after every chunk, pass or fail.
        i2c->ICR = I2C_ICR_STOPCF | I2C_ICR_NACKCF;
        // A failure returns with nothing more sent; with size 0, a refused address returns false
        // here.
        if(!ended || refused) return false;
        done += chunk;
    } while(done < size);
    return true;
}

}  // namespace

extern "C" {

// The bus Lock event comes before the check that no handle holds the bus, then bus activation,
// then handle activation.
void vexo_hal_i2c_acquire(VexoHalI2cBusHandle* handle) {
    vexo_check(handle != nullptr);
    VexoHalI2cBus* bus = handle->bus;
    bus->callback(bus, VexoHalI2cBusEventLock);
    vexo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, VexoHalI2cBusEventActivate);
    handle->callback(handle, VexoHalI2cBusHandleEventActivate);
}

// Undoes acquire in reverse: current_handle is cleared before the Unlock event.
void vexo_hal_i2c_release(VexoHalI2cBusHandle* handle) {
    check_current(handle);
    VexoHalI2cBus* bus = handle->bus;
    handle->callback(handle, VexoHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VexoHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VexoHalI2cBusEventUnlock);
}

bool vexo_hal_i2c_tx_ext(VexoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, VexoHalI2cBegin begin, VexoHalI2cEnd end, uint32_t timeout) {
    return transfer(handle, address, ten_bit, nullptr, data, size, begin, end, timeout);
}

// A null `data` would turn transfer into a write, so it is fatal here.
bool vexo_hal_i2c_rx_ext(VexoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         VexoHalI2cBegin begin, VexoHalI2cEnd end, uint32_t timeout) {
    vexo_check(data != nullptr);
    return transfer(handle, address, ten_bit, data, nullptr, size, begin, end, timeout);
}

// A 7-bit write with start and stop; empty writes are rejected here and go through
// vexo_hal_i2c_is_device_ready instead.
bool vexo_hal_i2c_tx(VexoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout) {
    vexo_check(handle != nullptr && data != nullptr && size != 0U && timeout != 0U);
    return vexo_hal_i2c_tx_ext(handle, address, false, data, size, VexoHalI2cBeginStart, VexoHalI2cEndStop, timeout);
}

bool vexo_hal_i2c_rx(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout) {
    vexo_check(handle != nullptr && data != nullptr && size != 0U);
    return vexo_hal_i2c_rx_ext(handle, address, false, data, size, VexoHalI2cBeginStart, VexoHalI2cEndStop, timeout);
}

// Two separate transactions, each with its own stop and its own `timeout`.
bool vexo_hal_i2c_trx(VexoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout) {
    if(!vexo_hal_i2c_tx(handle, address, tx_data, tx_size, timeout)) return false;
    return vexo_hal_i2c_rx(handle, address, rx_data, rx_size, timeout);
}

// The register address ends without a stop, and the read follows with a repeated start.
bool vexo_hal_i2c_read_mem(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address, uint8_t* data,
                           size_t size, uint32_t timeout) {
    vexo_check(handle != nullptr && data != nullptr && size != 0U);
    if(!vexo_hal_i2c_tx_ext(handle, address, false, &mem_address, 1, VexoHalI2cBeginStart, VexoHalI2cEndAwaitRestart,
                            timeout)) {
        return false;
    }
    return vexo_hal_i2c_rx_ext(handle, address, false, data, size, VexoHalI2cBeginRestart, VexoHalI2cEndStop, timeout);
}

bool vexo_hal_i2c_read_reg_8(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout) {
    return vexo_hal_i2c_read_mem(handle, address, reg, data, 1, timeout);
}

// High byte first: bytes 0x12, 0x34 give 0x1234.
bool vexo_hal_i2c_read_reg_16(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t* data,
                              uint32_t timeout) {
    vexo_check(data != nullptr);
    uint8_t bytes[2];
    if(!vexo_hal_i2c_read_mem(handle, address, reg, bytes, sizeof bytes, timeout)) return false;
    *data = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    return true;
}

bool vexo_hal_i2c_write_reg_8(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout) {
    const uint8_t bytes[2] = {reg, value};
    return vexo_hal_i2c_tx(handle, address, bytes, sizeof bytes, timeout);
}

// Register, then high and low byte: 0x1234 sends reg, 0x12, 0x34.
bool vexo_hal_i2c_write_reg_16(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t value,
                               uint32_t timeout) {
    const uint8_t bytes[3] = {reg, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFFU)};
    return vexo_hal_i2c_tx(handle, address, bytes, sizeof bytes, timeout);
}

// Resume sets no start, so the data bytes follow the address byte without a new address phase.
bool vexo_hal_i2c_write_mem(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address, const uint8_t* data,
                            size_t size, uint32_t timeout) {
    vexo_check(handle != nullptr && data != nullptr && size != 0U);
    // The memory address, then the data, in one transaction: the first part pauses.
    if(!vexo_hal_i2c_tx_ext(handle, address, false, &mem_address, 1, VexoHalI2cBeginStart, VexoHalI2cEndPause,
                            timeout)) {
        return false;
    }
    return vexo_hal_i2c_tx_ext(handle, address, false, data, size, VexoHalI2cBeginResume, VexoHalI2cEndStop, timeout);
}

// Size 0 with no buffer passes transfer's argument check; the result says whether the address was
// acknowledged.
bool vexo_hal_i2c_is_device_ready(VexoHalI2cBusHandle* handle, uint8_t address, uint32_t timeout) {
    vexo_check(handle != nullptr);
    return vexo_hal_i2c_tx_ext(handle, address, false, nullptr, 0, VexoHalI2cBeginStart, VexoHalI2cEndStop, timeout);
}

}  // extern "C"
