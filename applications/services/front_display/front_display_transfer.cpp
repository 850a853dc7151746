// OCTOSPI1 and its GPDMA channel carrying the LED driver chain's bitstream.
#include "applications/services/front_display/front_display_transfer.h"

#include "applications/services/front_display/front_display_scan.h"
#include "core/check.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_interrupt.h"

extern "C" {

const GpioPin gpio_front_display_dclk_ospi_clk = {GPIOB, 1U << 10};
const GpioPin gpio_front_display_sdi_ospi_d0 = {GPIOB, 1U << 1};
const GpioPin gpio_front_display_le_ospi_d1 = {GPIOB, 1U << 0};

}  // extern "C"

namespace {

// 160 MHz / (7 + 1): a 20 MHz chain clock, four clocks a byte.
constexpr uint32_t kOctospiPrescaler = 7;
// 2^(31 + 1) bytes: the whole address range, no wrap.
constexpr uint32_t kOctospiDeviceSize = 31;
constexpr uint32_t kBurstBeats = 64;
// Byte 0xA8: LE high for three clocks with the data line low, then one idle clock.
constexpr uint8_t kVsyncByte = 0xA8;

const GpioPin* const kPins[] = {&gpio_front_display_dclk_ospi_clk, &gpio_front_display_sdi_ospi_d0,
                                &gpio_front_display_le_ospi_d1};

DMA_Channel_TypeDef& channel_of(const FrontDisplayDriver* driver) { return GPDMA1->CH[driver->dma_channel]; }

uint32_t data_register_address() {
    return kestrum_dma_address(const_cast<const void*>(static_cast<const volatile void*>(&OCTOSPI1->DR8)), 1);
}

void octospi_dma_tc_irq(void* context) {
    FrontDisplayDriver* driver = static_cast<FrontDisplayDriver*>(context);
    DMA_Channel_TypeDef& ch = channel_of(driver);
    if(!(ch.CCR & DMA_CCR_TCIE) || !(ch.CSR & DMA_CSR_TCF)) return;
    ch.CCR &= ~DMA_CCR_TCIE;
    ch.CFCR = DMA_CFCR_TCF;
    front_display_driver_transfer_done();
}

}  // namespace

extern "C" {

void octospi_init(void) {
    vexo_hal_bus_enable(VexoHalBusOCTOSPI1);
    vexo_hal_bus_enable(VexoHalBusOCTOSPIM);
    // Standard memory type, the whole address range, no chip-select high time.
    OCTOSPI1->DCR1 = OCTOSPI_DCR1_MTYP_STANDARD | (kOctospiDeviceSize << OCTOSPI_DCR1_DEVSIZE_Pos);
    OCTOSPI1->DCR2 = kOctospiPrescaler << OCTOSPI_DCR2_PRESCALER_Pos;
    // Undefined length: the peripheral clocks out whatever reaches its FIFO.
    OCTOSPI1->DLR = 0xFFFFFFFFU;
    // Only a data phase, on two lines; no instruction, address, alternate bytes or dummy cycles.
    OCTOSPI1->CCR = OCTOSPI_CCR_DMODE_TWO_LINES;
    OCTOSPI1->TCR = 0;
    OCTOSPI1->WCCR = OCTOSPI_CCR_DMODE_TWO_LINES;
    OCTOSPI1->WTCR = 0;
    // Indirect write (FMODE 00) with DMA, then on.
    OCTOSPI1->CR = OCTOSPI_CR_DMAEN;
    OCTOSPI1->CR |= OCTOSPI_CR_EN;
    OCTOSPIM->PCR[0] |= OCTOSPIM_PCR_CLKEN | OCTOSPIM_PCR_DQSEN;
    for(const GpioPin* pin : kPins) {
        vexo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn10OCTOSPI1);
    }
}

void octospi_deinit(void) {
    vexo_hal_bus_reset(VexoHalBusOCTOSPI1);
    vexo_hal_bus_disable(VexoHalBusOCTOSPI1);
    vexo_hal_bus_reset(VexoHalBusOCTOSPIM);
    vexo_hal_bus_disable(VexoHalBusOCTOSPIM);
    for(const GpioPin* pin : kPins) vexo_hal_gpio_init_simple(pin, GpioModeInput);
}

void octospi_dma_init(FrontDisplayDriver* driver) {
    vexo_check(driver != nullptr);
    if(!vexo_hal_dma_allocate_gpdma_channel(&driver->dma_channel)) vexo_crash("No free GPDMA channel");
    DMA_Channel_TypeDef& ch = channel_of(driver);
    // Bytes from incrementing memory (port 1) into the data register, 64-beat bursts.
    ch.CTR1 = DMA_CTR1_SINC | ((kBurstBeats - 1) << DMA_CTR1_SBL_1_Pos) | DMA_CTR1_SAP |
              ((kBurstBeats - 1) << DMA_CTR1_DBL_1_Pos);
    ch.CTR2 = FRONT_DISPLAY_OCTOSPI_DMA_REQUEST | DMA_CTR2_DREQ | DMA_CTR2_BREQ;
    ch.CDAR = data_register_address();
    ch.CLLR = 0;
    ch.CCR = DMA_CCR_PRIO_HIGH | DMA_CCR_LAP;
    vexo_hal_dma_gpdma_channel_reset(driver->dma_channel);
    vexo_hal_interrupt_set_isr_ex(static_cast<VexoHalInterruptId>(vexo_hal_dma_get_gpdma_interrupt_id(driver->dma_channel)),
                                  VexoHalInterruptPriorityHighest, octospi_dma_tc_irq, driver);
}

void octospi_dma_deinit(FrontDisplayDriver* driver) {
    vexo_check(driver != nullptr);
    vexo_hal_dma_gpdma_channel_reset(driver->dma_channel);
    vexo_hal_dma_free_gpdma_channel(driver->dma_channel);
}

void octospi_send_buf_prepare(FrontDisplayDriver* driver, const uint8_t* buf, uint32_t len) {
    vexo_check(driver != nullptr && buf != nullptr && len >= 1U && len <= DMA_CBR1_BNDT_Msk);
    vexo_hal_dma_gpdma_channel_reset(driver->dma_channel);
    DMA_Channel_TypeDef& ch = channel_of(driver);
    ch.CSAR = kestrum_dma_address(buf, len);
    ch.CDAR = data_register_address();
    ch.CBR1 = len;
}

void octospi_wait_end(FrontDisplayDriver* driver) {
    DMA_Channel_TypeDef& ch = channel_of(driver);
    while(!(ch.CSR & DMA_CSR_IDLEF)) {
    }
    ch.CFCR = DMA_CFCR_TCF;
}

void front_display_driver_send_buffer(FrontDisplayDriver* driver) {
    DMA_Channel_TypeDef& ch = channel_of(driver);
    ch.CFCR = DMA_CFCR_TCF;
    ch.CCR |= DMA_CCR_TCIE;
    octospi_send_buf_prepare(driver, driver->spi_buf, FRONT_DISPLAY_SPI_BUF_SIZE);
    front_display_scan_data_sync_enable();
}

void front_display_driver_send_buf_start(void) { GPDMA1->CH[led_driver.dma_channel].CCR |= DMA_CCR_EN; }

void front_display_driver_vsync_trig(void) {
    if(led_driver.vsync_count < FRONT_DISPLAY_STARTUP_FRAMES) {
        OCTOSPI1->DR8 = kVsyncByte;
        led_driver.vsync_count++;
    }
}

}  // extern "C"
