/* NS4168 audio amplifier: only its enable line. Low keeps the amplifier off; powering
 * it on selects the high-pass corner by the number of pulses on that line. */
#ifndef KESTRUM_LIB_DRIVERS_NS4168_NS4168_H
#define KESTRUM_LIB_DRIVERS_NS4168_NS4168_H

#include "hal/vexo_hal_gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const GpioPin* gpio_pin; /* the enable line */
} NS4168;

typedef enum {
    Ns4168Hpf_28Hz = 1,
    Ns4168Hpf_40Hz = 3,
    Ns4168Hpf_65Hz = 4,
    Ns4168Hpf_120Hz = 5,
    Ns4168Hpf_240Hz = 6,
    Ns4168Hpf_458Hz = 7,
    Ns4168Hpf_910Hz = 8,
    Ns4168Hpf_1820Hz = 9,
    Ns4168Hpf_3500Hz = 10,
    Ns4168Hpf_6600Hz = 11,
    Ns4168Hpf_20Hz = 12,
} Ns4168Hpf;

NS4168* ns4168_alloc(const GpioPin* pin);
/* The enable line low, then a push-pull output: the amplifier stays off. */
void ns4168_init(NS4168* amplifier);
void ns4168_power_on(NS4168* amplifier, Ns4168Hpf hpf);
void ns4168_power_off(NS4168* amplifier);
/* The enable line back to analog. */
void ns4168_deinit(NS4168* amplifier);
void ns4168_free(NS4168* amplifier);

#ifdef __cplusplus
}
#endif

#endif
