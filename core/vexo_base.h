/* Types and constants that every part of the kernel layer shares: result codes, the
 * time-out convention, flag words, thread identity and priorities. */
#ifndef KESTRUM_CORE_VEXO_BASE_H
#define KESTRUM_CORE_VEXO_BASE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VexoStatusOk = 0,
  VexoStatusError = -1,
  VexoStatusErrorTimeout = -2,
  VexoStatusErrorResource = -3,
  VexoStatusErrorParameter = -4,
  VexoStatusErrorNoMemory = -5,
  VexoStatusErrorISR = -6,
  VexoStatusReserved = 0x7FFFFFFF,
} VexoStatus;

/* Time-outs are in ticks (1 tick = 1 ms); 0 does not wait. */
#define VexoWaitForever 0xFFFFFFFFU

/* Flag words shared by thread flags and event flags; results with bit 31 set are errors. */
typedef enum {
  VexoFlagWaitAny = 0,
  VexoFlagWaitAll = 1,
  VexoFlagNoClear = 2,
} VexoFlagOption;

#define VexoFlagError 0x80000000U
#define VexoFlagErrorUnknown 0xFFFFFFFFU
#define VexoFlagErrorTimeout 0xFFFFFFFEU
#define VexoFlagErrorResource 0xFFFFFFFDU
#define VexoFlagErrorParameter 0xFFFFFFFCU
#define VexoFlagErrorISR 0xFFFFFFFAU

/* The scheduler's task handle. */
typedef void* VexoThreadId;

typedef enum {
  VexoThreadPriorityIdle = 0,
  VexoThreadPriorityInit = 4,
  VexoThreadPriorityLowest = 14,
  VexoThreadPriorityLow = 15,
  VexoThreadPriorityNormal = 16,
  VexoThreadPriorityHigh = 17,
  VexoThreadPriorityHighest = 18,
  VexoThreadPriorityIsr = 31,
} VexoThreadPriority;

#ifdef __cplusplus
}
#endif

#endif
