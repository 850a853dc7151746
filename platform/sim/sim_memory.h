// Memory of the simulated board. Region 0 is the RAM the device leaves to the
// kernel heap, with the device's size, so an image that needs more memory than
// the device has fails here as it would there.
//
// The board's one map between host pointers and the addresses its bus masters (the
// SDMMC's DMA) and its MPU see: region 0 lies where the device has its heap, at the
// end of SRAM; any other host memory handed to the bus (host stacks of the threads,
// host-side test data) gets a window in an address range the device leaves unused,
// covering exactly the bytes it was handed out for.
#ifndef KESTRUM_PLATFORM_SIM_SIM_MEMORY_H
#define KESTRUM_PLATFORM_SIM_SIM_MEMORY_H

#include <cstddef>
#include <cstdint>

constexpr size_t kSimMemoryRegion0Size = 2128168;
// Where the device's link map puts the heap: it ends under the 1 KiB main stack at the
// top of RAM (0x20270000), right after the image's code and data.
constexpr uint32_t kSimHeapEnd = 0x2026FC00;
constexpr uint32_t kSimRegion0Bus = kSimHeapEnd - static_cast<uint32_t>(kSimMemoryRegion0Size);
// Windows for host memory outside region 0.
constexpr uint32_t kSimHostWindowBase = 0xC0000000;

struct SimMemoryRegion {
  void* start;  // 8-byte aligned
  size_t size;
};

// Region `index` (only 0 exists; others come back empty).
SimMemoryRegion sim_memory_get_region(unsigned index);

// The bus address of `length` bytes (at least one) at `host`. A window keeps the host
// pointer's low 8 bits, so alignment checks see what the device would.
uint32_t sim_memory_bus_address(const void* host, size_t length);
// The host memory behind `length` bytes (at least one) at bus address `address`, or
// nullptr when any of them lies outside region 0 and outside every window.
void* sim_memory_host_pointer(uint32_t address, size_t length);

#endif
