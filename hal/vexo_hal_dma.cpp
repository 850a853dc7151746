// DMA channel allocator and channel set-up on GPDMA1 (and the LPDMA1 allocator).
#include "hal/vexo_hal_dma.h"

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_interrupt.h"

// Allocation state per channel, indexed by channel number. The allocators and free calls write
// allocated and interrupt_id inside critical sections.
VexoHalGpdmaChannel vexo_hal_gpdma_channel[VEXO_HAL_GPDMA_CHANNELS];
VexoHalLpdmaChannel vexo_hal_lpdma_channel[VEXO_HAL_LPDMA_CHANNELS];

namespace {

// Channels 12 to 15 have 2D addressing: the plain allocator leaves them to the 2D one.
constexpr uint32_t kPlainChannels = 12;

// Drops any handler left by a previous user, so a new owner never inherits its interrupt routine.
void clear_handler(uint32_t interrupt_id) {
    vexo_hal_interrupt_set_isr(static_cast<VexoHalInterruptId>(interrupt_id), nullptr, nullptr);
}

// Stopped, with its settings and flags cleared, for the next user.
void clear_channel(uint32_t n) {
    // The reset comes first, so a running channel is suspended and stopped before its registers
    // are zeroed.
    vexo_hal_dma_gpdma_channel_reset(n);
    DMA_Channel_TypeDef& ch = GPDMA1->CH[n];
    ch.CCR = 0;
    ch.CTR1 = 0;
    ch.CTR2 = 0;
    ch.CBR1 = 0;
    ch.CSAR = 0;
    ch.CDAR = 0;
    ch.CLLR = 0;
}

// The first free channel from `highest` down to `lowest`, taken.
bool allocate_gpdma(uint32_t highest, uint32_t lowest, uint32_t* channel) {
    bool found = false;
    VEXO_CRITICAL_ENTER();
    // Counting down with n-- > lowest visits highest down to lowest and ends cleanly when lowest
    // is 0. Example: the plain allocator (11, 0) tries channel 11 first and channel 0 last.
    for(uint32_t n = highest + 1; n-- > lowest;) {
        VexoHalGpdmaChannel& slot = vexo_hal_gpdma_channel[n];
        if(slot.allocated) continue;
        if(n >= VEXO_HAL_GPDMA_CHANNELS) vexo_crash("Invalid argument");
        slot.allocated = true;
        // Assumes the channel interrupt identifiers are consecutive. Example: channel 3 gets
        // GPDMA1Channel0 + 3.
        slot.interrupt_id = VexoHalInterruptIdGPDMA1Channel0 + n;
        clear_handler(slot.interrupt_id);
        clear_channel(n);
        *channel = n;
        found = true;
        break;
    }
    VEXO_CRITICAL_EXIT();
    return found;
}

DMA_Channel_TypeDef& registers_of(uint32_t channel) {
    if(channel >= VEXO_HAL_GPDMA_CHANNELS) vexo_crash("Invalid GPDMA channel");
    return GPDMA1->CH[channel];
}

}  // namespace

extern "C" {

void vexo_hal_dma_init_early(void) {
    vexo_hal_bus_enable(VexoHalBusGPDMA1);
    vexo_hal_bus_enable(VexoHalBusLPDMA1);
}

void vexo_hal_dma_deinit_early(void) {
    vexo_hal_bus_disable(VexoHalBusGPDMA1);
    vexo_hal_bus_disable(VexoHalBusLPDMA1);
}

// Channels 11 down to 0; returns false with *channel untouched when all twelve are taken.
bool vexo_hal_dma_allocate_gpdma_channel(uint32_t* channel) {
    vexo_check(channel != nullptr);
    return allocate_gpdma(kPlainChannels - 1, 0, channel);
}

// Channels from VEXO_HAL_GPDMA_CHANNELS - 1 down to 12; returns false when none is free.
bool vexo_hal_dma_allocate_gpdma_2d_channel(uint32_t* channel) {
    vexo_check(channel != nullptr);
    return allocate_gpdma(VEXO_HAL_GPDMA_CHANNELS - 1, kPlainChannels, channel);
}

// The channel is reset, zeroed and stripped of its handler before another caller can allocate it.
// Freeing a channel that is not allocated is not checked.
void vexo_hal_dma_free_gpdma_channel(uint32_t channel) {
    if(channel >= VEXO_HAL_GPDMA_CHANNELS) vexo_crash("Invalid GPDMA channel");
    VexoHalGpdmaChannel& slot = vexo_hal_gpdma_channel[channel];
    VEXO_CRITICAL_ENTER();
    slot.allocated = false;
    clear_channel(channel);
    clear_handler(VexoHalInterruptIdGPDMA1Channel0 + channel);
    VEXO_CRITICAL_EXIT();
}

// Valid only while the channel is allocated, since the identifier is set at allocation.
uint32_t vexo_hal_dma_get_gpdma_interrupt_id(uint32_t channel) {
    if(channel >= VEXO_HAL_GPDMA_CHANNELS) vexo_crash("Invalid GPDMA channel");
    if(!vexo_hal_gpdma_channel[channel].allocated) vexo_crash("GPDMA channel is not allocated");
    return vexo_hal_gpdma_channel[channel].interrupt_id;
}

// Unlike GPDMA, the LPDMA channel's registers are left as they are; only its handler is cleared.
bool vexo_hal_dma_allocate_lpdma_channel(uint32_t* channel) {
    vexo_check(channel != nullptr);
    bool found = false;
    VEXO_CRITICAL_ENTER();
    for(uint32_t n = VEXO_HAL_LPDMA_CHANNELS; n-- > 0;) {
        VexoHalLpdmaChannel& slot = vexo_hal_lpdma_channel[n];
        if(slot.allocated) continue;
        slot.allocated = true;
        slot.interrupt_id = VexoHalInterruptIdLPDMA1Channel0 + n;
        clear_handler(slot.interrupt_id);
        *channel = n;
        found = true;
        break;
    }
    VEXO_CRITICAL_EXIT();
    return found;
}

void vexo_hal_dma_free_lpdma_channel(uint32_t channel) {
    if(channel >= VEXO_HAL_LPDMA_CHANNELS) vexo_crash("Invalid LPDMA channel");
    VEXO_CRITICAL_ENTER();
    vexo_hal_lpdma_channel[channel].allocated = false;
    clear_handler(VexoHalInterruptIdLPDMA1Channel0 + channel);
    VEXO_CRITICAL_EXIT();
}

uint32_t vexo_hal_dma_get_lpdma_interrupt_id(uint32_t channel) {
    if(channel >= VEXO_HAL_LPDMA_CHANNELS) vexo_crash("Invalid LPDMA channel");
    if(!vexo_hal_lpdma_channel[channel].allocated) vexo_crash("LPDMA channel is not allocated");
    return vexo_hal_lpdma_channel[channel].interrupt_id;
}

void vexo_hal_dma_gpdma_channel_reset(uint32_t channel) {
    DMA_Channel_TypeDef& ch = registers_of(channel);
    // A running channel is suspended before its reset, as the chip asks.
    if(ch.CCR & DMA_CCR_EN) {
        ch.CCR |= DMA_CCR_SUSP;
        // Waits until the channel reports either suspended or idle.
        while(!(ch.CSR & (DMA_CSR_SUSPF | DMA_CSR_IDLEF))) {
        }
    }
    // The reset stops the channel and keeps its settings (and its interrupt enables).
    ch.CCR = (ch.CCR & ~(DMA_CCR_EN | DMA_CCR_SUSP)) | DMA_CCR_RESET;
    // Clears every status flag, so a completion left from the previous transfer is not seen later.
    ch.CFCR = DMA_CFCR_ALL;
}

// Sets only the peripheral-side address. The memory-side address is written at start, which tells
// the direction by DREQ in CTR2; only memory-to-peripheral sets DREQ.
void vexo_hal_dma_gpdma_channel_config(uint32_t channel, VexoHalDmaDirection direction, uint32_t request,
                                       uint32_t peripheral_address) {
    DMA_Channel_TypeDef& ch = registers_of(channel);
    // The request number must fit the REQSEL field.
    vexo_check(vexo_hal_gpdma_channel[channel].allocated && request <= DMA_CTR2_REQSEL_Msk);
    // Byte units on both sides; the memory side increments.
    if(direction == VexoHalDmaDirectionMemoryToPeripheral) {
        ch.CTR1 = DMA_CTR1_SINC;
        ch.CTR2 = request | DMA_CTR2_DREQ;
        ch.CDAR = peripheral_address;
    } else {
        vexo_check(direction == VexoHalDmaDirectionPeripheralToMemory);
        ch.CTR1 = DMA_CTR1_DINC;
        ch.CTR2 = request;
        ch.CSAR = peripheral_address;
    }
    // No linked list: each start runs one block.
    ch.CLLR = 0;
}

void vexo_hal_dma_gpdma_channel_start(uint32_t channel, const void* memory, uint32_t size) {
    DMA_Channel_TypeDef& ch = registers_of(channel);
    // Size counts bytes because config picks byte units, and it must fit the BNDT field.
    vexo_check(memory != nullptr && size >= 1U && size <= DMA_CBR1_BNDT_Msk);
    // The address programmed is the one kestrum_dma_address returns for the buffer, not the raw
    // pointer.
    const uint32_t address = kestrum_dma_address(memory, size);
    // With DREQ set the transfer is memory-to-peripheral, so memory is the source.
    if(ch.CTR2 & DMA_CTR2_DREQ) {
        ch.CSAR = address;
    } else {
        ch.CDAR = address;
    }
    ch.CBR1 = size;
    ch.CFCR = DMA_CFCR_ALL;
    // Enabled last, once the address, byte count and cleared flags are in place.
    ch.CCR |= DMA_CCR_EN;
}

}  // extern "C"
