#include "platform/sim/sim_reg.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/sim/sim_cpu.h"
#include "platform/sim/sim_time.h"

namespace {

struct Mapping {
  uintptr_t begin;
  uintptr_t end;
  SimRegisterModel* model;
};

// Few blocks: a scan with a one-entry cache. Built on first use, so models may
// attach from static constructors.
std::vector<Mapping>& mappings() {
  static std::vector<Mapping> all;
  return all;
}
const Mapping* g_last = nullptr;

const Mapping* find(const void* reg) {
  auto address = reinterpret_cast<uintptr_t>(reg);
  if (g_last != nullptr && address >= g_last->begin && address < g_last->end) return g_last;
  for (const Mapping& m : mappings()) {
    if (address >= m.begin && address < m.end) return g_last = &m;
  }
  return nullptr;
}

}  // namespace

uint32_t SimRegisterModel::read(uint32_t, uint32_t latched) { return latched; }

uint32_t SimRegisterModel::write(uint32_t, uint32_t value, uint32_t) { return value; }

void sim_reg_attach(void* block, size_t size, SimRegisterModel* model) {
  sim_reg_detach(block);
  auto begin = reinterpret_cast<uintptr_t>(block);
  mappings().push_back(Mapping{begin, begin + size, model});
  g_last = nullptr;
}

void sim_reg_detach(void* block) {
  auto begin = reinterpret_cast<uintptr_t>(block);
  std::erase_if(mappings(), [begin](const Mapping& m) { return m.begin == begin; });
  g_last = nullptr;
}

bool sim_reg_is_register(const void* address) { return find(address) != nullptr; }

void sim_reg_charge() {
  if (sim_cpu_is_running()) sim_time_busy_wait_ns(kSimRegisterAccessNs);
}

uint32_t sim_reg_read(const void* reg, uint32_t latched) {
  const Mapping* m = find(reg);
  if (m == nullptr) return latched;
  return m->model->read(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) - m->begin), latched);
}

uint32_t sim_reg_write(const void* reg, uint32_t value, uint32_t latched) {
  const Mapping* m = find(reg);
  if (m == nullptr) return value;
  return m->model->write(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg) - m->begin),
                         value, latched);
}
