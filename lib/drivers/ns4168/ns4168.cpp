// NS4168 amplifier control on its enable line.
#include "lib/drivers/ns4168/ns4168.h"

#include <stdlib.h>

#include "core/check.h"
#include "hal/vexo_hal_cortex.h"

namespace {

// The amplifier counts short low pulses on its enable line while it powers up.
constexpr uint32_t kPulseUs = 2;
constexpr uint32_t kOffUs = 1000;  // low this long, the amplifier is off and forgets the count

}  // namespace

extern "C" {

NS4168* ns4168_alloc(const GpioPin* pin) {
    vexo_check(pin != nullptr);
    auto* amplifier = static_cast<NS4168*>(malloc(sizeof(NS4168)));
    amplifier->gpio_pin = pin;
    return amplifier;
}

void ns4168_init(NS4168* amplifier) {
    vexo_check(amplifier != nullptr);
    vexo_hal_gpio_write(amplifier->gpio_pin, false);
    vexo_hal_gpio_init_simple(amplifier->gpio_pin, GpioModeOutputPushPull);
}

void ns4168_power_on(NS4168* amplifier, Ns4168Hpf hpf) {
    vexo_check(amplifier != nullptr && hpf >= Ns4168Hpf_28Hz && hpf <= Ns4168Hpf_20Hz);
    ns4168_power_off(amplifier);
    for(int pulse = 0; pulse < static_cast<int>(hpf); ++pulse) {
        vexo_hal_gpio_write(amplifier->gpio_pin, true);
        vexo_hal_cortex_delay_us(kPulseUs);
        vexo_hal_gpio_write(amplifier->gpio_pin, false);
        vexo_hal_cortex_delay_us(kPulseUs);
    }
    vexo_hal_gpio_write(amplifier->gpio_pin, true);
}

void ns4168_power_off(NS4168* amplifier) {
    vexo_check(amplifier != nullptr);
    vexo_hal_gpio_write(amplifier->gpio_pin, false);
    vexo_hal_cortex_delay_us(kOffUs);
}

void ns4168_deinit(NS4168* amplifier) {
    vexo_check(amplifier != nullptr);
    vexo_hal_gpio_write(amplifier->gpio_pin, false);
    vexo_hal_gpio_init_simple(amplifier->gpio_pin, GpioModeAnalog);
}

void ns4168_free(NS4168* amplifier) { free(amplifier); }

}  // extern "C"
