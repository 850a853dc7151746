// SAI1 block A set-up, its DMA channel and playback control.
#include "hal/vexo_hal_sai.h"

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_clock.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/vexo_hal_interrupt.h"

namespace {

constexpr const char* kTag = "VexoHalSAI";
constexpr uint32_t kSampleRate = 44100;
constexpr uint64_t kMasterClockPerSample = 256;  // 11289600 Hz at 44.1 kHz
constexpr uint32_t kMckdivMax = 63;
constexpr uint32_t kDmaRequestSai1A = 36;

const GpioPin sai1_sd = {GPIOA, 1U << 10};
const GpioPin sai1_fs = {GPIOA, 1U << 9};
const GpioPin sai1_sck = {GPIOA, 1U << 8};
const GpioPin audio_enable = {GPIOH, 1U << 3};

// A linked-list item that loads the block again: the buffer plays in a loop.
struct LoopItem {
    uint32_t cbr1;
    uint32_t csar;
    uint32_t cllr;
};

VexoHalSai vexo_hal_sai;
LoopItem loop_item;

SAI_Block_TypeDef& block() { return SAI1->A; }

}  // namespace

extern "C" {

VexoHalSaiDivider vexo_hal_sai_divider(uint32_t kernel_clock_hz) {
    // The quotient in tenths of a divider; e.g. a 48 MHz kernel clock gives 480000000 / 11289600 =
    // 42.
    const uint64_t t = static_cast<uint64_t>(kernel_clock_hz) * 10U / (kMasterClockPerSample * kSampleRate);
    // Rounded up only when the tenth digit is 9, so 42 gives 4; a clock too slow or too fast for 1
    // to 63 fails the check before any division by it.
    uint64_t mckdiv = t / 10U + (t % 10U > 8U ? 1U : 0U);
    vexo_check(mckdiv >= 1U && mckdiv <= kMckdivMax);
    VexoHalSaiDivider divider;
    divider.mckdiv = static_cast<uint32_t>(mckdiv);
    // The rate the divider really gives, e.g. 48000000 / (4 x 256) = 46875 Hz, an error of (46875
    // - 44100) / 44100 = 6.29 percent.
    divider.sample_rate = static_cast<uint32_t>(kernel_clock_hz / (mckdiv * kMasterClockPerSample));
    divider.error_percent =
        (static_cast<float>(divider.sample_rate) - static_cast<float>(kSampleRate)) / static_cast<float>(kSampleRate) * 100.0f;
    return divider;
}

bool vexo_hal_sai_disable(void) {
    block().CR1 &= ~SAI_xCR1_SAIEN;
    // The block stops at the end of its frame.
    uint32_t polls = SystemCoreClock / 7000U * 4U;
    while(block().CR1 & SAI_xCR1_SAIEN) {
        if(polls-- == 0U) {
            VEXO_LOG_E(kTag, "vexo_hal_sai_disable failed");
            return false;
        }
    }
    return true;
}

bool vexo_hal_sai_init(void) {
    // PLL1P feeds SAI1 from here on; the divider below is worked out from that clock's frequency.
    RCC->CCIPR2 = (RCC->CCIPR2 & ~RCC_CCIPR2_SAI1SEL_Msk) | RCC_CCIPR2_SAI1SEL_PLL1P;
    vexo_hal_bus_enable(VexoHalBusSAI1);
    const GpioPin* const pins[] = {&sai1_sd, &sai1_fs, &sai1_sck};
    for(const GpioPin* pin : pins) {
        vexo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedLow, GpioAltFn13SAI1);
    }
    // The amplifier gets its enable pin and is initialised; it is powered only in
    // vexo_hal_sai_start.
    vexo_hal_sai.ns4168 = ns4168_alloc(&audio_enable);
    ns4168_init(vexo_hal_sai.ns4168);
    // The block's configuration below is written only while it is off, so a block that will not
    // stop ends init with false.
    if(!vexo_hal_sai_disable()) return false;

    SAI1->GCR = 0;  // no synchronisation with other blocks
    const VexoHalSaiDivider divider = vexo_hal_sai_divider(vexo_hal_clock_get_freq(VexoHalClockHwSAI1));
    VEXO_LOG_I(kTag, "mckdiv: %lu, real_freq: %lu", static_cast<unsigned long>(divider.mckdiv),
               static_cast<unsigned long>(divider.sample_rate));
    VEXO_LOG_I(kTag, "error: %.2f%%", static_cast<double>(divider.error_percent));

    // Master transmitter, free protocol, 16-bit mono, MSB first, signals change on the
    // falling clock edge, asynchronous, the divider in use.
    block().CR1 = SAI_xCR1_DS_16BIT | SAI_xCR1_CKSTR | SAI_xCR1_MONO | (divider.mckdiv << SAI_xCR1_MCKDIV_Pos);
    block().CR2 = 0;  // FIFO threshold empty, no companding
    // 32 bit clocks per frame, frame sync active for 16 and marking the channel side,
    // active low, one bit before the first bit.
    block().FRCR = (31U << SAI_xFRCR_FRL_Pos) | (15U << SAI_xFRCR_FSALL_Pos) | SAI_xFRCR_FSDEF | SAI_xFRCR_FSOFF;
    // No first-bit offset, 16-bit slots, two slots per frame and every slot enabled.
    block().SLOTR = (0U << SAI_xSLOTR_FBOFF_Pos) | SAI_xSLOTR_SLOTSZ_16BIT | (1U << SAI_xSLOTR_NBSLOT_Pos) |
                    (0xFFFFUL << SAI_xSLOTR_SLOTEN_Pos);
    SAI1->PDMCR &= ~SAI_PDMCR_PDMEN;

    // The channel and its interrupt are ready before the block is allowed to raise DMA requests.
    vexo_hal_sai_init_dma();
    block().CR1 |= SAI_xCR1_DMAEN;
    VEXO_LOG_I(kTag, "vexo_hal_sai_init done");
    return true;
}

void vexo_hal_sai_init_dma(void) {
    vexo_check(vexo_hal_dma_allocate_gpdma_channel(&vexo_hal_sai.dma_channel));
    // Half-transfer and transfer-complete drive the callback; the other four are the error flags
    // the ISR treats as fatal.
    GPDMA1->CH[vexo_hal_sai.dma_channel].CCR |=
        DMA_CCR_TCIE | DMA_CCR_HTIE | DMA_CCR_TOIE | DMA_CCR_USEIE | DMA_CCR_ULEIE | DMA_CCR_DTEIE;
    const auto interrupt = static_cast<VexoHalInterruptId>(vexo_hal_dma_get_gpdma_interrupt_id(vexo_hal_sai.dma_channel));
    vexo_hal_interrupt_set_isr(interrupt, vexo_hal_sai_isr, &vexo_hal_sai);
}

void vexo_hal_sai_isr(void* context) {
    auto* sai = static_cast<VexoHalSai*>(context);
    DMA_Channel_TypeDef& ch = GPDMA1->CH[sai->dma_channel];
    // The status is read once, so the flags handled below are those present at entry; each is
    // cleared by writing it to CFCR.
    const uint32_t status = ch.CSR;
    if(status & DMA_CSR_TCF) {
        ch.CFCR = DMA_CFCR_TCF;
        if(sai->callback != nullptr) sai->callback(VexoHalSaiEventTransferComplete, sai->callback_context);
    }
    if(status & DMA_CSR_HTF) {
        ch.CFCR = DMA_CFCR_HTF;
        // Half-transfer is reported after transfer-complete when both are pending together.
        if(sai->callback != nullptr) sai->callback(VexoHalSaiEventHalfTransfer, sai->callback_context);
    }
    struct Fatal {
        uint32_t flag;
        const char* text;
    };
    static constexpr Fatal kErrors[] = {
        {DMA_CSR_TOF, "SAI DMA trigger overrun"},
        {DMA_CSR_USEF, "SAI DMA user setting error Hi"},
        {DMA_CSR_ULEF, "SAI DMA user setting error Lo"},
        {DMA_CSR_DTEF, "SAI DMA data transfer error"},
    };
    for(const Fatal& error : kErrors) {
        if(status & error.flag) {
            ch.CFCR = error.flag;
            vexo_crash(error.text);
        }
    }
}

void vexo_hal_sai_set_callback(VexoHalSaiCallback callback, void* context) {
    VEXO_CRITICAL_ENTER();
    vexo_hal_sai.callback = callback;
    vexo_hal_sai.callback_context = context;
    VEXO_CRITICAL_EXIT();
}

void vexo_hal_sai_set_buffer(const int16_t* buffer, uint32_t buffer_depth) {
    // At least two samples, so each half is non-empty, and no more bytes than the block counter
    // holds; e.g. 1024 samples make 2048 bytes.
    vexo_check(buffer != nullptr && buffer_depth >= 2U && buffer_depth * sizeof(int16_t) <= DMA_CBR1_BNDT_Msk);
    vexo_hal_sai.dma_data_size = buffer_depth * sizeof(int16_t);
    vexo_hal_sai.dma_data_ptr = kestrum_dma_address(buffer, vexo_hal_sai.dma_data_size);
}

void vexo_hal_sai_start_dma(void) {
    vexo_check(vexo_hal_sai.dma_data_size != 0U);
    DMA_Channel_TypeDef& ch = GPDMA1->CH[vexo_hal_sai.dma_channel];
    const uint32_t item = kestrum_dma_address(&loop_item, sizeof loop_item);
    // When a block ends the channel reloads length, source and link from this item, which links
    // back to itself, so the buffer repeats until the channel is reset.
    loop_item = LoopItem{vexo_hal_sai.dma_data_size, vexo_hal_sai.dma_data_ptr,
                         static_cast<uint32_t>(DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_ULL | (item & DMA_CLLR_LA_Msk))};
    // Half-words from memory into the data register, paced by the block's request.
    ch.CTR1 = (1U << DMA_CTR1_SDW_LOG2_Pos) | DMA_CTR1_SINC | (1U << DMA_CTR1_DDW_LOG2_Pos);
    ch.CTR2 = kDmaRequestSai1A | DMA_CTR2_DREQ;
    ch.CDAR = kestrum_dma_address(const_cast<const void*>(static_cast<const volatile void*>(&block().DR)), 4);
    ch.CSAR = vexo_hal_sai.dma_data_ptr;
    ch.CBR1 = vexo_hal_sai.dma_data_size;
    // CLBAR holds the high half of the item's address, CLLR the low half, so the item's address is
    // rebuilt from the two.
    ch.CLBAR = item & 0xFFFF0000U;
    ch.CLLR = loop_item.cllr;
    // Stale flags from an earlier run are cleared before the channel starts.
    ch.CFCR = DMA_CFCR_ALL;
    ch.CCR |= DMA_CCR_EN;
}

void vexo_hal_sai_stop_dma(void) { vexo_hal_dma_gpdma_channel_reset(vexo_hal_sai.dma_channel); }

void vexo_hal_sai_enable(void) { block().CR1 |= SAI_xCR1_SAIEN; }

void vexo_hal_sai_start(void) {
    // DMA runs before the block is enabled so it has samples from the first request, and the
    // amplifier comes on last.
    vexo_hal_sai_start_dma();
    vexo_hal_sai_enable();
    ns4168_power_on(vexo_hal_sai.ns4168, Ns4168Hpf_120Hz);
}

void vexo_hal_sai_stop(void) {
    // The reverse order: amplifier off first, then the block stops at a frame end, then the
    // channel is reset.
    ns4168_power_off(vexo_hal_sai.ns4168);
    vexo_hal_sai_disable();
    vexo_hal_sai_stop_dma();
}

}  // extern "C"
