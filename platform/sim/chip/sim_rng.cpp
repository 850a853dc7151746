/*
 * Models the RNG as a seeded xorshift64* generator behind its registers. Reading DR while the
 * generator is enabled and free of seed and clock errors returns the next number and counts the
 * read. SR reports DRDY on read under the same conditions. Clearing an interrupt flag in SR also
 * clears its error. The injection functions set those errors from outside.
 */
#include "platform/sim/chip/sim_rng.h"

#include <cstring>

#include "hal/stm32u5/stm32u5xx.h"

RNG_TypeDef sim_RNG;

namespace {

class RngModel : public SimRegisterModel {
 public:
  RngModel() {
    std::memset(static_cast<void*>(&sim_RNG), 0, sizeof sim_RNG);
    sim_reg_attach(&sim_RNG, sizeof sim_RNG, this);
  }

  // DR hands out the next number.
  SimReadKind read_kind(uint32_t offset) override {
    return offset == offsetof(RNG_TypeDef, DR) ? SimReadKind::Effect : SimReadKind::Stable;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    const bool enabled = sim_RNG.CR.latch & RNG_CR_RNGEN;
    if (offset == offsetof(RNG_TypeDef, SR)) {
      const bool error = latched & (RNG_SR_SECS | RNG_SR_CECS);
      // DRDY is never stored in the latch; it is added on each read.
      return latched | (enabled && !error ? RNG_SR_DRDY : 0U);
    }
    if (offset == offsetof(RNG_TypeDef, DR)) {
      // A refused read returns 0 without advancing the state or counting.
      if (!enabled || (sim_RNG.SR.latch & (RNG_SR_SECS | RNG_SR_CECS))) return 0;
      ++reads_;
      return next();
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    if (offset == offsetof(RNG_TypeDef, SR)) {
      // Only the interrupt flags are writable (cleared with 0); the error goes with them.
      uint32_t next_sr = latched;
      // Writing 0 to SEIS clears both SEIS and SECS, which re-enables DR; writing 1 leaves both as
      // they are.
      if (!(value & RNG_SR_SEIS)) next_sr &= ~(RNG_SR_SEIS | RNG_SR_SECS);
      if (!(value & RNG_SR_CEIS)) next_sr &= ~(RNG_SR_CEIS | RNG_SR_CECS);
      return next_sr;
    }
    if (offset == offsetof(RNG_TypeDef, DR)) return latched;
    return value;
  }

  uint32_t next() {
    // xorshift64*: reproducible from the seed.
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The high 32 bits of the 64-bit product become the number.
    return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1DULL) >> 32);
  }

  uint64_t state_ = 0x9E3779B97F4A7C15ULL;
  uint32_t reads_ = 0;
};

RngModel& rng() {
  static RngModel model;
  return model;
}
[[maybe_unused]] RngModel& g_rng = rng();

}  // namespace

// A zero state would stay zero under every shift and xor, so a seed of 0 becomes 1.
void sim_rng_seed(uint64_t seed) { rng().state_ = seed == 0 ? 1 : seed; }
void sim_rng_inject_seed_error() { sim_RNG.SR.latch |= RNG_SR_SECS | RNG_SR_SEIS; }
void sim_rng_inject_clock_error() { sim_RNG.SR.latch |= RNG_SR_CECS | RNG_SR_CEIS; }
uint32_t sim_rng_reads() { return rng().reads_; }
