/* GPIO pins: configuration, levels and pin interrupts. */
#ifndef KESTRUM_HAL_VEXO_HAL_GPIO_H
#define KESTRUM_HAL_VEXO_HAL_GPIO_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declared only, so the header needs no device header; pins are matched by comparing port pointers
   with the GPIOA to GPIOJ table. */
struct GPIO_TypeDef;

/* A pin mask other than a single bit is fatal in every call that takes a pin. */
typedef struct {
    struct GPIO_TypeDef* port; /* GPIOA ... GPIOJ */
    uint16_t pin;              /* exactly one bit: bit n for pin n */
} GpioPin;

/* The order matters: values 6 to 11 are the interrupt and event modes, and 9 and up also set the
   event mask. */
typedef enum {
    GpioModeInput = 0,
    GpioModeOutputPushPull = 1,
    GpioModeOutputOpenDrain = 2,
    GpioModeAltFunctionPushPull = 3,
    GpioModeAltFunctionOpenDrain = 4,
    GpioModeAnalog = 5,
    GpioModeInterruptRise = 6,
    GpioModeInterruptFall = 7,
    GpioModeInterruptRiseFall = 8,
    GpioModeEventRise = 9,
    GpioModeEventFall = 10,
    GpioModeEventRiseFall = 11,
} GpioMode;

/* Values outside these three are fatal in vexo_hal_gpio_init_ex. */
typedef enum {
    GpioPullNo = 0,
    GpioPullUp = 1,
    GpioPullDown = 2,
} GpioPull;

/* Written straight into the 2-bit speed field; values above 3 are fatal. */
typedef enum {
    GpioSpeedLow = 0,
    GpioSpeedMedium = 1,
    GpioSpeedHigh = 2,
    GpioSpeedVeryHigh = 3,
} GpioSpeed;

/* Alternate functions: the number, and the peripheral it selects. */
typedef enum {
    /* Names sharing a number write the same register value; which peripheral it reaches depends on
       the pin. */
    GpioAltFn0MCO = 0,
    GpioAltFn0SWJ = 0,
    GpioAltFn0LSCO = 0,
    GpioAltFn1TIM1 = 1,
    GpioAltFn1TIM2 = 1,
    GpioAltFn1LPTIM1 = 1,
    GpioAltFn2TIM1 = 2,
    GpioAltFn2TIM2 = 2,
    GpioAltFn2TIM3 = 2,
    GpioAltFn2TIM4 = 2,
    GpioAltFn2TIM5 = 2,
    GpioAltFn3TIM8 = 3,
    GpioAltFn3SPI2 = 3,
    GpioAltFn3OCTOSPI1 = 3,
    GpioAltFn4I2C1 = 4,
    GpioAltFn4I2C2 = 4,
    GpioAltFn4I2C3 = 4,
    GpioAltFn4I2C4 = 4,
    GpioAltFn5SPI1 = 5,
    GpioAltFn5SPI2 = 5,
    GpioAltFn5I2C4 = 5,
    GpioAltFn5OCTOSPI1 = 5,
    GpioAltFn6SPI3 = 6,
    GpioAltFn6I2C3 = 6,
    GpioAltFn7USART1 = 7,
    GpioAltFn7USART2 = 7,
    GpioAltFn7USART3 = 7,
    GpioAltFn7USART6 = 7,
    GpioAltFn8UART4 = 8,
    GpioAltFn8UART5 = 8,
    GpioAltFn8LPUART1 = 8,
    GpioAltFn8SDMMC1 = 8,
    GpioAltFn9FDCAN1 = 9,
    GpioAltFn10OCTOSPI1 = 10,
    GpioAltFn10USB_HS = 10,
    GpioAltFn11UCPD1 = 11,
    GpioAltFn11SDMMC2 = 11,
    GpioAltFn12SDMMC1 = 12,
    GpioAltFn12FMC = 12,
    GpioAltFn13SAI1 = 13,
    GpioAltFn13SAI2 = 13,
    GpioAltFn14TIM2 = 14,
    GpioAltFn14TIM15 = 14,
    GpioAltFn14TIM16 = 14,
    GpioAltFn14TIM17 = 14,
    GpioAltFn14LPTIM2 = 14,
    GpioAltFn15EVENTOUT = 15,
    /* Alternate-function modes reject this value; other modes ignore `alt_fn`. */
    GpioAltFnUnused = 16,
} GpioAltFn;

/* Called from vexo_hal_gpio_exti_isr with the context given when added, once per pending edge. */
typedef void (*GpioExtiCallback)(void* context);

/* A null callback marks a free slot. */
typedef struct {
    GpioExtiCallback callback;
    void* context;
} GpioInterrupt;

/* `alt_fn` is used only in the alternate-function modes. */
void vexo_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn);
/* Not for the alternate-function modes (fatal). */
void vexo_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed);
/* No pull, low speed. */
void vexo_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode);

void vexo_hal_gpio_write(const GpioPin* pin, bool state);
bool vexo_hal_gpio_read(const GpioPin* pin);

/* The 16 pin-interrupt channels are shared by all ports: one callback per pin number. */
void vexo_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback cb, void* ctx);
/* Removal frees the slot for whichever port's pin holds that number; enable and disable only
   unmask or mask the channel. */
void vexo_hal_gpio_remove_int_callback(const GpioPin* pin);
void vexo_hal_gpio_enable_int_callback(const GpioPin* pin);
void vexo_hal_gpio_disable_int_callback(const GpioPin* pin);

/* Handler of pin-interrupt channel `channel` (0 to 15). */
void vexo_hal_gpio_exti_isr(uint8_t channel);

#ifdef __cplusplus
}
#endif

#endif
