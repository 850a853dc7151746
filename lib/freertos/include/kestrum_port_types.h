/* The types and constants of the ARM_CM33 port, which the simulated board's port
 * mirrors so that the image sees the same sizes on both. */
#ifndef KESTRUM_PORT_TYPES_H
#define KESTRUM_PORT_TYPES_H

#include <stdint.h>

typedef uint32_t StackType_t;
typedef long BaseType_t;
typedef unsigned long UBaseType_t;
typedef uint32_t TickType_t;
#define portMAX_DELAY ((TickType_t)0xffffffffUL)
#define portTICK_TYPE_IS_ATOMIC 1

#define portSTACK_GROWTH (-1)
#define portTICK_PERIOD_MS ((TickType_t)1000 / configTICK_RATE_HZ)
#define portBYTE_ALIGNMENT 8
#define portPRIVILEGE_BIT ((UBaseType_t)0x00)

#endif
