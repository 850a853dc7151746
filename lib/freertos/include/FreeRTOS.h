/* The scheduler interface the image is written against: FreeRTOS names, types and
 * semantics for the subset in use. The platform supplies FreeRTOSConfig.h and the
 * port (portmacro.h) and links the implementation: the simulated board's scheduler
 * on the host, the FreeRTOS kernel with its ARM_CM33 port on the device. */
#ifndef INC_FREERTOS_H
#define INC_FREERTOS_H

#include <stddef.h>
#include <stdint.h>

#include "FreeRTOSConfig.h"
#include "portmacro.h"
#include "projdefs.h"

#define tskKERNEL_VERSION_NUMBER "V10.6-sim"

#ifdef __cplusplus
extern "C" {
#endif

/* Storage the application provides for the kernel's objects. Their contents belong
 * to the kernel; only the sizes matter outside it. A port whose kernel keeps wider
 * fields than pointers says so with portSTATIC_STORAGE_WORD. */
#ifndef portSTATIC_STORAGE_WORD
#define portSTATIC_STORAGE_WORD void*
#endif
typedef struct xSTATIC_TCB {
  portSTATIC_STORAGE_WORD pxDummy[48];
} StaticTask_t;

typedef struct xSTATIC_QUEUE {
  portSTATIC_STORAGE_WORD pvDummy[24];
} StaticQueue_t;
typedef StaticQueue_t StaticSemaphore_t;

typedef struct xSTATIC_EVENT_GROUP {
  portSTATIC_STORAGE_WORD pvDummy[8];
} StaticEventGroup_t;

typedef struct xSTATIC_TIMER {
  portSTATIC_STORAGE_WORD pvDummy[12];
} StaticTimer_t;

typedef struct xSTATIC_STREAM_BUFFER {
  portSTATIC_STORAGE_WORD pvDummy[20];
} StaticStreamBuffer_t;

#ifdef __cplusplus
}
#endif

#endif
