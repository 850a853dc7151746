/* The interrupt registry, the board's exception handlers and the names of exceptions
 * for crash reports. */
#ifndef KESTRUM_HAL_VEXO_HAL_INTERRUPT_H
#define KESTRUM_HAL_VEXO_HAL_INTERRUPT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalInterruptIdSdMmc1 = 0,
    VexoHalInterruptIdGPDMA1Channel0,
    VexoHalInterruptIdGPDMA1Channel1,
    VexoHalInterruptIdGPDMA1Channel2,
    VexoHalInterruptIdGPDMA1Channel3,
    VexoHalInterruptIdGPDMA1Channel4,
    VexoHalInterruptIdGPDMA1Channel5,
    VexoHalInterruptIdGPDMA1Channel6,
    VexoHalInterruptIdGPDMA1Channel7,
    VexoHalInterruptIdGPDMA1Channel8,
    VexoHalInterruptIdGPDMA1Channel9,
    VexoHalInterruptIdGPDMA1Channel10,
    VexoHalInterruptIdGPDMA1Channel11,
    VexoHalInterruptIdGPDMA1Channel12,
    VexoHalInterruptIdGPDMA1Channel13,
    VexoHalInterruptIdGPDMA1Channel14,
    VexoHalInterruptIdGPDMA1Channel15,
    VexoHalInterruptIdLPDMA1Channel0,
    VexoHalInterruptIdLPDMA1Channel1,
    VexoHalInterruptIdLPDMA1Channel2,
    VexoHalInterruptIdLPDMA1Channel3,
    VexoHalInterruptIdDMA2D,
    VexoHalInterruptIdGPU2D,
    VexoHalInterruptIdGPU2DError,
    VexoHalInterruptIdUsart1,
    VexoHalInterruptIdUsart2,
    VexoHalInterruptIdUsart3,
    VexoHalInterruptIdUsart6,
    VexoHalInterruptIdUart4,
    VexoHalInterruptIdUart5,
    VexoHalInterruptIdRcc,
    VexoHalInterruptIdLPUART1,
    VexoHalInterruptIdLPTIM1,
    VexoHalInterruptIdLPTIM2,
    VexoHalInterruptIdLPTIM3,
    VexoHalInterruptIdLPTIM4,
    VexoHalInterruptIdUCPD1,
    VexoHalInterruptIdUSBHS,
    VexoHalInterruptIdTIM6,
    VexoHalInterruptIdMax,
} VexoHalInterruptId;

/* The hardware priority is 10 - priority (smaller is more urgent). KamiSama is above
 * the kernel's limit: such a handler must not call the kernel. */
typedef enum {
    VexoHalInterruptPriorityLowest = -3,
    VexoHalInterruptPriorityLower = -2,
    VexoHalInterruptPriorityLow = -1,
    VexoHalInterruptPriorityNormal = 0,
    VexoHalInterruptPriorityHigh = 1,
    VexoHalInterruptPriorityHigher = 2,
    VexoHalInterruptPriorityHighest = 3,
    VexoHalInterruptPriorityKamiSama = 6,
} VexoHalInterruptPriority;

typedef void (*VexoHalInterruptISR)(void* context);

/* Fills the vector table with the board's handlers (first step of bring-up). */
void vexo_hal_interrupt_init_vectors(void);
void vexo_hal_interrupt_init(void);
/* A non-null `isr` takes the empty slot of `id` and enables its line; NULL clears it. */
void vexo_hal_interrupt_set_isr_ex(VexoHalInterruptId id, VexoHalInterruptPriority priority,
                                   VexoHalInterruptISR isr, void* context);
/* Priority Normal with the kernel running, KamiSama before. */
void vexo_hal_interrupt_set_isr(VexoHalInterruptId id, VexoHalInterruptISR isr, void* context);

/* Name of an active exception, or none (the crash report then prints the number). */
const char* vexo_hal_interrupt_get_name(uint8_t exception_number);

#ifdef __cplusplus
}
#endif

#endif
