// Peripheral clock gating through the RCC enable and reset registers.
#include "hal/vexo_hal_bus.h"

#include <array>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"

namespace {

// The RCC enable/reset register pair holding a clock bit. None marks table slots never filled
// (group markers and unused values), and calls for those return without touching any register.
enum class Group : uint8_t { None, AHB1, AHB2_1, AHB2_2, AHB3, APB1_1, APB1_2, APB2, APB3 };

// One table entry: the register group and the bit position within that group's registers.
struct Clock {
    Group group;
    uint8_t bit;
};

struct Registers {
    KESTRUM_REG(uint32_t) * enable;
    KESTRUM_REG(uint32_t) * reset;
};

// None gives null pointers, but every caller returns on None before calling this, so they are
// never dereferenced.
Registers registers_of(Group group) {
    switch(group) {
    case Group::AHB1: return {&RCC->AHB1ENR, &RCC->AHB1RSTR};
    case Group::AHB2_1: return {&RCC->AHB2ENR1, &RCC->AHB2RSTR1};
    case Group::AHB2_2: return {&RCC->AHB2ENR2, &RCC->AHB2RSTR2};
    case Group::AHB3: return {&RCC->AHB3ENR, &RCC->AHB3RSTR};
    case Group::APB1_1: return {&RCC->APB1ENR1, &RCC->APB1RSTR1};
    case Group::APB1_2: return {&RCC->APB1ENR2, &RCC->APB1RSTR2};
    case Group::APB2: return {&RCC->APB2ENR, &RCC->APB2RSTR};
    case Group::APB3: return {&RCC->APB3ENR, &RCC->APB3RSTR};
    case Group::None: break;
    }
    return {nullptr, nullptr};
}

// Peripherals on the APB buses belong to exactly one driver each: enabling one twice
// means two drivers claim it.
bool checks_double_enable(Group group) {
    // Clocks on AHB1, AHB2, AHB3 and APB3 are not checked, so enabling one of those twice passes
    // silently.
    return group == Group::APB1_1 || group == Group::APB1_2 || group == Group::APB2;
}

// Built at compile time and indexed by identifier. Slots never set keep Group::None because t{}
// value-initialises them. Example: VexoHalBusRNG is 31 and maps to AHB2_1 bit 18, so enabling it
// sets bit 18 of AHB2ENR1.
constexpr std::array<Clock, VexoHalBusMAX> kClocks = [] {
    std::array<Clock, VexoHalBusMAX> t{};
    auto set = [&t](VexoHalBus bus, Group group, uint8_t bit) { t[bus] = Clock{group, bit}; };
    set(VexoHalBusGPDMA1, Group::AHB1, 0);
    set(VexoHalBusCORDIC, Group::AHB1, 1);
    set(VexoHalBusFMAC, Group::AHB1, 2);
    set(VexoHalBusMDF1, Group::AHB1, 3);
    set(VexoHalBusFLASH, Group::AHB1, 8);
    set(VexoHalBusCRC, Group::AHB1, 12);
    set(VexoHalBusJPEG, Group::AHB1, 15);
    set(VexoHalBusTSC, Group::AHB1, 16);
    set(VexoHalBusRAMCFG, Group::AHB1, 17);
    set(VexoHalBusDMA2D, Group::AHB1, 18);
    set(VexoHalBusGFXMMU, Group::AHB1, 19);
    set(VexoHalBusGPU2D, Group::AHB1, 20);
    set(VexoHalBusGTZC1, Group::AHB1, 24);
    set(VexoHalBusBKPSRAM, Group::AHB1, 28);
    // GPIOA to GPIOJ are ten consecutive identifiers (16 to 25) on AHB2_1 bits 0 to 9. Example:
    // GPIOC is GPIOA + 2, so it gets bit 2.
    for(int port = 0; port < 10; ++port) {
        set(static_cast<VexoHalBus>(VexoHalBusGPIOA + port), Group::AHB2_1, static_cast<uint8_t>(port));
    }
    set(VexoHalBusADC12, Group::AHB2_1, 10);
    set(VexoHalBusDCMI_PSSI, Group::AHB2_1, 12);
    set(VexoHalBusOTG, Group::AHB2_1, 14);
    set(VexoHalBusUSBPHY, Group::AHB2_1, 15);
    set(VexoHalBusHASH, Group::AHB2_1, 17);
    set(VexoHalBusRNG, Group::AHB2_1, 18);
    set(VexoHalBusPKA, Group::AHB2_1, 19);
    set(VexoHalBusSAES, Group::AHB2_1, 20);
    set(VexoHalBusOCTOSPIM, Group::AHB2_1, 21);
    set(VexoHalBusSDMMC1, Group::AHB2_1, 27);
    set(VexoHalBusSDMMC2, Group::AHB2_1, 28);
    set(VexoHalBusOCTOSPI1, Group::AHB2_2, 4);
    set(VexoHalBusLPGPIO1, Group::AHB3, 0);
    set(VexoHalBusPWR, Group::AHB3, 2);
    set(VexoHalBusADC4, Group::AHB3, 5);
    set(VexoHalBusDAC1, Group::AHB3, 6);
    set(VexoHalBusLPDMA1, Group::AHB3, 9);
    set(VexoHalBusADF1, Group::AHB3, 10);
    set(VexoHalBusGTZC2, Group::AHB3, 12);
    set(VexoHalBusTIM2, Group::APB1_1, 0);
    set(VexoHalBusTIM3, Group::APB1_1, 1);
    set(VexoHalBusTIM4, Group::APB1_1, 2);
    set(VexoHalBusTIM5, Group::APB1_1, 3);
    set(VexoHalBusTIM6, Group::APB1_1, 4);
    set(VexoHalBusTIM7, Group::APB1_1, 5);
    set(VexoHalBusWWDG, Group::APB1_1, 11);
    set(VexoHalBusSPI2, Group::APB1_1, 14);
    set(VexoHalBusUSART2, Group::APB1_1, 17);
    set(VexoHalBusUSART3, Group::APB1_1, 18);
    set(VexoHalBusUART4, Group::APB1_1, 19);
    set(VexoHalBusUART5, Group::APB1_1, 20);
    set(VexoHalBusI2C1, Group::APB1_1, 21);
    set(VexoHalBusI2C2, Group::APB1_1, 22);
    set(VexoHalBusCRS, Group::APB1_1, 24);
    set(VexoHalBusUSART6, Group::APB1_1, 25);
    set(VexoHalBusI2C4, Group::APB1_2, 1);
    set(VexoHalBusLPTIM2, Group::APB1_2, 5);
    set(VexoHalBusI2C5, Group::APB1_2, 6);
    set(VexoHalBusI2C6, Group::APB1_2, 7);
    set(VexoHalBusFDCAN1, Group::APB1_2, 9);
    set(VexoHalBusUCPD1, Group::APB1_2, 23);
    set(VexoHalBusTIM1, Group::APB2, 11);
    set(VexoHalBusSPI1, Group::APB2, 12);
    set(VexoHalBusTIM8, Group::APB2, 13);
    set(VexoHalBusUSART1, Group::APB2, 14);
    set(VexoHalBusTIM15, Group::APB2, 16);
    set(VexoHalBusTIM16, Group::APB2, 17);
    set(VexoHalBusTIM17, Group::APB2, 18);
    set(VexoHalBusSAI1, Group::APB2, 21);
    set(VexoHalBusSAI2, Group::APB2, 22);
    set(VexoHalBusUSB, Group::APB2, 24);
    set(VexoHalBusGFXTIM, Group::APB2, 25);
    set(VexoHalBusLTDC, Group::APB2, 26);
    set(VexoHalBusDSI, Group::APB2, 27);
    set(VexoHalBusSYSCFG, Group::APB3, 1);
    set(VexoHalBusSPI3, Group::APB3, 5);
    set(VexoHalBusLPUART1, Group::APB3, 6);
    set(VexoHalBusI2C3, Group::APB3, 7);
    set(VexoHalBusLPTIM1, Group::APB3, 11);
    set(VexoHalBusLPTIM3, Group::APB3, 12);
    set(VexoHalBusLPTIM4, Group::APB3, 13);
    set(VexoHalBusOPAMP, Group::APB3, 14);
    set(VexoHalBusCOMP, Group::APB3, 15);
    set(VexoHalBusVREF, Group::APB3, 20);
    set(VexoHalBusRTCAPB, Group::APB3, 21);
    return t;
}();

// Pins the identifier values the table and the GPIO loop rely on. A shifted header enum then fails
// the build instead of gating the wrong clock.
static_assert(VexoHalBusGPIOA == 16 && VexoHalBusGPIOJ == 25 && VexoHalBusRNG == 31 && VexoHalBusSDMMC1 == 35 &&
              VexoHalBusPWR == 41 && VexoHalBusSYSCFG == 89 && VexoHalBusRTCAPB < VexoHalBusMAX);

// An identifier at or past VexoHalBusMAX stops at the check before the table is indexed.
const Clock& clock_of(VexoHalBus bus) {
    vexo_check(static_cast<unsigned>(bus) < VexoHalBusMAX);
    return kClocks[bus];
}

}  // namespace

extern "C" {

void vexo_hal_bus_init_early(void) {
    // Every peripheral clock starts off; drivers switch on what they use.
}

void vexo_hal_bus_deinit_early(void) {}

// Releases reset first, then sets the enable bit. The critical section keeps these
// read-modify-writes on RCC registers, which many peripherals share, from interleaving with
// another caller's. On APB1_1, APB1_2 and APB2 an enable bit that is already set is fatal.
void vexo_hal_bus_enable(VexoHalBus bus) {
    const Clock& clock = clock_of(bus);
    if(clock.group == Group::None) return;
    const Registers regs = registers_of(clock.group);
    const uint32_t mask = 1UL << clock.bit;
    vexo::CriticalSection critical;
    if(checks_double_enable(clock.group)) vexo_check(!(*regs.enable & mask));
    *regs.reset &= ~mask;
    *regs.enable |= mask;
    (void)static_cast<uint32_t>(*regs.enable);  // the clock is on once the write has landed
}

// The opposite order to enable: clock off first, then reset held, so the peripheral stays in reset
// until the next enable releases it. No check is made that the clock was on.
void vexo_hal_bus_disable(VexoHalBus bus) {
    const Clock& clock = clock_of(bus);
    if(clock.group == Group::None) return;
    const Registers regs = registers_of(clock.group);
    const uint32_t mask = 1UL << clock.bit;
    vexo::CriticalSection critical;
    *regs.enable &= ~mask;
    *regs.reset |= mask;
}

// Sets then clears the reset bit without touching the enable bit. The peripheral's registers
// return to their reset values while its clock stays as it was.
void vexo_hal_bus_reset(VexoHalBus bus) {
    const Clock& clock = clock_of(bus);
    if(clock.group == Group::None) return;
    const Registers regs = registers_of(clock.group);
    const uint32_t mask = 1UL << clock.bit;
    vexo::CriticalSection critical;
    *regs.reset |= mask;
    *regs.reset &= ~mask;
}

}  // extern "C"
