// GPIO configuration and pin interrupts (EXTI channels 0 to 15).
#include "hal/vexo_hal_gpio.h"

#include <array>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"

namespace {

// The index in this table is the port number used for EXTI routing and for the power controller's
// pull registers: A is 0, J is 9.
const std::array<GPIO_TypeDef*, 10> kPorts = {GPIOA, GPIOB, GPIOC, GPIOD, GPIOE,
                                              GPIOF, GPIOG, GPIOH, GPIOI, GPIOJ};

// One callback slot per pin number, shared by every port: PA3 and PB3 both use slot 3.
GpioInterrupt g_interrupts[16];

struct Location {
    uint32_t port;    // 0 for A
    uint32_t number;  // pin number
};

// Linear search for the port, then the mask must have exactly one bit set; a port outside the
// table or a zero or multi-bit mask is fatal. Mask 0x0020 gives pin 5.
Location locate(const GpioPin* pin) {
    vexo_check(pin);
    uint32_t port = 0;
    while(port < kPorts.size() && kPorts[port] != pin->port) ++port;
    if(port == kPorts.size() || pin->pin == 0 || (pin->pin & (pin->pin - 1)) != 0) vexo_crash("Invalid argument");
    return {port, static_cast<uint32_t>(__builtin_ctz(pin->pin))};
}

// Field `number` of `width` bits: pin 5 with width 2 uses bits 10-11. `value` is not masked, so it
// must fit in `width` bits.
void set_field(KESTRUM_REG(uint32_t) & reg, uint32_t number, uint32_t width, uint32_t value) {
    const uint32_t mask = ((1U << width) - 1U) << (number * width);
    reg = (reg & ~mask) | (value << (number * width));
}

// Mirrors the pull into the power controller so that it holds in standby too.
void set_standby_pull(uint32_t port, uint32_t bit, GpioPull pull) {
    KESTRUM_REG(uint32_t) & up = port < 9 ? PWR->PUPD[port].PUCR : PWR->PUCRJ;
    KESTRUM_REG(uint32_t) & down = port < 9 ? PWR->PUPD[port].PDCR : PWR->PDCRJ;
    // Up sets only the up bit, down only the down bit, no pull clears both.
    if(pull == GpioPullUp) {
        up |= bit;
    } else {
        up &= ~bit;
    }
    if(pull == GpioPullDown) {
        down |= bit;
    } else {
        down &= ~bit;
    }
}

// EXTICR holds four 8-bit port fields per register: pin 6 is field 2 of EXTICR[1], bits 16-23.
bool routed_here(Location at) {
    return ((EXTI->EXTICR[at.number / 4] >> (8 * (at.number % 4))) & 0xFF) == at.port;
}

// Relies on the interrupt and event modes being the enum values 6 to 11.
bool is_interrupt_mode(GpioMode mode) { return mode >= GpioModeInterruptRise && mode <= GpioModeEventRiseFall; }

// Routing the channel to this port takes it from any other port's pin with the same number.
void init_interrupt_mode(Location at, GpioMode mode) {
    const uint32_t bit = 1U << at.number;
    set_field(kPorts[at.port]->MODER, at.number, 2, GPIO_MODER_INPUT);
    set_field(EXTI->EXTICR[at.number / 4], at.number % 4, 8, at.port);
    const bool rise = mode == GpioModeInterruptRise || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventRise || mode == GpioModeEventRiseFall;
    const bool fall = mode == GpioModeInterruptFall || mode == GpioModeInterruptRiseFall ||
                      mode == GpioModeEventFall || mode == GpioModeEventRiseFall;
    if(rise) {
        EXTI->RTSR1 |= bit;
    } else {
        EXTI->RTSR1 &= ~bit;
    }
    if(fall) {
        EXTI->FTSR1 |= bit;
    } else {
        EXTI->FTSR1 &= ~bit;
    }
    // Event modes, values 9 and up, also set the event mask.
    if(mode >= GpioModeEventRise) EXTI->EMR1 |= bit;
    // The interrupt waits for a callback to be added or enabled.
    EXTI->IMR1 &= ~bit;
}

void init_plain_mode(Location at, GpioMode mode, GpioAltFn alt_fn) {
    GPIO_TypeDef* port = kPorts[at.port];
    const uint32_t bit = 1U << at.number;
    uint32_t moder = 0;
    switch(mode) {
    case GpioModeInput: moder = GPIO_MODER_INPUT; break;
    case GpioModeOutputPushPull:
    case GpioModeOutputOpenDrain: moder = GPIO_MODER_OUTPUT; break;
    case GpioModeAltFunctionPushPull:
    case GpioModeAltFunctionOpenDrain: moder = GPIO_MODER_ALTERNATE; break;
    case GpioModeAnalog: moder = GPIO_MODER_ANALOG; break;
    // Interrupt modes never reach here, so only values outside the enum land on this.
    default: vexo_crash("Incorrect GpioMode");
    }
    // A channel this pin was raising stops here.
    if(routed_here(at) && (EXTI->IMR1 & bit)) {
        // The pending flags are cleared by writing their bit, so no edge from the old mode is left
        // to run a callback.
        EXTI->IMR1 &= ~bit;
        EXTI->RPR1 = bit;
        EXTI->FPR1 = bit;
        EXTI->RTSR1 &= ~bit;
        EXTI->FTSR1 &= ~bit;
    }
    if(moder == GPIO_MODER_ALTERNATE) {
        // AFR[0] holds pins 0-7 and AFR[1] pins 8-15, four bits each, so pin 10 uses AFR[1] field
        // 2.
        vexo_check(alt_fn < GpioAltFnUnused);
        set_field(port->AFR[at.number / 8], at.number % 8, 4, alt_fn);
    }
    if(mode == GpioModeOutputOpenDrain || mode == GpioModeAltFunctionOpenDrain) {
        port->OTYPER |= bit;
    } else {
        port->OTYPER &= ~bit;
    }
    // MODER goes last, so the pin changes mode only after its type and function are set.
    set_field(port->MODER, at.number, 2, moder);
}

}  // namespace

extern "C" {

// Speed and pull are written first, the pull also into the standby pull registers, then the
// mode-specific set-up runs, all with interrupts held off.
void vexo_hal_gpio_init_ex(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    const Location at = locate(pin);
    GPIO_TypeDef* port = kPorts[at.port];
    vexo::CriticalSection critical;
    vexo_check(static_cast<unsigned>(speed) <= GpioSpeedVeryHigh);
    set_field(port->OSPEEDR, at.number, 2, speed);
    uint32_t pupd = 0;
    switch(pull) {
    case GpioPullNo: pupd = GPIO_PUPDR_NONE; break;
    case GpioPullUp: pupd = GPIO_PUPDR_UP; break;
    case GpioPullDown: pupd = GPIO_PUPDR_DOWN; break;
    default: vexo_crash("Incorrect GpioPull");
    }
    set_field(port->PUPDR, at.number, 2, pupd);
    set_standby_pull(at.port, pin->pin, pull);
    if(is_interrupt_mode(mode)) {
        init_interrupt_mode(at, mode);
    } else {
        init_plain_mode(at, mode, alt_fn);
    }
}

void vexo_hal_gpio_init(const GpioPin* pin, GpioMode mode, GpioPull pull, GpioSpeed speed) {
    vexo_check(mode != GpioModeAltFunctionPushPull && mode != GpioModeAltFunctionOpenDrain);
    vexo_hal_gpio_init_ex(pin, mode, pull, speed, GpioAltFnUnused);
}

void vexo_hal_gpio_init_simple(const GpioPin* pin, GpioMode mode) {
    vexo_hal_gpio_init(pin, mode, GpioPullNo, GpioSpeedLow);
}

void vexo_hal_gpio_write(const GpioPin* pin, bool state) {
    const Location at = locate(pin);
    // BSRR sets or resets in one write: no read-modify-write to race with.
    kPorts[at.port]->BSRR = state ? uint32_t{pin->pin} : uint32_t{pin->pin} << 16;
}

bool vexo_hal_gpio_read(const GpioPin* pin) {
    const Location at = locate(pin);
    return (kPorts[at.port]->IDR & pin->pin) != 0;
}

// An occupied slot is fatal even when another port's pin holds it. The channel is unmasked only
// after the slot is filled.
void vexo_hal_gpio_add_int_callback(const GpioPin* pin, GpioExtiCallback cb, void* ctx) {
    const Location at = locate(pin);
    vexo_check(cb);
    vexo::CriticalSection critical;
    vexo_check(g_interrupts[at.number].callback == nullptr);
    g_interrupts[at.number] = GpioInterrupt{cb, ctx};
    EXTI->IMR1 |= pin->pin;
}

// Masks the channel, then empties the slot; routing and triggers stay as they were.
void vexo_hal_gpio_remove_int_callback(const GpioPin* pin) {
    const Location at = locate(pin);
    vexo::CriticalSection critical;
    EXTI->IMR1 &= ~uint32_t{pin->pin};
    g_interrupts[at.number] = GpioInterrupt{nullptr, nullptr};
}

// locate only validates `pin`; the slot is not checked, so a pin with no callback has its edges
// cleared with no call.
void vexo_hal_gpio_enable_int_callback(const GpioPin* pin) {
    locate(pin);
    vexo::CriticalSection critical;
    EXTI->IMR1 |= pin->pin;
}

void vexo_hal_gpio_disable_int_callback(const GpioPin* pin) {
    locate(pin);
    vexo::CriticalSection critical;
    EXTI->IMR1 &= ~uint32_t{pin->pin};
}

// `channel` indexes a 16-entry array unchecked, so it must be 0 to 15. Rising and falling pending
// flags are handled one after the other, so with both set the callback runs twice. Each flag is
// cleared after its callback; an empty slot still clears it.
void vexo_hal_gpio_exti_isr(uint8_t channel) {
    const uint32_t bit = 1U << channel;
    const GpioInterrupt& slot = g_interrupts[channel];
    if(EXTI->RPR1 & bit) {
        if(slot.callback) slot.callback(slot.context);
        EXTI->RPR1 = bit;
    }
    if(EXTI->FPR1 & bit) {
        if(slot.callback) slot.callback(slot.context);
        EXTI->FPR1 = bit;
    }
}

}  // extern "C"
