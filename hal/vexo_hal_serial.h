/* Serial driver: the chip's USART/UART ports. Configures a port (pins, clock, frame,
 * rate, flow control), transmits by polling, receives through an interrupt callback and
 * measures a peer's rate in hardware. A handle is used by one thread at a time: its
 * holder (serial control hands them out). */
#ifndef KESTRUM_HAL_VEXO_HAL_SERIAL_H
#define KESTRUM_HAL_VEXO_HAL_SERIAL_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalSerialIdUsart1 = 0,
    VexoHalSerialIdUsart2 = 1,
    VexoHalSerialIdUsart3 = 2,
    VexoHalSerialIdUart4 = 3,
    VexoHalSerialIdUart5 = 4,
    VexoHalSerialIdUsart6 = 5,
    VexoHalSerialIdMax = 6, /* also: no port */
} VexoHalSerialId;

typedef struct {
    VexoHalSerialId id;
    bool in_use;
} VexoHalSerialHandle;

typedef enum {
    VexoHalSerialConfigDataBits7 = 0,
    VexoHalSerialConfigDataBits8 = 1,
    VexoHalSerialConfigDataBits9 = 2,
} VexoHalSerialConfigDataBits;

typedef enum {
    VexoHalSerialConfigParityNone = 0,
    VexoHalSerialConfigParityEven = 1,
    VexoHalSerialConfigParityOdd = 2,
} VexoHalSerialConfigParity;

typedef enum {
    VexoHalSerialConfigStopBits_0_5 = 0,
    VexoHalSerialConfigStopBits_1 = 1,
    VexoHalSerialConfigStopBits_1_5 = 2,
    VexoHalSerialConfigStopBits_2 = 3,
} VexoHalSerialConfigStopBits;

typedef enum {
    VexoHalSerialDirectionNone = 0,
    VexoHalSerialDirectionTx = 1,
    VexoHalSerialDirectionRx = 2,
    VexoHalSerialDirectionTxRx = 3,
} VexoHalSerialDirection;

typedef enum {
    VexoHalSerialHwFlowControlNone = 0,
    VexoHalSerialHwFlowControlRts = 1,
    VexoHalSerialHwFlowControlCts = 2,
    VexoHalSerialHwFlowControlRtsCts = 3,
} VexoHalSerialHwFlowControl;

typedef enum {
    VexoHalSerialAutoBaudRateModeStartBit = 0,
    VexoHalSerialAutoBaudRateModeFallingEdge = 1,
    VexoHalSerialAutoBaudRateMode0x7FFrame = 2,
    VexoHalSerialAutoBaudRateMode0x55Frame = 3,
} VexoHalSerialAutoBaudRateMode;

/* A bit set. */
typedef enum {
    VexoHalSerialRxEventData = 1,
    VexoHalSerialRxEventIdle = 2,
    VexoHalSerialRxEventFrameError = 4,
    VexoHalSerialRxEventNoiseError = 8,
    VexoHalSerialRxEventParityError = 16,
    VexoHalSerialRxEventOverrunError = 32,
} VexoHalSerialRxEvent;

typedef enum {
    VexoHalSerialTxEventComplete = 1,
} VexoHalSerialTxEvent;

/* Both run in interrupt context. The receive callback drains the data itself
 * (vexo_hal_serial_rx_available / vexo_hal_serial_rx). */
typedef void (*VexoHalSerialRxCallback)(VexoHalSerialHandle* handle, VexoHalSerialRxEvent event, void* context);
typedef void (*VexoHalSerialTxCallback)(VexoHalSerialHandle* handle, VexoHalSerialTxEvent event, void* context);

#define VEXO_HAL_SERIAL_TIMEOUT_NONE 0xFFFFFFFFU

void vexo_hal_serial_init(VexoHalSerialHandle* handle, uint32_t baud_rate);
void vexo_hal_serial_deinit(VexoHalSerialHandle* handle);

void vexo_hal_serial_suspend(VexoHalSerialHandle* handle);
void vexo_hal_serial_resume(VexoHalSerialHandle* handle);
bool vexo_hal_serial_is_enabled(VexoHalSerialHandle* handle);

void vexo_hal_serial_set_config(VexoHalSerialHandle* handle, VexoHalSerialConfigDataBits data_bits,
                                VexoHalSerialConfigParity parity, VexoHalSerialConfigStopBits stop_bits);
void vexo_hal_serial_set_transfer_direction(VexoHalSerialHandle* handle, VexoHalSerialDirection direction);
void vexo_hal_serial_set_hw_flow_control(VexoHalSerialHandle* handle, VexoHalSerialHwFlowControl mode);

bool vexo_hal_serial_is_baud_rate_supported(VexoHalSerialHandle* handle, uint32_t baud_rate);
void vexo_hal_serial_set_baud_rate(VexoHalSerialHandle* handle, uint32_t baud_rate);
uint32_t vexo_hal_serial_get_baud_rate(VexoHalSerialHandle* handle);
/* Measures the peer's rate on its next frame; true unless the port flagged an error
 * (also when the time-out passed without a frame). */
bool vexo_hal_serial_set_auto_baud_rate(VexoHalSerialHandle* handle, VexoHalSerialAutoBaudRateMode mode,
                                        uint32_t timeout_ms);

void vexo_hal_serial_set_callback(VexoHalSerialHandle* handle, VexoHalSerialTxCallback tx_callback,
                                  VexoHalSerialRxCallback rx_callback, void* context);

/* Bytes written into the transmit FIFO; stops early only when a finite time-out
 * (not VEXO_HAL_SERIAL_TIMEOUT_NONE) passes. Does not wait for the line. */
size_t vexo_hal_serial_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms);
/* Waits until the line has sent everything written so far (ISR.TC). */
void vexo_hal_serial_tx_wait_complete(VexoHalSerialHandle* handle);
bool vexo_hal_serial_rx_available(VexoHalSerialHandle* handle);
uint8_t vexo_hal_serial_rx(VexoHalSerialHandle* handle);

void vexo_hal_serial_async_rx_start(VexoHalSerialHandle* handle, bool report_errors);
void vexo_hal_serial_async_rx_stop(VexoHalSerialHandle* handle);

void vexo_hal_serial_clear(VexoHalSerialHandle* handle, VexoHalSerialDirection direction);

#ifdef __cplusplus
}
#endif

#endif
