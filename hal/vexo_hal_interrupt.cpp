// The interrupt registry: one (isr, context) slot per id, each id on its own line
// with its own entry point; the fault and clock-security handlers; the vector table.
#include "hal/vexo_hal_interrupt.h"

#include <array>
#include <utility>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "core/vexo_log.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/vexo_hal_cortex.h"
#include "hal/vexo_hal_gpio.h"
#include "hal/vexo_hal_os.h"

namespace {

constexpr const char* kTag = "VexoHalInterrupt";
// With the four NVIC priority bits of this chip, 15 is the least urgent level. PendSV and the FPU
// line get it.
constexpr uint32_t kLowestPriority = 15;

// The line of each registry id.
constexpr std::array<IRQn_Type, VexoHalInterruptIdMax> kLines = {
    SDMMC1_IRQn,          GPDMA1_Channel0_IRQn,  GPDMA1_Channel1_IRQn,  GPDMA1_Channel2_IRQn,
    GPDMA1_Channel3_IRQn, GPDMA1_Channel4_IRQn,  GPDMA1_Channel5_IRQn,  GPDMA1_Channel6_IRQn,
    GPDMA1_Channel7_IRQn, GPDMA1_Channel8_IRQn,  GPDMA1_Channel9_IRQn,  GPDMA1_Channel10_IRQn,
    GPDMA1_Channel11_IRQn, GPDMA1_Channel12_IRQn, GPDMA1_Channel13_IRQn, GPDMA1_Channel14_IRQn,
    GPDMA1_Channel15_IRQn, LPDMA1_Channel0_IRQn, LPDMA1_Channel1_IRQn,  LPDMA1_Channel2_IRQn,
    LPDMA1_Channel3_IRQn, DMA2D_IRQn,            GPU2D_IRQn,            GPU2D_ER_IRQn,
    USART1_IRQn,          USART2_IRQn,           USART3_IRQn,           USART6_IRQn,
    UART4_IRQn,           UART5_IRQn,            RCC_IRQn,              LPUART1_IRQn,
    LPTIM1_IRQn,          LPTIM2_IRQn,           LPTIM3_IRQn,           LPTIM4_IRQn,
    UCPD1_IRQn,           OTG_HS_IRQn,           TIM6_IRQn,
};

// Names of the peripheral lines 0 to 62 (exceptions 16 to 78).
constexpr const char* kLineNames[] = {
    "WWDG",         "PVD_PVM",    "RTC",        "RTC_S",      "TAMP",       "RAMCFG",     "FLASH",
    "FLASH_S",      "GTZC",       "RCC",        "RCC_S",      "EXTI0",      "EXTI1",      "EXTI2",
    "EXTI3",        "EXTI4",      "EXTI5",      "EXTI6",      "EXTI7",      "EXTI8",      "EXTI9",
    "EXTI10",       "EXTI11",     "EXTI12",     "EXTI13",     "EXTI14",     "EXTI15",     "IWDG",
    "SAES",         "GPDMA1_CH0", "GPDMA1_CH1", "GPDMA1_CH2", "GPDMA1_CH3", "GPDMA1_CH4", "GPDMA1_CH5",
    "GPDMA1_CH6",   "GPDMA1_CH7", "ADC1_2",     "DAC1",       "FDCAN1_IT0", "FDCAN1_IT1", "TIM1_BRK",
    "TIM1_UP",      "TIM1_TRG_COM", "TIM1_CC",  "TIM2",       "TIM3",       "TIM4",       "TIM5",
    "TIM6",         "TIM7",       "TIM8_BRK",   "TIM8_UP",    "TIM8_TRG_COM", "TIM8_CC",  "I2C1_EV",
    "I2C1_ER",      "I2C2_EV",    "I2C2_ER",    "SPI1",       "SPI2",       "USART1",     "USART2",
};
static_assert(sizeof kLineNames / sizeof kLineNames[0] == 63);

// Core exceptions by number.
constexpr const char* kCoreExceptionNames[16] = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

// A slot with a null isr is free. Registration requires a free slot.
struct Slot {
    VexoHalInterruptISR isr;
    void* context;
};

// Indexed by VexoHalInterruptId and zero-initialised as a global, so every slot starts free.
Slot g_slots[VexoHalInterruptIdMax];

// One instantiation per id, installed as the vector of kLines[Id]. If a line fires while its slot
// is empty, the handler crashes instead of returning.
template <int Id>
void registry_handler() {
    const Slot& slot = g_slots[Id];
    if(!slot.isr) vexo_crash("Unhandled interrupt");
    slot.isr(slot.context);
}

// One instantiation per EXTI channel 0 to 15. Pin interrupts bypass the registry and pass only the
// channel number to the GPIO layer.
template <int Channel>
void exti_handler() {
    vexo_hal_gpio_exti_isr(Channel);
}

// The vector table holds addresses.
void set_vector(IRQn_Type line, void (*handler)(void)) {
    // Stores the handler's address in the vector-table entry for line.
    NVIC_SetVector(line, reinterpret_cast<uintptr_t>(handler));
}

// The fold expands at compile time into one set_vector per id, so kLines[Id] is always paired with
// registry_handler<Id> for the same index.
template <int... Ids>
void install_registry(std::integer_sequence<int, Ids...>) {
    (set_vector(kLines[Ids], &registry_handler<Ids>), ...);
}

// EXTI lines are consecutive, so channel c maps to EXTI0_IRQn + c; channel 3, for example, goes to
// EXTI3_IRQn.
template <int... Channels>
void install_exti(std::integer_sequence<int, Channels...>) {
    (set_vector(static_cast<IRQn_Type>(EXTI0_IRQn + Channels), &exti_handler<Channels>), ...);
}

// Lines without a handler of their own.
void default_handler() {
    // A line left on this handler never returns; the core sleeps between interrupts.
    for(;;) {
        __WFI();
    }
}

// --- fault printouts ---------------------------------------------------------------

struct FaultBit {
    uint32_t mask;
    const char* text;
};

// Prints the text of every entry whose mask is set, in table order, so one fault can print several
// lines.
void put_bits(uint32_t cfsr, const FaultBit* bits, size_t count) {
    for(size_t i = 0; i < count; ++i) {
        if(cfsr & bits[i].mask) vexo_log_puts(bits[i].text);
    }
}

// Fills digits from the last position backwards, four bits at a time, always giving eight
// zero-padded digits; 0x1C prints as 0000001C.
void put_address(uint32_t address) {
    char text[9];
    for(int i = 7; i >= 0; --i) {
        text[i] = "0123456789ABCDEF"[address & 0xF];
        address >>= 4;
    }
    text[8] = '\0';
    vexo_log_puts(" -- at 0x");
    vexo_log_puts(text);
    vexo_log_puts("\r\n");
}

void hard_fault_handler() { vexo_crash("HardFault"); }

void mem_manage_handler() {
    static constexpr FaultBit kBits[] = {
        {SCB_CFSR_MLSPERR, " - lazy stacking for exception entry\r\n"},
        {SCB_CFSR_MSTKERR, " - stacking for exception entry\r\n"},
        {SCB_CFSR_MUNSTKERR, " - unstacking for exception return\r\n"},
        {SCB_CFSR_DACCVIOL, " - data access violation\r\n"},
        {SCB_CFSR_IACCVIOL, " - instruction access violation\r\n"},
    };
    // CFSR is read once, so every printed bit comes from the same snapshot.
    const uint32_t cfsr = SCB->CFSR;
    vexo_log_puts("\r\n\033[0;31mMem fault:\r\n");
    put_bits(cfsr, kBits, std::size(kBits));
    // MMFAR holds a meaningful address only while MMARVALID is set.
    if(cfsr & SCB_CFSR_MMARVALID) {
        const uint32_t address = SCB->MMFAR;
        put_address(address);
        // Any address below 0x100000 lies in the first MiB and is reported as a null dereference.
        // A field at offset 0x10 of a null struct faults at 0x00000010 and takes this branch.
        vexo_log_puts(address < 0x100000 ? " -- NULL pointer dereference" : " -- MPU fault, possibly stack overflow");
    }
    vexo_log_puts("\033[0m\r\n");
    vexo_crash("MemManage");
}

void bus_fault_handler() {
    static constexpr FaultBit kBits[] = {
        {SCB_CFSR_LSPERR, " - lazy stacking for exception entry\r\n"},
        {SCB_CFSR_STKERR, " - stacking for exception entry\r\n"},
        {SCB_CFSR_UNSTKERR, " - unstacking for exception return\r\n"},
        {SCB_CFSR_IMPRECISERR, " - imprecise data access\r\n"},
        {SCB_CFSR_PRECISERR, " - precise data access\r\n"},
        {SCB_CFSR_IBUSERR, " - instruction\r\n"},
    };
    const uint32_t cfsr = SCB->CFSR;
    vexo_log_puts("\r\n\033[0;31mBus fault:\r\n");
    put_bits(cfsr, kBits, std::size(kBits));
    // BFAR is meaningful only while BFARVALID is set. Unlike the memory-fault check, only an
    // address of exactly 0 is called a null dereference.
    if(cfsr & SCB_CFSR_BFARVALID) {
        const uint32_t address = SCB->BFAR;
        put_address(address);
        if(address == 0) vexo_log_puts(" -- NULL pointer dereference");
    }
    vexo_log_puts("\033[0m\r\n");
    vexo_crash("BusFault");
}

void usage_fault_handler() {
    static constexpr FaultBit kBits[] = {
        {SCB_CFSR_DIVBYZERO, " - division by zero\r\n"},  {SCB_CFSR_UNALIGNED, " - unaligned access\r\n"},
        {SCB_CFSR_STKOF, " - stack overflow\r\n"},        {SCB_CFSR_NOCP, " - no coprocessor\r\n"},
        {SCB_CFSR_INVPC, " - invalid PC\r\n"},            {SCB_CFSR_INVSTATE, " - invalid state\r\n"},
        {SCB_CFSR_UNDEFINSTR, " - undefined instruction\r\n"},
    };
    vexo_log_puts("\r\n\033[0;31mUsage fault\r\n");
    // Usage faults record no address, so only the status bits are printed.
    put_bits(SCB->CFSR, kBits, std::size(kBits));
    vexo_log_puts("\033[0m");
    vexo_crash("UsageFault");
}

// Debug monitor exceptions return with no action.
void debug_monitor_handler() {}

void fpu_handler() { vexo_crash("FpuFault"); }

// --- clock security ----------------------------------------------------------------

// A failed crystal: the chip has switched to its internal clock; start over.
void nmi_handler() {
    // Only the HSE clock-security flag is acted on; any other NMI returns without action. The flag
    // is cleared through CICR before the reset.
    if(RCC->CIFR & RCC_CIFR_HSECSSF) {
        RCC->CICR = RCC_CICR_HSECSSC;
        VEXO_LOG_E(kTag, "HSE CSS fired: resetting system");
        vexo_hal_cortex_system_reset();
    }
}

// The tamper line carries the LSE clock-security event.
void tamper_handler() {
    // Monitoring is switched off first. It is switched back on only on the path where LSERDY is
    // still set, after the event is logged as a false alarm.
    if(RCC->BDCR & RCC_BDCR_LSECSSD) {
        RCC->BDCR &= ~RCC_BDCR_LSECSSON;
        if(!(RCC->BDCR & RCC_BDCR_LSERDY)) {
            VEXO_LOG_E(kTag, "LSE CSS fired: resetting system");
            vexo_hal_cortex_system_reset();
        }
        VEXO_LOG_E(kTag, "LSE CSS fired: but LSE is alive");
        RCC->BDCR |= RCC_BDCR_LSECSSON;
    }
}

// Accepts -3 to 3 or exactly 6, so values 4 and 5 are rejected even though they lie between
// Highest and KamiSama.
bool is_valid_priority(int priority) {
    return (priority >= VexoHalInterruptPriorityLowest && priority <= VexoHalInterruptPriorityHighest) ||
           priority == VexoHalInterruptPriorityKamiSama;
}

}  // namespace

extern "C" {

void vexo_hal_interrupt_init_vectors(void) {
    // Every line up to JPEG_IRQn gets default_handler first. Each later set_vector call, including
    // the registry and EXTI installs, overwrites its entry, so all of them must come after this
    // loop.
    for(int irqn = 0; irqn <= JPEG_IRQn; ++irqn) set_vector(static_cast<IRQn_Type>(irqn), &default_handler);
    set_vector(NonMaskableInt_IRQn, &nmi_handler);
    set_vector(HardFault_IRQn, &hard_fault_handler);
    set_vector(MemoryManagement_IRQn, &mem_manage_handler);
    set_vector(BusFault_IRQn, &bus_fault_handler);
    set_vector(UsageFault_IRQn, &usage_fault_handler);
    set_vector(DebugMonitor_IRQn, &debug_monitor_handler);
    set_vector(SysTick_IRQn, &vexo_hal_os_systick_handler);
    set_vector(TAMP_IRQn, &tamper_handler);
    set_vector(FPU_IRQn, &fpu_handler);
    install_registry(std::make_integer_sequence<int, VexoHalInterruptIdMax>{});
    install_exti(std::make_integer_sequence<int, 16>{});
}

void vexo_hal_interrupt_init(void) {
    // Priority 0 is the most urgent level, so the LSE clock-security event preempts every registry
    // handler; registry handlers get 4 or higher.
    NVIC_SetPriority(TAMP_IRQn, 0);
    NVIC_EnableIRQ(TAMP_IRQn);
    NVIC_SetPriority(PendSV_IRQn, kLowestPriority);
    NVIC_SetPriority(FPU_IRQn, kLowestPriority);
    // Clearing FPU_IE masks every FPU exception source in SYSCFG, so the FPU line is enabled but
    // its sources stay masked.
    SYSCFG->FPUIMR &= ~SYSCFG_FPUIMR_FPU_IE_Msk;
    NVIC_EnableIRQ(FPU_IRQn);
    // Without these enable bits, memory, bus and usage faults escalate to HardFault, and their
    // detailed handlers never run.
    SCB->SHCSR |= SCB_SHCSR_USGFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_MEMFAULTENA_Msk;
    VEXO_LOG_I(kTag, "Init OK");
}

void vexo_hal_interrupt_set_isr_ex(VexoHalInterruptId id, VexoHalInterruptPriority priority,
                                   VexoHalInterruptISR isr, void* context) {
    // The cast to unsigned makes a negative id fail the same check as an id past the end.
    vexo_check(static_cast<unsigned>(id) < VexoHalInterruptIdMax);
    vexo_check(is_valid_priority(priority));
    const IRQn_Type line = kLines[id];
    Slot& slot = g_slots[id];
    if(isr) {
        // Registering over an occupied slot is fatal. A slot must be cleared with a null isr
        // before it takes a new one.
        vexo_check(slot.isr == nullptr);
        // The slot is filled before the line is enabled, so registry_handler never finds an empty
        // slot for a newly enabled line.
        slot = Slot{isr, context};
        // Drops any request latched before registration, so the new isr does not start with a
        // stale interrupt.
        NVIC_ClearPendingIRQ(line);
        // For example, Normal 0 maps to 10, Highest 3 to 7, Lowest -3 to 13 and KamiSama 6 to 4.
        NVIC_SetPriority(line, static_cast<uint32_t>(10 - priority));
        NVIC_EnableIRQ(line);
    } else {
        // The line is disabled and its pending bit cleared before the slot is emptied. Otherwise a
        // late interrupt would reach an empty slot and crash.
        NVIC_DisableIRQ(line);
        NVIC_ClearPendingIRQ(line);
        slot = Slot{nullptr, nullptr};
    }
}

void vexo_hal_interrupt_set_isr(VexoHalInterruptId id, VexoHalInterruptISR isr, void* context) {
    // Before the kernel runs, registrations get KamiSama, hardware priority 4. Once the kernel
    // runs they get Normal, hardware priority 10.
    vexo_hal_interrupt_set_isr_ex(
        id, vexo_kernel_is_running() ? VexoHalInterruptPriorityNormal : VexoHalInterruptPriorityKamiSama, isr,
        context);
}

const char* vexo_hal_interrupt_get_name(uint8_t exception_number) {
    // kCoreExceptionNames holds nullptr for 0, 1 and the reserved numbers, so those also return no
    // name.
    if(exception_number < 16) return kCoreExceptionNames[exception_number];
    const unsigned line = exception_number - 16U;
    if(line < std::size(kLineNames)) return kLineNames[line];
    return nullptr;
}

}  // extern "C"
