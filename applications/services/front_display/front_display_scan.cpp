// Scan hardware of the front panel: TIM5 (line timing, latch, frame-start point), TIM8
// (grey-scale clock), SPI2 and a circular GPDMA channel (scan codes into the shift
// register).
#include "applications/services/front_display/front_display_scan.h"

#include <string.h>

#include "applications/services/front_display/front_display_transfer.h"
#include "core/check.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_interrupt.h"

extern "C" {

FrontDisplayScan led_scan;

const GpioPin gpio_front_display_gclk = {GPIOB, 1U << 2};
const GpioPin gpio_front_display_scan_clk = {GPIOB, 1U << 13};
const GpioPin gpio_front_display_scan_sdi = {GPIOC, 1U << 1};
const GpioPin gpio_front_display_scan_latch = {GPIOA, 1U << 1};

}  // extern "C"

namespace {

// The line codes of one scan cycle, line 0 first.
constexpr uint8_t kScanCodes[FRONT_DISPLAY_SCAN_LINES] = {
    0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A, 0x06,
    0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

// TIM5 at 10 MHz, 180 counts a line (18 us, 432 us a cycle); the frame starts at count
// 170, the shift register latches at 176 .. 179.
constexpr uint32_t kScanPrescaler = 15;
constexpr uint32_t kScanReload = 179;
constexpr uint32_t kFrameStartCount = 170;
constexpr uint32_t kLatchCount = 176;
// TIM8 at 16 MHz, two counts a period (8 MHz), 138 periods a run.
constexpr uint32_t kGclkPrescaler = 9;
constexpr uint32_t kGclkReload = 1;
constexpr uint32_t kGclkRepetition = 137;
constexpr uint32_t kGclkCompare = 1;
// SPI2 at 160 MHz / 8: MBR 010.
constexpr uint32_t kSpiPrescalerDiv8 = 2;
constexpr uint32_t kSpiKernelClockSystem = 1;
constexpr uint32_t kSpi2KernelClockPos = 16;
constexpr uint32_t kSpiSimplexTransmitter = 1;

// The list item as the channel loads it, every register from memory.
enum NodeWord { kNodeCtr1, kNodeCtr2, kNodeCbr1, kNodeCsar, kNodeCdar, kNodeCllr };
constexpr uint32_t kNodeUpdates = DMA_CLLR_UT1 | DMA_CLLR_UT2 | DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_UDA | DMA_CLLR_ULL;

DMA_Channel_TypeDef& scan_channel() { return GPDMA1->CH[led_scan.dma_channel]; }

uint32_t field(uint32_t value, uint32_t pos) { return value << pos; }

// Output-compare mode as split over OCxM's low three bits and its fourth.
uint32_t oc_mode(uint32_t mode, uint32_t low_pos, uint32_t high_pos) {
    return field(mode & 7U, low_pos) | field(mode >> 3, high_pos);
}

void scan_tim_init() {
    vexo_hal_bus_enable(VexoHalBusTIM5);
    TIM5->CR1 = 0;  // edge-aligned, up, no clock division
    TIM5->PSC = kScanPrescaler;
    TIM5->ARR = kScanReload;
    TIM5->RCR = 0;
    TIM5->EGR = TIM_EGR_UG;
    TIM5->CR1 = TIM_CR1_ARPE;
    TIM5->CR2 = TIM_CR2_MMS_UPDATE;
    TIM5->CCMR1 = oc_mode(TIM_OCMODE_TOGGLE, 4, 16) | oc_mode(TIM_OCMODE_PWM1, 12, 24);
    TIM5->CCR1 = kFrameStartCount;
    TIM5->CCR2 = kLatchCount;
    TIM5->BDTR = TIM_BDTR_MOE;
    // Both active low; channel 1 has no pin, its flag marks the frame-start point.
    TIM5->CCER = TIM_CCER_CC1E | TIM_CCER_CC1P | TIM_CCER_CC2E | TIM_CCER_CC2P;
    TIM5->SR = ~TIM_SR_CC1IF;
    NVIC_SetVector(TIM5_IRQn, reinterpret_cast<uintptr_t>(&TIM5_IRQHandler));
    NVIC_SetPriority(TIM5_IRQn, 0);
    NVIC_EnableIRQ(TIM5_IRQn);
    vexo_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn2TIM5);
}

void gclk_tim_init() {
    vexo_hal_bus_enable(VexoHalBusTIM8);
    TIM8->CR1 = 0;
    TIM8->PSC = kGclkPrescaler;
    TIM8->ARR = kGclkReload;
    TIM8->RCR = kGclkRepetition;
    TIM8->EGR = TIM_EGR_UG;
    TIM8->CR1 = TIM_CR1_OPM | TIM_CR1_ARPE;
    // Each trigger on internal input 8 starts one run of 138 periods.
    TIM8->SMCR = TIM_SMCR_TS_ITR8 | TIM_SMCR_SMS_TRIGGER;
    TIM8->CCMR2 = oc_mode(TIM_OCMODE_PWM1, TIM_CCMR2_OC4M_Pos, 24) | TIM_CCMR2_OC4PE;
    TIM8->CCR4 = kGclkCompare;
    TIM8->CCER = TIM_CCER_CC4NE | TIM_CCER_CC4NP;
    TIM8->BDTR = TIM_BDTR_MOE;
    vexo_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3TIM8);
}

void spi_595_init() {
    vexo_hal_bus_enable(VexoHalBusSPI2);
    RCC->CCIPR1 = (RCC->CCIPR1 & ~(3UL << kSpi2KernelClockPos)) | (kSpiKernelClockSystem << kSpi2KernelClockPos);
    SPI2->CR1 = 0;
    SPI2->CFG1 = field(kSpiPrescalerDiv8, SPI_CFG1_MBR_Pos) | field(7, SPI_CFG1_DSIZE_Pos) | SPI_CFG1_TXDMAEN;
    SPI2->CFG2 = SPI_CFG2_SSM | SPI_CFG2_MASTER | field(kSpiSimplexTransmitter, SPI_CFG2_COMM_Pos);
    SPI2->CR1 = SPI_CR1_SSI;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE;
    SPI2->CR1 = SPI_CR1_SSI | SPI_CR1_SPE | SPI_CR1_CSTART;
    vexo_hal_gpio_init_ex(&gpio_front_display_scan_clk, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn5SPI2);
    vexo_hal_gpio_init_ex(&gpio_front_display_scan_sdi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium,
                          GpioAltFn3SPI2);
    SPI2->TXDR8 = FRONT_DISPLAY_SCAN_CODE_OFF;
}

void scan_dma_tc_irq(void*) {
    DMA_Channel_TypeDef& ch = scan_channel();
    if(!(ch.CCR & DMA_CCR_TCIE) || !(ch.CSR & DMA_CSR_TCF)) return;
    ch.CFCR = DMA_CFCR_TCF;
    ch.CCR &= ~DMA_CCR_TCIE;
    TIM5->SR = ~TIM_SR_CC1IF;
    TIM5->DIER |= TIM_DIER_CC1IE;
}

void spi_dma_init() {
    if(!vexo_hal_dma_allocate_gpdma_channel(&led_scan.dma_channel)) vexo_crash("No free GPDMA channel");
    uint32_t* node = led_scan.dma_link_node;
    const uint32_t node_address = kestrum_dma_address(node, sizeof led_scan.dma_link_node);
    node[kNodeCtr1] = DMA_CTR1_SINC | DMA_CTR1_SAP;  // bytes, burst 1, source on port 1
    // One scan code per rising edge of the trigger, paced by SPI2's transmitter.
    node[kNodeCtr2] = FRONT_DISPLAY_SCAN_DMA_REQUEST | DMA_CTR2_DREQ | DMA_CTR2_TRIGM_SINGLE |
                      field(FRONT_DISPLAY_SCAN_DMA_TRIGGER, DMA_CTR2_TRIGSEL_Pos) | DMA_CTR2_TRIGPOL_RISING;
    node[kNodeCbr1] = FRONT_DISPLAY_SCAN_LINES;
    node[kNodeCsar] = kestrum_dma_address(led_scan.scan_order_table, sizeof led_scan.scan_order_table);
    node[kNodeCdar] =
        kestrum_dma_address(const_cast<const void*>(static_cast<const volatile void*>(&SPI2->TXDR8)), 1);
    // The list links back to itself: it runs for ever.
    node[kNodeCllr] = kNodeUpdates | (node_address & DMA_CLLR_LA_Msk);
    DMA_Channel_TypeDef& ch = scan_channel();
    vexo_hal_dma_gpdma_channel_reset(led_scan.dma_channel);
    ch.CCR = DMA_CCR_PRIO_HIGH | DMA_CCR_LAP;
    ch.CBR1 = 0;
    // The node is loaded first.
    ch.CLBAR = node_address & DMA_CLBAR_LBA_Msk;
    ch.CLLR = node[kNodeCllr];
    vexo_hal_interrupt_set_isr_ex(static_cast<VexoHalInterruptId>(vexo_hal_dma_get_gpdma_interrupt_id(led_scan.dma_channel)),
                                  VexoHalInterruptPriorityKamiSama, scan_dma_tc_irq, nullptr);
    ch.CCR |= DMA_CCR_EN;
}

void spi_dma_deinit() {
    vexo_hal_dma_gpdma_channel_reset(led_scan.dma_channel);
    GPDMA1->CH[led_scan.dma_channel].CLBAR = 0;
    vexo_hal_dma_free_gpdma_channel(led_scan.dma_channel);
}

}  // namespace

extern "C" {

void front_display_scan_init(void) {
    memset(&led_scan, 0, sizeof led_scan);
    memset(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_CODE_OFF, sizeof led_scan.scan_order_table);
    scan_tim_init();
    gclk_tim_init();
    spi_595_init();
    spi_dma_init();
}

void front_display_scan_deinit(void) {
    spi_dma_deinit();
    vexo_hal_bus_reset(VexoHalBusSPI2);
    vexo_hal_bus_disable(VexoHalBusSPI2);
    vexo_hal_gpio_init_simple(&gpio_front_display_scan_clk, GpioModeInput);
    vexo_hal_gpio_init_simple(&gpio_front_display_scan_sdi, GpioModeInput);
    vexo_hal_bus_reset(VexoHalBusTIM8);
    vexo_hal_bus_disable(VexoHalBusTIM8);
    vexo_hal_gpio_init_simple(&gpio_front_display_gclk, GpioModeInput);
    vexo_hal_bus_reset(VexoHalBusTIM5);
    vexo_hal_bus_disable(VexoHalBusTIM5);
    vexo_hal_gpio_init_simple(&gpio_front_display_scan_latch, GpioModeInput);
    NVIC_DisableIRQ(TIM5_IRQn);
    __DSB();
    __ISB();
}

void front_display_scan_start(void) { TIM5->CR1 |= TIM_CR1_CEN; }

void front_display_scan_output_enable(bool enable) {
    if(enable) {
        memcpy(led_scan.scan_order_table, kScanCodes, sizeof kScanCodes);
    } else {
        memset(led_scan.scan_order_table, FRONT_DISPLAY_SCAN_CODE_OFF, sizeof led_scan.scan_order_table);
    }
}

void front_display_scan_data_sync_enable(void) {
    DMA_Channel_TypeDef& ch = scan_channel();
    ch.CFCR = DMA_CFCR_TCF;
    ch.CCR |= DMA_CCR_TCIE;
}

void TIM5_IRQHandler(void) {
    if(!(TIM5->DIER & TIM_DIER_CC1IE) || !(TIM5->SR & TIM_SR_CC1IF)) return;
    TIM5->SR = ~TIM_SR_CC1IF;
    front_display_driver_vsync_trig();
    front_display_driver_send_buf_start();
    TIM5->DIER &= ~TIM_DIER_CC1IE;
}

}  // extern "C"
