// The RNG, clocked from the 48 MHz internal oscillator, one value at a time.
#include "hal/vexo_hal_random.h"

#include <cstdlib>

#include "core/check.h"
#include "core/vexo_mutex.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_bus.h"

namespace {

VexoMutex* g_mutex = nullptr;
// After a seed error the generator's next values are not yet trustworthy.
constexpr int kDiscardAfterSeedError = 12;

uint32_t read_value() {
    for(;;) {
        const uint32_t sr = RNG->SR;
        if(sr & RNG_SR_CECS) {
            RNG->SR = ~RNG_SR_CEIS;
            continue;
        }
        if(sr & RNG_SR_SECS) {
            RNG->SR = ~RNG_SR_SEIS;
            for(int i = 0; i < kDiscardAfterSeedError; ++i) (void)static_cast<uint32_t>(RNG->DR);
            continue;
        }
        if(sr & RNG_SR_DRDY) {
            const uint32_t value = RNG->DR;
            // A value read as an error arrived is not trustworthy either.
            if(!(RNG->SR & (RNG_SR_SECS | RNG_SR_CECS))) return value;
        }
    }
}

}  // namespace

extern "C" {

void vexo_hal_random_init(void) {
    RCC->CR |= RCC_CR_HSI48ON;
    while(!(RCC->CR & RCC_CR_HSI48RDY)) {
    }
    RCC->CCIPR2 &= ~RCC_CCIPR2_RNGSEL_Msk;  // HSI48
    vexo_hal_bus_enable(VexoHalBusRNG);
    g_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    // One hardware value seeds the C library's generator for whoever calls rand().
    srand(vexo_hal_random_get());
}

uint32_t vexo_hal_random_get(void) {
    vexo_check(vexo_mutex_acquire(g_mutex, VexoWaitForever) == VexoStatusOk);
    RNG->CR |= RNG_CR_RNGEN;
    const uint32_t value = read_value();
    RNG->CR &= ~RNG_CR_RNGEN;
    vexo_check(vexo_mutex_release(g_mutex) == VexoStatusOk);
    return value;
}

}  // extern "C"
