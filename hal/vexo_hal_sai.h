/* The audio serial interface, SAI1 block A, as a master transmitter to the NS4168
 * amplifier (16-bit mono at about 44.1 kHz), with its GPDMA channel. Bring-up configures
 * it with the amplifier off; nothing plays. */
#ifndef KESTRUM_HAL_VEXO_HAL_SAI_H
#define KESTRUM_HAL_VEXO_HAL_SAI_H

#include <stdbool.h>
#include <stdint.h>

#include "lib/drivers/ns4168/ns4168.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalSaiEventHalfTransfer = 0,
    VexoHalSaiEventTransferComplete = 1,
} VexoHalSaiEvent;

/* Runs in interrupt context. */
typedef void (*VexoHalSaiCallback)(VexoHalSaiEvent event, void* context);

typedef struct {
    VexoHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    uint32_t dma_data_ptr;  /* bus address of the sample buffer */
    uint32_t dma_data_size; /* its length in bytes */
    NS4168* ns4168;
} VexoHalSai;

/* The master clock divider for 44.1 kHz from the kernel clock, and what it gives. */
typedef struct {
    uint32_t mckdiv;
    uint32_t sample_rate;
    float error_percent;
} VexoHalSaiDivider;
VexoHalSaiDivider vexo_hal_sai_divider(uint32_t kernel_clock_hz);

bool vexo_hal_sai_init(void);
bool vexo_hal_sai_disable(void);
void vexo_hal_sai_init_dma(void);
void vexo_hal_sai_isr(void* context);

void vexo_hal_sai_set_callback(VexoHalSaiCallback callback, void* context);
/* `buffer_depth` samples, played in a loop; the callback hears of each half. */
void vexo_hal_sai_set_buffer(const int16_t* buffer, uint32_t buffer_depth);
void vexo_hal_sai_start(void);
void vexo_hal_sai_stop(void);
void vexo_hal_sai_start_dma(void);
void vexo_hal_sai_stop_dma(void);
void vexo_hal_sai_enable(void);

#ifdef __cplusplus
}
#endif

#endif
