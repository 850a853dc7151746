/* The interface of the FreeRTOS ARM_CM33_NTZ port as the image and the scheduler
 * headers use it: types, yield, critical sections, interrupt masking. The port itself
 * (SVC, PendSV and SysTick handlers, context switch) comes with the kernel. */
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#include "kestrum_port_types.h"

#ifdef __cplusplus
extern "C" {
#endif


void vPortYield(void);
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulSetInterruptMask(void);
void vClearInterruptMask(uint32_t ulMask);
BaseType_t xPortIsInsideInterrupt(void);
void vPortValidateInterruptPriority(void);
/* The kernel's tick handler; the board's SysTick handler calls it. */
void xPortSysTickHandler(void);

/* A context switch is a pended PendSV, taken once no other handler runs. */
#define portNVIC_INT_CTRL_REG (*((volatile uint32_t*)0xE000ED04UL))
#define portNVIC_PENDSVSET_BIT (1UL << 28UL)
#define portYIELD() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired)                   \
  do {                                                           \
    if ((xSwitchRequired) != pdFALSE) portNVIC_INT_CTRL_REG = portNVIC_PENDSVSET_BIT; \
  } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portYIELD_WITHIN_API portYIELD

#define portSET_INTERRUPT_MASK_FROM_ISR() ulSetInterruptMask()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vClearInterruptMask(x)
#define portDISABLE_INTERRUPTS() ulSetInterruptMask()
#define portENABLE_INTERRUPTS() vClearInterruptMask(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()
#define portNOP()

#ifdef __cplusplus
}
#endif

#endif
