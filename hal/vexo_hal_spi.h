/* SPI buses: a bus record owns the peripheral and a mutex, a device handle has its pins
 * and says how to set the peripheral up for its device. Acquiring a handle locks the bus
 * and selects the device; transfers run on the acquired (current) handle only. */
#ifndef KESTRUM_HAL_VEXO_HAL_SPI_H
#define KESTRUM_HAL_VEXO_HAL_SPI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SPI_TypeDef;
typedef struct VexoHalSpiBus VexoHalSpiBus;
typedef struct VexoHalSpiBusHandle VexoHalSpiBusHandle;

typedef enum {
    VexoHalSpiBusEventInit = 0,
    VexoHalSpiBusEventDeinit = 1,
    VexoHalSpiBusEventLock = 2,
    VexoHalSpiBusEventUnlock = 3,
    VexoHalSpiBusEventActivate = 4,
    VexoHalSpiBusEventDeactivate = 5,
} VexoHalSpiBusEvent;

typedef enum {
    VexoHalSpiBusHandleEventInit = 0,
    VexoHalSpiBusHandleEventDeinit = 1,
    VexoHalSpiBusHandleEventActivate = 2,
    VexoHalSpiBusHandleEventDeactivate = 3,
} VexoHalSpiBusHandleEvent;

typedef void (*VexoHalSpiBusEventCallback)(VexoHalSpiBus* bus, VexoHalSpiBusEvent event);
typedef void (*VexoHalSpiBusHandleEventCallback)(VexoHalSpiBusHandle* handle, VexoHalSpiBusHandleEvent event);

struct VexoHalSpiBus {
    struct SPI_TypeDef* spi;
    VexoHalSpiBusEventCallback callback;
    VexoHalSpiBusHandle* current_handle; /* null while the bus is free */
};

struct VexoHalSpiBusHandle {
    VexoHalSpiBus* bus;
    VexoHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; /* may be null */
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

/* A device's settings, as the values of the peripheral's register fields in place:
 * mode (CFG2.MASTER), transfer_dir (CFG2.COMM), data_width (CFG1.DSIZE), clk_polarity
 * (CFG2.CPOL), clk_phase (CFG2.CPHA), nss_mode (CFG2.SSM), baud_prescaller (CFG1.MBR),
 * bit_order (CFG2.LSBFRST), crc_mode (CFG1.CRCEN), crc_poly (CRCPOLY). */
typedef struct {
    uint32_t mode;
    uint32_t transfer_dir;
    uint32_t data_width;
    uint32_t clk_polarity;
    uint32_t clk_phase;
    uint32_t nss_mode;
    uint32_t baud_prescaller;
    uint32_t bit_order;
    uint32_t crc_mode;
    uint32_t crc_poly;
} VexoHalSpiBusCfg;

void vexo_hal_spi_config_init_early(void);
void vexo_hal_spi_config_init(void);

void vexo_hal_spi_bus_init(VexoHalSpiBus* bus);
void vexo_hal_spi_bus_deinit(VexoHalSpiBus* bus);
void vexo_hal_spi_bus_handle_init(VexoHalSpiBusHandle* handle);
void vexo_hal_spi_bus_handle_deinit(VexoHalSpiBusHandle* handle);

void vexo_hal_spi_acquire(VexoHalSpiBusHandle* handle);
void vexo_hal_spi_release(VexoHalSpiBusHandle* handle);

/* Returns once the last frame has left; the waits are not bounded (`timeout` is unused). */
bool vexo_hal_spi_bus_tx(VexoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);
bool vexo_hal_spi_bus_rx(VexoHalSpiBusHandle* handle, uint8_t* buffer, size_t size, uint32_t timeout);
bool vexo_hal_spi_bus_trx(VexoHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size,
                          uint32_t timeout);

/* The usual handle events for a device with `preset` (the board's handles call it). */
void vexo_hal_spi_bus_handle_default_event(VexoHalSpiBusHandle* handle, const VexoHalSpiBusCfg* preset,
                                           VexoHalSpiBusHandleEvent event);

/* The board's SPI1 and the back display's handle on it (MOSI PA7, SCK PA5, CS PA6). */
extern VexoHalSpiBus vexo_hal_spi_bus_1;
extern VexoHalSpiBusHandle vexo_hal_spi_bus_handle_back_display;
extern const VexoHalSpiBusCfg vexo_hal_spi_preset_back_display;

#ifdef __cplusplus
}
#endif

#endif
