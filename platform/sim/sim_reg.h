// Registers of peripheral blocks on the simulated board.
//
// A block is declared once, with the chip's register names and offsets:
//
//   struct USART_TypeDef {
//     KESTRUM_REG(uint32_t) CR1;     // 0x00
//     ...
//     uint32_t RESERVED0[2];         // gaps keep the offsets
//   };
//
// On the device KESTRUM_REG(T) is `volatile T` and the block sits at its address. On
// the simulated board it is a SimRegister<T>: four bytes (for T = uint32_t) that hold
// the register's latched value, and whose reads and writes go to the block's model
// and cost kSimRegisterAccessNs of virtual time each (a preemption point). Driver
// code reads the same on both: `BLOCK->CR1 |= BIT; while (!(BLOCK->ISR & FLAG)) {}`.
//
// A model derives from SimRegisterModel, owns the block object and attaches it:
//
//   class UsartModel : public SimRegisterModel {
//     uint32_t read(uint32_t offset, uint32_t latched) override;
//     uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override;
//   };
//   USART_TypeDef sim_USART6;  // #define USART6 (&sim_USART6)
//   sim_reg_attach(&sim_USART6, sizeof sim_USART6, &model);
//
// `offset` is offsetof(Block, REG). A model changes its own registers' state
// through `.latch` directly (no time, no hooks).
//
// One difference from a volatile word: an expression whose value is dropped does
// not read a class object. A read made only for its side effect (clearing a flag)
// is written `(void)static_cast<uint32_t>(BLOCK->REG);`, which reads on both.
#ifndef KESTRUM_PLATFORM_SIM_SIM_REG_H
#define KESTRUM_PLATFORM_SIM_SIM_REG_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

class SimRegisterModel {
 public:
  virtual ~SimRegisterModel() = default;
  // Value the code reads; by default the latched one.
  virtual uint32_t read(uint32_t offset, uint32_t latched);
  // Value to latch after the code wrote `value`; by default `value`.
  virtual uint32_t write(uint32_t offset, uint32_t value, uint32_t latched);
};

// Routes the registers of `block` (size bytes) to `model`. Registers of blocks
// without a model behave as plain latches (and still cost time).
void sim_reg_attach(void* block, size_t size, SimRegisterModel* model);
void sim_reg_detach(void* block);

// True when `address` lies in a block with a model: a bus master (the GPDMA) then reads
// and writes it through sim_reg_read / sim_reg_write, as the core does, instead of
// touching the latch.
bool sim_reg_is_register(const void* address);

// One access costs time and is a preemption point. A read sees the register after
// that time (models' events may have changed it meanwhile); a write acts at once,
// so an interrupt it raises is taken right after it.
void sim_reg_charge();
uint32_t sim_reg_read(const void* reg, uint32_t latched);
uint32_t sim_reg_write(const void* reg, uint32_t value, uint32_t latched);

template <typename V>
concept SimRegisterValue = std::is_integral_v<V> || std::is_enum_v<V>;

template <typename T>
struct SimRegister {
  T latch;

  operator T() const {
    sim_reg_charge();
    return static_cast<T>(sim_reg_read(this, latch));
  }
  // Values of any integer type are cut to the register's width, as a store to a
  // volatile word does (masks are often unsigned long: ~MASK is wide on the host).
  template <SimRegisterValue V>
  SimRegister& operator=(V value) {
    latch = static_cast<T>(sim_reg_write(this, static_cast<uint32_t>(static_cast<T>(value)), latch));
    sim_reg_charge();
    return *this;
  }
  // REG = OTHER->REG: a read, then a write.
  SimRegister& operator=(const SimRegister& other) { return *this = static_cast<T>(other); }
  // Read-modify-write, two accesses as on the chip (not atomic there either).
  template <SimRegisterValue V>
  SimRegister& operator|=(V bits) { return *this = static_cast<T>(static_cast<T>(*this) | bits); }
  template <SimRegisterValue V>
  SimRegister& operator&=(V bits) { return *this = static_cast<T>(static_cast<T>(*this) & bits); }
  template <SimRegisterValue V>
  SimRegister& operator^=(V bits) { return *this = static_cast<T>(static_cast<T>(*this) ^ bits); }
  template <SimRegisterValue V>
  SimRegister& operator+=(V n) { return *this = static_cast<T>(static_cast<T>(*this) + n); }
  template <SimRegisterValue V>
  SimRegister& operator-=(V n) { return *this = static_cast<T>(static_cast<T>(*this) - n); }
};

static_assert(sizeof(SimRegister<uint32_t>) == 4 && sizeof(SimRegister<uint8_t>) == 1);

#define KESTRUM_REG(type) SimRegister<type>

#endif
