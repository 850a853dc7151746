/* I2C buses: a bus record owns the peripheral and a mutex, a device handle says how to
 * power and set the peripheral up for its device. Acquiring a handle locks the bus for
 * the calling thread; transfers run on the acquired (current) handle only. Device
 * addresses are in the shifted 8-bit form (7-bit address x 2); time-outs in ms. */
#ifndef KESTRUM_HAL_VEXO_HAL_I2C_H
#define KESTRUM_HAL_VEXO_HAL_I2C_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct I2C_TypeDef;
typedef struct VexoHalI2cBus VexoHalI2cBus;
typedef struct VexoHalI2cBusHandle VexoHalI2cBusHandle;

typedef enum {
    VexoHalI2cBusEventInit = 0,
    VexoHalI2cBusEventDeinit = 1,
    VexoHalI2cBusEventLock = 2,
    VexoHalI2cBusEventUnlock = 3,
    VexoHalI2cBusEventActivate = 4,
    VexoHalI2cBusEventDeactivate = 5,
} VexoHalI2cBusEvent;

typedef enum {
    VexoHalI2cBusHandleEventActivate = 0,
    VexoHalI2cBusHandleEventDeactivate = 1,
} VexoHalI2cBusHandleEvent;

typedef void (*VexoHalI2cBusEventCallback)(VexoHalI2cBus* bus, VexoHalI2cBusEvent event);
typedef void (*VexoHalI2cBusHandleEventCallback)(VexoHalI2cBusHandle* handle, VexoHalI2cBusHandleEvent event);

struct VexoHalI2cBus {
    struct I2C_TypeDef* i2c;
    VexoHalI2cBusHandle* current_handle; /* null while the bus is free */
    VexoHalI2cBusEventCallback callback;
};

struct VexoHalI2cBusHandle {
    VexoHalI2cBus* bus;
    VexoHalI2cBusHandleEventCallback callback;
};

typedef enum {
    VexoHalI2cBeginStart = 0,
    VexoHalI2cBeginRestart = 1,
    VexoHalI2cBeginResume = 2, /* goes on after a transfer that ended in Pause */
} VexoHalI2cBegin;

typedef enum {
    VexoHalI2cEndStop = 0,
    VexoHalI2cEndAwaitRestart = 1,
    VexoHalI2cEndPause = 2,
} VexoHalI2cEnd;

void vexo_hal_i2c_init_early(void);
void vexo_hal_i2c_deinit_early(void);
void vexo_hal_i2c_init(void);

void vexo_hal_i2c_acquire(VexoHalI2cBusHandle* handle);
void vexo_hal_i2c_release(VexoHalI2cBusHandle* handle);

/* False on a time-out or when the device did not acknowledge. */
bool vexo_hal_i2c_tx_ext(VexoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, const uint8_t* data,
                         size_t size, VexoHalI2cBegin begin, VexoHalI2cEnd end, uint32_t timeout);
bool vexo_hal_i2c_rx_ext(VexoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data, size_t size,
                         VexoHalI2cBegin begin, VexoHalI2cEnd end, uint32_t timeout);

bool vexo_hal_i2c_tx(VexoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
                     uint32_t timeout);
bool vexo_hal_i2c_rx(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size, uint32_t timeout);
/* A complete write, then a complete read; false if the write fails. */
bool vexo_hal_i2c_trx(VexoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data, size_t tx_size,
                      uint8_t* rx_data, size_t rx_size, uint32_t timeout);

/* Register access: the register address is written, then read from with a repeated
 * start. 16-bit values go high byte first. */
bool vexo_hal_i2c_read_reg_8(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t* data,
                             uint32_t timeout);
bool vexo_hal_i2c_read_reg_16(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t* data,
                              uint32_t timeout);
bool vexo_hal_i2c_read_mem(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address, uint8_t* data,
                           size_t size, uint32_t timeout);
bool vexo_hal_i2c_write_reg_8(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint8_t value,
                              uint32_t timeout);
bool vexo_hal_i2c_write_reg_16(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t reg, uint16_t value,
                               uint32_t timeout);
bool vexo_hal_i2c_write_mem(VexoHalI2cBusHandle* handle, uint8_t address, uint8_t mem_address, const uint8_t* data,
                            size_t size, uint32_t timeout);
/* An empty write: true unless the address is not acknowledged. */
bool vexo_hal_i2c_is_device_ready(VexoHalI2cBusHandle* handle, uint8_t address, uint32_t timeout);

/* The board's bus and the charger's handle on it (SCL PB8, SDA PB9). */
extern VexoHalI2cBus vexo_hal_i2c_bus_1;
extern VexoHalI2cBusHandle vexo_hal_i2c_handle_1;

#ifdef __cplusplus
}
#endif

#endif
