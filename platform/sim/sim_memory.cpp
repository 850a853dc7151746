#include "platform/sim/sim_memory.h"

namespace {

alignas(8) unsigned char g_region0[kSimMemoryRegion0Size];

}  // namespace

SimMemoryRegion sim_memory_get_region(unsigned index) {
  if (index != 0) return SimMemoryRegion{nullptr, 0};
  return SimMemoryRegion{g_region0, sizeof g_region0};
}
