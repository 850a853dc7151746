/* Peripheral clock gating: one identifier per peripheral clock, in register order. */
#ifndef KESTRUM_HAL_VEXO_HAL_BUS_H
#define KESTRUM_HAL_VEXO_HAL_BUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Group identifiers (..._GRP...) stand for no clock bit. */
typedef enum {
    /* Each group marker comes just before its group's identifiers. The table in vexo_hal_bus.cpp
       gives each identifier its own bit; markers have no entry, so passing one to enable, disable
       or reset does nothing. */
    VexoHalBusAHB1_GRP1 = 0,
    VexoHalBusGPDMA1,
    VexoHalBusCORDIC,
    VexoHalBusFMAC,
    VexoHalBusMDF1,
    VexoHalBusFLASH,
    VexoHalBusCRC,
    VexoHalBusJPEG,
    VexoHalBusTSC,
    VexoHalBusRAMCFG,
    VexoHalBusDMA2D,
    VexoHalBusGFXMMU,
    VexoHalBusGPU2D,
    VexoHalBusGTZC1,
    VexoHalBusBKPSRAM,
    /* The explicit values here and further down are checked by a static_assert in
       vexo_hal_bus.cpp. Moving any identifier needs its table entry changed too. */
    VexoHalBusAHB2_GRP1 = 15,
    VexoHalBusGPIOA = 16,
    VexoHalBusGPIOB,
    VexoHalBusGPIOC,
    VexoHalBusGPIOD,
    VexoHalBusGPIOE,
    VexoHalBusGPIOF,
    VexoHalBusGPIOG,
    VexoHalBusGPIOH,
    VexoHalBusGPIOI,
    VexoHalBusGPIOJ = 25,
    VexoHalBusADC12,
    VexoHalBusDCMI_PSSI,
    VexoHalBusOTG,
    VexoHalBusUSBPHY,
    VexoHalBusHASH,
    VexoHalBusRNG = 31,
    VexoHalBusPKA,
    VexoHalBusSAES,
    VexoHalBusOCTOSPIM,
    VexoHalBusSDMMC1 = 35,
    VexoHalBusSDMMC2,
    VexoHalBusAHB2_GRP2,
    VexoHalBusOCTOSPI1,
    VexoHalBusAHB3_GRP1,
    VexoHalBusLPGPIO1,
    VexoHalBusPWR = 41,
    VexoHalBusADC4,
    VexoHalBusDAC1,
    VexoHalBusLPDMA1,
    VexoHalBusADF1,
    VexoHalBusGTZC2,
    VexoHalBusAPB1_GRP1,
    VexoHalBusTIM2,
    VexoHalBusTIM3,
    VexoHalBusTIM4,
    VexoHalBusTIM5,
    VexoHalBusTIM6,
    VexoHalBusTIM7,
    VexoHalBusWWDG,
    VexoHalBusSPI2,
    VexoHalBusUSART2,
    VexoHalBusUSART3,
    VexoHalBusUART4,
    VexoHalBusUART5,
    VexoHalBusI2C1,
    VexoHalBusI2C2,
    VexoHalBusCRS,
    VexoHalBusUSART6,
    VexoHalBusAPB1_GRP2,
    VexoHalBusI2C4,
    VexoHalBusLPTIM2,
    VexoHalBusI2C5,
    VexoHalBusI2C6,
    VexoHalBusFDCAN1,
    VexoHalBusUCPD1,
    VexoHalBusAPB2_GRP1,
    VexoHalBusTIM1,
    VexoHalBusSPI1,
    VexoHalBusTIM8,
    VexoHalBusUSART1,
    VexoHalBusTIM15,
    VexoHalBusTIM16,
    VexoHalBusTIM17,
    VexoHalBusSAI1,
    VexoHalBusSAI2,
    VexoHalBusUSB,
    VexoHalBusGFXTIM,
    VexoHalBusLTDC,
    VexoHalBusDSI,
    VexoHalBusAPB2_GRP2,
    /* The implicit count stops at APB2_GRP2 = 85, so 86 and 87 are unused; their table slots stay
       None. */
    VexoHalBusAPB3_GRP1 = 88,
    VexoHalBusSYSCFG = 89,
    VexoHalBusSPI3,
    VexoHalBusLPUART1,
    VexoHalBusI2C3,
    VexoHalBusLPTIM1,
    VexoHalBusLPTIM3,
    VexoHalBusLPTIM4,
    VexoHalBusOPAMP,
    VexoHalBusCOMP,
    VexoHalBusVREF,
    VexoHalBusRTCAPB,
    /* One past RTCAPB (99). It sizes the clock table and bounds the check in clock_of. */
    VexoHalBusMAX = 100,
} VexoHalBus;

void vexo_hal_bus_init_early(void);
void vexo_hal_bus_deinit_early(void);
/* Clock on and reset released / clock off and reset held / reset pulsed. */
void vexo_hal_bus_enable(VexoHalBus bus);
void vexo_hal_bus_disable(VexoHalBus bus);
/* Also pulses a peripheral whose clock is off, since only the reset bit is written. */
void vexo_hal_bus_reset(VexoHalBus bus);

#ifdef __cplusplus
}
#endif

#endif
