/* DMA channels: the allocator of the general-purpose DMA's 16 channels (and of the
 * low-power DMA's 4) shared by the serial ports, the front panel, the USB-PD engine and
 * the audio interface, and the set-up of a channel that moves data between memory and
 * a peripheral register at the pace of the peripheral's request line. */
#ifndef KESTRUM_HAL_VEXO_HAL_DMA_H
#define KESTRUM_HAL_VEXO_HAL_DMA_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    bool allocated;
    uint32_t interrupt_id; /* VexoHalInterruptId of the channel */
} VexoHalGpdmaChannel;

typedef struct {
    bool allocated;
    uint32_t interrupt_id;
} VexoHalLpdmaChannel;

#define VEXO_HAL_GPDMA_CHANNELS 16U
#define VEXO_HAL_LPDMA_CHANNELS 4U

extern VexoHalGpdmaChannel vexo_hal_gpdma_channel[VEXO_HAL_GPDMA_CHANNELS];
extern VexoHalLpdmaChannel vexo_hal_lpdma_channel[VEXO_HAL_LPDMA_CHANNELS];

/* Bus clocks of GPDMA1 and LPDMA1 on / off. */
void vexo_hal_dma_init_early(void);
void vexo_hal_dma_deinit_early(void);

/* Channels 11 down to 0; false (channel untouched) when all are taken. */
bool vexo_hal_dma_allocate_gpdma_channel(uint32_t* channel);
/* Channels 15 down to 12, the ones with 2D addressing. */
bool vexo_hal_dma_allocate_gpdma_2d_channel(uint32_t* channel);
void vexo_hal_dma_free_gpdma_channel(uint32_t channel);
uint32_t vexo_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

bool vexo_hal_dma_allocate_lpdma_channel(uint32_t* channel);
void vexo_hal_dma_free_lpdma_channel(uint32_t channel);
uint32_t vexo_hal_dma_get_lpdma_interrupt_id(uint32_t channel);

/* Suspends a running channel and resets it: stopped and its flags cleared; its
 * settings stay for the next transfer. */
void vexo_hal_dma_gpdma_channel_reset(uint32_t channel);

typedef enum {
    VexoHalDmaDirectionMemoryToPeripheral = 0,
    VexoHalDmaDirectionPeripheralToMemory = 1,
} VexoHalDmaDirection;

/* Sets an allocated channel up for byte transfers between memory (incrementing) and the
 * peripheral register at `peripheral_address` (fixed), paced by `request`. */
void vexo_hal_dma_gpdma_channel_config(uint32_t channel, VexoHalDmaDirection direction, uint32_t request,
                                       uint32_t peripheral_address);

/* Moves `size` bytes (at most 65535) between `memory` and the channel's peripheral
 * register; the channel's transfer-complete interrupt says when it is done. */
void vexo_hal_dma_gpdma_channel_start(uint32_t channel, const void* memory, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
