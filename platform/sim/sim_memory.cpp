#include "platform/sim/sim_memory.h"

#include <algorithm>
#include <map>

namespace {

alignas(8) unsigned char g_region0[kSimMemoryRegion0Size];

struct Window {
  uintptr_t host;
  uint32_t bus;
  size_t size;
};

// Windows by host start and by bus start. Handed out upwards from the base; when the
// range or the table is full they start over, as a long run hands out many (an
// address from before that point no longer resolves).
std::multimap<uintptr_t, Window> g_by_host;
std::map<uint32_t, Window> g_by_bus;
uint64_t g_next_bus = kSimHostWindowBase;
size_t g_largest = 0;  // no window starts further below a pointer it covers
constexpr size_t kMaxWindows = 4096;
constexpr uint64_t kBusEnd = uint64_t{1} << 32;

bool in_region0(uintptr_t host) {
  const auto start = reinterpret_cast<uintptr_t>(g_region0);
  return host >= start && host - start < sizeof g_region0;
}

uint32_t new_window(uintptr_t host, size_t length) {
  length = std::min<size_t>(length, kBusEnd - kSimHostWindowBase - 0x100);
  uint64_t bus = ((g_next_bus + 0xFF) & ~uint64_t{0xFF}) + (host & 0xFF);
  if (g_by_bus.size() >= kMaxWindows || bus + length > kBusEnd) {
    g_by_host.clear();
    g_by_bus.clear();
    g_largest = 0;
    bus = kSimHostWindowBase + (host & 0xFF);
  }
  if (length > g_largest) g_largest = length;
  const Window window{host, static_cast<uint32_t>(bus), length};
  g_by_host.emplace(host, window);
  g_by_bus.emplace(window.bus, window);
  g_next_bus = bus + length;
  return window.bus;
}

}  // namespace

SimMemoryRegion sim_memory_get_region(unsigned index) {
  if (index != 0) return SimMemoryRegion{nullptr, 0};
  return SimMemoryRegion{g_region0, sizeof g_region0};
}

uint32_t sim_memory_bus_address(const void* host, size_t length) {
  if (length == 0) length = 1;
  const auto address = reinterpret_cast<uintptr_t>(host);
  if (in_region0(address)) {
    return kSimRegion0Bus + static_cast<uint32_t>(address - reinterpret_cast<uintptr_t>(g_region0));
  }
  // A window that already covers the bytes, else a new one.
  for (auto it = g_by_host.upper_bound(address); it != g_by_host.begin();) {
    --it;
    const Window& window = it->second;
    if (address - window.host < window.size && length <= window.size - (address - window.host)) {
      return window.bus + static_cast<uint32_t>(address - window.host);
    }
    if (address - window.host >= g_largest) break;
  }
  return new_window(address, length);
}

void* sim_memory_host_pointer(uint32_t address, size_t length) {
  if (length == 0) length = 1;
  if (address >= kSimRegion0Bus && address < kSimHeapEnd) {
    const size_t offset = address - kSimRegion0Bus;
    return length <= sizeof g_region0 - offset ? g_region0 + offset : nullptr;
  }
  auto it = g_by_bus.upper_bound(address);
  if (it == g_by_bus.begin()) return nullptr;
  const Window& window = (--it)->second;
  const size_t offset = address - window.bus;
  if (offset >= window.size || length > window.size - offset) return nullptr;
  return reinterpret_cast<void*>(window.host + offset);
}
