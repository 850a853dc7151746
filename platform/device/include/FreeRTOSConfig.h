/* Scheduler configuration on the device: the image's settings and those of the
 * FreeRTOS ARM_CM33_NTZ port. TrustZone is off on this chip (TZEN = 0), so everything
 * runs in the non-secure state; the FPU is on; the kernel's own MPU support is off
 * (the board layer programs the MPU's stack guard itself). */
#ifndef FREERTOS_CONFIG_H
#define FREERTOS_CONFIG_H

#include "kestrum_scheduler_config.h"

#define configENABLE_TRUSTZONE 0
#define configRUN_FREERTOS_SECURE_ONLY 0
#define configENABLE_FPU 1
#define configENABLE_MPU 0
#define configENABLE_MVE 0

/* The port's exception handlers by the names in the vector table. */
#define vPortSVCHandler SVC_Handler
#define xPortPendSVHandler PendSV_Handler

#endif
