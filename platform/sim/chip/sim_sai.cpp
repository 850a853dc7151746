/*
 * Models SAI1's registers as plain storage holding each written value, starting from reset values
 * placed before attaching to the bus. While hold_enable is set, a CR1 write to block A keeps SAIEN
 * set if it was set already.
 */
#include "platform/sim/chip/sim_sai.h"

#include <cstring>

#include "hal/stm32u5/stm32u5xx.h"

SAI_TypeDef sim_SAI1;

namespace {

class SaiModel : public SimRegisterModel {
 public:
  SaiModel() {
    std::memset(static_cast<void*>(&sim_SAI1), 0, sizeof sim_SAI1);
    sim_SAI1.A.CR1.latch = 0x40;  // the chip's reset value: 8-bit data
    sim_SAI1.B.CR1.latch = 0x40;
    sim_SAI1.A.FRCR.latch = 0x7;
    sim_SAI1.B.FRCR.latch = 0x7;
    sim_reg_attach(&sim_SAI1, sizeof sim_SAI1, this);
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    // Only block A's CR1 is affected. Block B's enable bit follows each write.
    if (offset == offsetof(SAI_TypeDef, A.CR1) && hold_enable && (latched & SAI_xCR1_SAIEN)) {
      return value | SAI_xCR1_SAIEN;
    }
    return value;
  }

  bool hold_enable = false;
};

SaiModel& sai() {
  static SaiModel model;
  return model;
}
[[maybe_unused]] SaiModel& g_sai = sai();

}  // namespace

void sim_sai_hold_enable(bool hold) { sai().hold_enable = hold; }
