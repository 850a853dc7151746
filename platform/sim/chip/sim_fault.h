// Faults of the simulated Cortex-M33 and its memory protection unit.
//
// The host cannot trap the image's own loads and stores, so the code that stands
// for a faulting instruction says what it accessed (sim_cpu_access), and the harness
// can raise any fault with chosen status bits (sim_fault_raise_*). Either way the
// fault status and address registers of the SCB are set and the fault's exception
// is taken at once, as a precise fault is: its own handler when SHCSR enables it,
// the hard fault otherwise.
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_FAULT_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_FAULT_H

#include <cstdint>

enum class SimAccess { Read, Write, Execute };

// An access by the running code, checked against the MPU: a violation is a
// memory-management fault with the address in MMFAR (instruction fetches: none).
void sim_cpu_access(uint32_t address, SimAccess access);
// True when the MPU would let the running (privileged) code make the access.
bool sim_mpu_allows(uint32_t address, SimAccess access);

// Memory-management fault with MMFSR bits (CFSR bits 0-7); an address makes MMFAR valid.
void sim_fault_raise_mem(uint32_t mmfsr_bits, bool address_valid = false, uint32_t address = 0);
// Bus fault with BFSR bits (CFSR bits 8-15); an address makes BFAR valid.
void sim_fault_raise_bus(uint32_t bfsr_bits, bool address_valid = false, uint32_t address = 0);
// Usage fault with UFSR bits (CFSR bits 16-31).
void sim_fault_raise_usage(uint32_t ufsr_bits);

#endif
