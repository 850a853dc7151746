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
// Polling loops (`while (!(BLOCK->ISR & FLAG)) {}`) do not cost a host step per read: a
// model says which of its registers read without an effect and change only through its
// events or the code's accesses (SimReadKind::Stable), and which follow the clock alone
// (SimReadKind::Clock, like the cycle counter). When the code reads a stable register
// again from the same place in the code with the same value, twice at the same interval,
// and nothing has happened since but the clock moving (see sim_time_activity), it is
// polling: the clock skips the passes of the loop that would still read the same
// (sim_time_skip_polling), so the pass that sees the change runs at the virtual time it
// would have. When the register has changed and the code waits for it again in the same
// loop (a transmitter's room for the next byte), the loop's pass is known: one quiet pass
// of that length will do. A loop that also reads the clock (a time-out) ends on the register's change
// as exactly, or on its time-out, which only the code compares: it skips at most
// kSimPollClockSkipNs at a time, so a time-out ends at most that much late. A loop on the
// clock alone (a delay, a flag in memory polled against a time-out) is recognised the
// same way and skips at most 1/16 of the time it has polled so far (and at most
// kSimPollClockSkipNs), so a delay ends at most that much late.
// A loop that counts its passes instead of reading a clock sees fewer passes.
// KESTRUM_SIM_POLL_SKIP=0 in the environment turns the skip off.
//
// One difference from a volatile word: an expression whose value is dropped does
// not read a class object. A read made only for its side effect (clearing a flag)
// is written `(void)static_cast<uint32_t>(BLOCK->REG);`, which reads on both.
#ifndef KESTRUM_PLATFORM_SIM_SIM_REG_H
#define KESTRUM_PLATFORM_SIM_SIM_REG_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

enum class SimReadKind {
  Effect,  // reading may change the model, or its value may change without an event
  Stable,  // no effect; the value changes only through events and register accesses
  Clock,   // no effect; the value follows the clock alone
};

constexpr uint64_t kSimPollClockSkipNs = 10000;

class SimRegisterModel {
 public:
  virtual ~SimRegisterModel() = default;
  // What reading the register at `offset` is, for the polling skip; by default Effect.
  virtual SimReadKind read_kind(uint32_t offset);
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
// The CPU's read, after its charge: reads, and recognises polling. Called from the
// read's place in the code (SimRegister's conversion is always inlined), which tells a
// loop from two reads one after the other.
uint32_t sim_reg_cpu_read(const void* reg, uint32_t latched);
uint32_t sim_reg_write(const void* reg, uint32_t value, uint32_t latched);

template <typename V>
concept SimRegisterValue = std::is_integral_v<V> || std::is_enum_v<V>;

template <typename T>
struct SimRegister {
  T latch;

  // The read sees the register after its time: the latch is taken after the charge.
  [[gnu::always_inline]] operator T() const {
    sim_reg_charge();
    return static_cast<T>(sim_reg_cpu_read(this, latch));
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
