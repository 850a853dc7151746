/* Reset code and vector table of the image on the STM32U5.
 *
 * The image is loaded into RAM and started through its reset vector; it runs from
 * RAM, its vector table is its first 1 KiB. The table is writable: the board layer
 * installs its handlers with NVIC_SetVector during bring-up. Every vector starts out at
 * a handler that spins, but the core's own exceptions that the scheduler port owns. */
#include <stddef.h>
#include <stdint.h>

/* From the link map (platform/device/stm32u5_ram.ld). */
extern uint32_t __main_stack_top;
extern uint32_t __data_load, __data_start, __data_end;
extern uint32_t __bss_start, __bss_end;
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

int main(void);
void Reset_Handler(void);
void Default_Handler(void);
void SystemInit(void);

/* The scheduler port's exception handlers (FreeRTOSConfig.h maps the port's names). */
void SVC_Handler(void);
void PendSV_Handler(void);

void Default_Handler(void) {
    for(;;) {
    }
}

typedef void (*Vector)(void);

/* The core's 16 exceptions, then the chip's lines 0 to 140 (JPEG_IRQn). */
#define KESTRUM_VECTOR_COUNT (16 + 141)
#define KESTRUM_VECTOR_SVCALL 11
#define KESTRUM_VECTOR_PENDSV 14

/* 157 words, aligned as VTOR requires (the next power of two of the table's size). */
__attribute__((section(".isr_vector"), used, aligned(1024))) Vector g_vectors[KESTRUM_VECTOR_COUNT] = {
    [0] = (Vector)&__main_stack_top,
    [1] = Reset_Handler,
    [2 ... KESTRUM_VECTOR_SVCALL - 1] = Default_Handler,
    [KESTRUM_VECTOR_SVCALL] = SVC_Handler,
    [KESTRUM_VECTOR_SVCALL + 1 ... KESTRUM_VECTOR_PENDSV - 1] = Default_Handler,
    [KESTRUM_VECTOR_PENDSV] = PendSV_Handler,
    [KESTRUM_VECTOR_PENDSV + 1 ... KESTRUM_VECTOR_COUNT - 1] = Default_Handler,
};

static void run_constructors(void (**first)(void), void (**last)(void)) {
    for(void (**constructor)(void) = first; constructor < last; ++constructor) (*constructor)();
}

__attribute__((noreturn, used)) void Reset_Handler(void) {
    /* Whoever started the image may have left the stack anywhere. */
    __asm volatile("ldr r0, =__main_stack_top\n\tmsr msp, r0" ::: "r0", "memory");
    SystemInit();
    /* The data is already in place when the image is loaded as a whole; the copy only
     * does work when the link map puts the data's load image elsewhere. */
    for(uint32_t *from = &__data_load, *to = &__data_start; to < &__data_end;) *to++ = *from++;
    for(uint32_t* word = &__bss_start; word < &__bss_end;) *word++ = 0U;
    run_constructors(__preinit_array_start, __preinit_array_end);
    run_constructors(__init_array_start, __init_array_end);
    main();
    for(;;) {
    }
}
