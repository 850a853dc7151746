/* The port layer of the simulated board (the counterpart of the ARM_CM33 port). */
#ifndef PORTMACRO_H
#define PORTMACRO_H

#include <stdint.h>

#include "kestrum_port_types.h"

/* The simulated kernel keeps 64-bit times in its objects: their storage is counted in
 * 64-bit words, so that it holds them on a 32-bit host too. */
#define portSTATIC_STORAGE_WORD uint64_t

#ifdef __cplusplus
extern "C" {
#endif


void vPortYield(void);
void vPortEnterCritical(void);
void vPortExitCritical(void);
uint32_t ulPortRaiseBASEPRI(void);
void vPortSetBASEPRI(uint32_t value);
BaseType_t xPortIsInsideInterrupt(void);
void vPortValidateInterruptPriority(void);
/* The SysTick and PendSV handlers of the kernel (in the vector table by default; a
 * board that installs its own SysTick handler calls xPortSysTickHandler from it). */
void xPortSysTickHandler(void);
void xPortPendSVHandler(void);

#define portYIELD() vPortYield()
#define portEND_SWITCHING_ISR(xSwitchRequired) \
  do {                                         \
    if ((xSwitchRequired) != pdFALSE) portYIELD(); \
  } while (0)
#define portYIELD_FROM_ISR(x) portEND_SWITCHING_ISR(x)
#define portYIELD_WITHIN_API portYIELD

#define portSET_INTERRUPT_MASK_FROM_ISR() ulPortRaiseBASEPRI()
#define portCLEAR_INTERRUPT_MASK_FROM_ISR(x) vPortSetBASEPRI(x)
#define portDISABLE_INTERRUPTS() ulPortRaiseBASEPRI()
#define portENABLE_INTERRUPTS() vPortSetBASEPRI(0)
#define portENTER_CRITICAL() vPortEnterCritical()
#define portEXIT_CRITICAL() vPortExitCritical()
#define portASSERT_IF_INTERRUPT_PRIORITY_INVALID() vPortValidateInterruptPriority()
#define portNOP()

#ifdef __cplusplus
}
#endif

#endif
