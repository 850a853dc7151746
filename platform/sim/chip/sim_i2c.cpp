/*
 * Models I2C1 as a bus master with 7-bit devices attached by address. Writing CR2 with START runs
 * the address byte and then each data byte as a chain of steps in virtual time. Each byte's SCL
 * and SDA edges are recorded on two trace signals ahead of time, and one pending event applies the
 * byte's result when its clocks end. Between steps the master waits in a Phase for the code to
 * act: a TXDR write, an RXDR read, a new NBYTES on reload, or START or STOP after TC.
 */
#include "platform/sim/chip/sim_i2c.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_vcd.h"

I2C_TypeDef sim_I2C1;

// Write addressing makes the next written byte the register pointer. Read addressing keeps the
// pointer, so writing a pointer and then reading after a repeated start returns that register.
// Always acknowledges.
bool SimI2cRegisterDevice::i2c_address(bool read) {
  if (!read) pointer_set_ = false;
  return true;
}

bool SimI2cRegisterDevice::i2c_write(uint8_t byte) {
  if (!pointer_set_) {
    pointer_ = byte;
    pointer_set_ = true;
  } else {
    // Bytes after the pointer go to successive registers, and the pointer advances after each one.
    registers[pointer_++] = byte;
  }
  return true;
}

// Successive reads advance the pointer the same way.
uint8_t SimI2cRegisterDevice::i2c_read() { return registers[pointer_++]; }

namespace {

// The ISR flags that update_irq considers.
constexpr uint32_t kStoredFlags = I2C_ISR_NACKF | I2C_ISR_STOPF | I2C_ISR_TC | I2C_ISR_TCR | I2C_ISR_BUSY |
                                  I2C_ISR_TXIS | I2C_ISR_RXNE;
constexpr uint32_t kCr1Interrupts = 0xFEU;  // TXIE ... ERRIE

// Bus timing from TIMINGR at the kernel clock, in nanoseconds.
struct BusTiming {
  uint64_t low;        // SCL low
  uint64_t high;       // SCL high
  uint64_t data_delay; // SDA changes this long after SCL fell
  uint64_t bit() const { return low + high; }
};

// Address means the address byte is on the wire, and Data means a byte or a stop is on the wire.
// WaitTx and WaitRx wait for a TXDR write or an RXDR read, Reload waits for NBYTES, and Complete
// waits for START or STOP.
enum class Phase { Idle, Address, Data, WaitTx, WaitRx, Reload, Complete };

class I2cModel : public SimRegisterModel {
 public:
  I2cModel() {
    std::memset(static_cast<void*>(&sim_I2C1), 0, sizeof sim_I2C1);
    sim_I2C1.ISR.latch = I2C_ISR_TXE;
    sim_reg_attach(&sim_I2C1, sizeof sim_I2C1, this);
    scl_ = sim_signal("i2c1_scl", true);
    sda_ = sim_signal("i2c1_sda", true);
  }

  SimReadKind read_kind(uint32_t offset) override {
    return offset == offsetof(I2C_TypeDef, RXDR) ? SimReadKind::Effect : SimReadKind::Stable;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    // Reading RXDR clears RXNE, and if the master was waiting, the next byte starts at once. A
    // read with RXNE clear returns the old byte and does nothing else.
    if (offset == offsetof(I2C_TypeDef, RXDR) && (regs().ISR.latch & I2C_ISR_RXNE)) {
      regs().ISR.latch &= ~I2C_ISR_RXNE;
      // The master holds SCL low until the byte is taken.
      if (phase_ == Phase::WaitRx) next_byte();
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      case offsetof(I2C_TypeDef, CR1):
        // Clearing PE aborts any transfer before the new CR1 is stored.
        if ((latched & I2C_CR1_PE) && !(value & I2C_CR1_PE)) software_reset();
        regs().CR1.latch = value;
        update_irq();
        return value;
      case offsetof(I2C_TypeDef, CR2): return control(value);
      case offsetof(I2C_TypeDef, ICR):
        // Only NACKF and STOPF are cleared through ICR.
        regs().ISR.latch &= ~(value & (I2C_ICR_NACKCF | I2C_ICR_STOPCF));
        update_irq();
        return 0;
      case offsetof(I2C_TypeDef, TXDR):
        // A TXDR write is stored in any phase but sends a byte only while the master waits for
        // one.
        if (phase_ == Phase::WaitTx) {
          regs().ISR.latch &= ~(I2C_ISR_TXIS | I2C_ISR_TXE);
          send_byte(static_cast<uint8_t>(value));
        }
        return value & 0xFF;
      case offsetof(I2C_TypeDef, ISR):
      case offsetof(I2C_TypeDef, RXDR): return latched;
      default: return value;
    }
  }

  std::map<uint8_t, SimI2cDevice*> devices;
  std::string trace;

 private:
  static I2C_TypeDef& regs() { return sim_I2C1; }

  double kernel_clock_hz() const {
    // I2C1SEL 2 gives 16 MHz and 3 gives 4 MHz. Values 0 and 1 follow the system clock:
    // kSimCpuClockHz when SWS reports PLL1, else 4 MHz.
    const uint32_t selector = (sim_RCC.CCIPR1.latch & RCC_CCIPR1_I2C1SEL_Msk) >> RCC_CCIPR1_I2C1SEL_Pos;
    const bool on_pll = (sim_RCC.CFGR1.latch & RCC_CFGR1_SWS_Msk) == RCC_CFGR1_SWS_PLL1;
    if (selector == 2) return 16e6;
    if (selector == 3) return 4e6;  // MSIK at its reset rate
    return on_pll ? static_cast<double>(kSimCpuClockHz) : 4e6;
  }

  BusTiming timing() const {
    const uint32_t t = regs().TIMINGR.latch;
    const double clock_ns = 1e9 / kernel_clock_hz();
    const double presc_ns = ((t >> I2C_TIMINGR_PRESC_Pos) & 0xFU) + 1.0;
    const double tick = presc_ns * clock_ns;
    // Each half also waits for the clock to be seen on the line: three kernel clocks.
    const double sync = 3 * clock_ns;
    BusTiming b;
    // For example, at 16 MHz (62.5 ns) with PRESC 3, a tick is 250 ns. SCLL 19 then gives 20 × 250
    // + 187.5 ns, rounded to 5188 ns, and SDADEL 2 gives 2 × 250 + 62.5 ns, rounded to 563 ns.
    b.low = static_cast<uint64_t>(((t >> I2C_TIMINGR_SCLL_Pos) & 0xFFU) * tick + tick + sync + 0.5);
    b.high = static_cast<uint64_t>(((t >> I2C_TIMINGR_SCLH_Pos) & 0xFFU) * tick + tick + sync + 0.5);
    b.data_delay = static_cast<uint64_t>(((t >> I2C_TIMINGR_SDADEL_Pos) & 0xFU) * tick + clock_ns + 0.5);
    // A data delay that would reach SCL's rise is moved to mid-low, so SDA still changes before
    // the clock goes high.
    if (b.data_delay >= b.low) b.data_delay = b.low / 2;
    return b;
  }

  // --- the wire --------------------------------------------------------------------
  void word(const std::string& text) {
    // Tokens are joined by single spaces.
    if (!trace.empty()) trace += ' ';
    trace += text;
  }

  void lines(uint64_t at, int scl, int sda) {
    // A negative argument leaves that line unchanged.
    if (scl >= 0) sim_signal_set(scl_, at, scl != 0);
    if (sda >= 0) sim_signal_set(sda_, at, sda != 0);
  }

  // A start (from an idle bus) or a repeated start (SCL low after a byte); returns its end.
  uint64_t start_condition(uint64_t t, bool repeated) {
    const BusTiming b = timing();
    // For a repeated start, SDA rises while SCL is low and SCL rises at the end of the low time.
    // Both cases then pull SDA low while SCL is high, and the returned time is when SCL falls.
    if (repeated) {
      lines(t + b.data_delay, -1, 1);
      t += b.low;
      lines(t, 1, -1);
    }
    lines(t, -1, 0);
    t += b.high;
    lines(t, 0, -1);
    return t;
  }

  // Nine clocks: eight data bits, most significant first, then the acknowledge bit.
  uint64_t byte_on_wire(uint64_t t, uint8_t byte, bool acknowledged) {
    const BusTiming b = timing();
    for (int bit = 0; bit < 9; ++bit) {
      // The ninth bit is driven low when acknowledged. Each bit takes low plus high, so a byte
      // lasts 9 × bit().
      const bool level = bit < 8 ? ((byte >> (7 - bit)) & 1U) : !acknowledged;
      lines(t + b.data_delay, -1, level);
      lines(t + b.low, 1, -1);
      lines(t + b.low + b.high, 0, -1);
      t += b.bit();
    }
    return t;
  }

  uint64_t stop_condition(uint64_t t) {
    const BusTiming b = timing();
    // SDA goes low while SCL is low, SCL rises, and then SDA rises while SCL is high. The bus is
    // free at the returned time.
    lines(t + b.data_delay, -1, 0);
    lines(t + b.low, 1, -1);
    lines(t + b.low + b.high, -1, 1);
    return t + b.low + b.high;
  }

  void after(uint64_t at, std::function<void()> step) {
    // At most one step is pending, and a new one replaces the old.
    sim_time_cancel(step_);
    step_ = sim_time_schedule_at(at, std::move(step));
  }

  // --- the master --------------------------------------------------------------------
  uint32_t control(uint32_t value) {
    // CR2 is stored in any state, and with PE clear nothing else happens.
    regs().CR2.latch = value;
    if (!(regs().CR1.latch & I2C_CR1_PE)) return value;
    // In Reload, any CR2 write continues the transfer with its NBYTES, with or without START.
    if (phase_ == Phase::Reload) {
      // New NBYTES for the next chunk: the transfer goes on without a start.
      regs().ISR.latch &= ~I2C_ISR_TCR;
      remaining_ = nbytes();
      continue_chunk(sim_time_now_ns());
    } else if ((value & I2C_CR2_START) && (phase_ == Phase::Idle || phase_ == Phase::Complete)) {
      begin(phase_ == Phase::Complete);
    } else if ((value & I2C_CR2_STOP) && phase_ == Phase::Complete) {
      regs().ISR.latch &= ~I2C_ISR_TC;
      stop(sim_time_now_ns());
    }
    update_irq();
    return regs().CR2.latch;
  }

  uint32_t nbytes() const { return (regs().CR2.latch & I2C_CR2_NBYTES_Msk) >> I2C_CR2_NBYTES_Pos; }
  bool reading() const { return regs().CR2.latch & I2C_CR2_RD_WRN; }

  void begin(bool repeated) {
    regs().ISR.latch &= ~I2C_ISR_TC;
    regs().ISR.latch |= I2C_ISR_BUSY;
    const uint32_t cr2 = regs().CR2.latch;
    // Ten-bit addressing is not used on this board: nobody answers it.
    const bool ten_bit = cr2 & I2C_CR2_ADD10;
    // SADD holds the 7-bit address shifted left by one. For example, SADD 0x90 looks up device
    // 0x48.
    const auto address = static_cast<uint8_t>((cr2 & I2C_CR2_SADD_Msk) >> 1 & 0x7F);
    const bool read = cr2 & I2C_CR2_RD_WRN;
    auto found = devices.find(address);
    device_ = (!ten_bit && found != devices.end()) ? found->second : nullptr;
    // The device learns of the addressing when START is written, before the address byte's time
    // has passed. No device, ten-bit addressing or a refusal each give a NACK.
    const bool acknowledged = device_ != nullptr && device_->i2c_address(read);
    if (!acknowledged) device_ = nullptr;
    word(repeated ? "Sr" : "S");
    char text[8];
    std::snprintf(text, sizeof text, "%02X+%c", address, read ? 'R' : 'W');
    word(text);
    word(acknowledged ? "A" : "N");
    phase_ = Phase::Address;
    uint64_t t = start_condition(sim_time_now_ns(), repeated);
    t = byte_on_wire(t, static_cast<uint8_t>(address << 1 | read), acknowledged);
    // When a device holds the clock, no further step is scheduled here and the phase stays
    // Address.
    if (acknowledged && device_->i2c_hold_clock()) {
      word("hold");
      return;
    }
    // At the end of the address byte, START clears. A NACK stops the bus; otherwise the first
    // chunk runs with NBYTES bytes.
    after(t, [this, acknowledged, t] {
      regs().CR2.latch &= ~I2C_CR2_START;
      if (!acknowledged) {
        not_acknowledged(t);
        return;
      }
      remaining_ = nbytes();
      continue_chunk(t);
    });
  }

  // The master stops by itself after a byte was not acknowledged.
  void not_acknowledged(uint64_t t) {
    regs().ISR.latch |= I2C_ISR_NACKF;
    regs().ISR.latch &= ~I2C_ISR_TXIS;
    stop(t);
  }

  void continue_chunk(uint64_t t) {
    // NBYTES 0 ends the chunk at once, so an address-only transfer is possible.
    if (remaining_ == 0) {
      end_of_chunk(t);
    } else if (reading()) {
      receive_byte(t);
    } else {
      phase_ = Phase::WaitTx;
      regs().ISR.latch |= I2C_ISR_TXIS | I2C_ISR_TXE;
      update_irq();
    }
  }

  void send_byte(uint8_t byte) {
    phase_ = Phase::Data;
    // The device receives the byte when TXDR is written. TXE comes back only after the byte's nine
    // clocks.
    const bool acknowledged = device_ != nullptr && device_->i2c_write(byte);
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    word(text);
    word(acknowledged ? "A" : "N");
    const uint64_t t = byte_on_wire(sim_time_now_ns(), byte, acknowledged);
    after(t, [this, acknowledged, t] {
      regs().ISR.latch |= I2C_ISR_TXE;
      // After a NACK, the remaining bytes are not sent and the master issues a stop.
      if (!acknowledged) {
        not_acknowledged(t);
        return;
      }
      --remaining_;
      continue_chunk(t);
    });
  }

  void receive_byte(uint64_t t) {
    phase_ = Phase::Data;
    // The byte is taken from the device at the start of its clocks. With no device it reads 0xFF.
    const uint8_t byte = device_ != nullptr ? device_->i2c_read() : 0xFF;
    // The master acknowledges every byte but the last one of the transfer.
    const bool last = remaining_ == 1 && !(regs().CR2.latch & I2C_CR2_RELOAD);
    char text[4];
    std::snprintf(text, sizeof text, "%02X", byte);
    word(text);
    word(last ? "N" : "A");
    const uint64_t end = byte_on_wire(t, byte, !last);
    after(end, [this, byte, end] {
      regs().RXDR.latch = byte;
      regs().ISR.latch |= I2C_ISR_RXNE;
      --remaining_;
      if (remaining_ == 0) {
        end_of_chunk(end);
      } else {
        // The next byte waits for the RXDR read.
        phase_ = Phase::WaitRx;
        update_irq();
      }
    });
  }

  void next_byte() { receive_byte(sim_time_now_ns()); }

  void end_of_chunk(uint64_t t) {
    const uint32_t cr2 = regs().CR2.latch;
    // RELOAD waits for a new NBYTES with TCR set. AUTOEND stops at once. Otherwise TC is set and
    // the master waits for software to write START or STOP.
    if (cr2 & I2C_CR2_RELOAD) {
      phase_ = Phase::Reload;
      word("reload");
      regs().ISR.latch |= I2C_ISR_TCR;
    } else if (cr2 & I2C_CR2_AUTOEND) {
      stop(t);
      // The stop's own step updates the interrupt when the stop ends.
      return;
    } else {
      phase_ = Phase::Complete;
      regs().ISR.latch |= I2C_ISR_TC;
    }
    update_irq();
  }

  void stop(uint64_t t) {
    word("P");
    // The phase is Data during the stop, so START and STOP writes are ignored until the bus is
    // free.
    phase_ = Phase::Data;
    const uint64_t end = stop_condition(t);
    after(end, [this] {
      phase_ = Phase::Idle;
      regs().CR2.latch &= ~I2C_CR2_STOP;
      // BUSY clears and STOPF sets only when the stop has finished on the wire, and the device
      // receives i2c_stop at that point.
      regs().ISR.latch = (regs().ISR.latch & ~I2C_ISR_BUSY) | I2C_ISR_STOPF;
      if (device_ != nullptr) device_->i2c_stop();
      device_ = nullptr;
      update_irq();
    });
  }

  // Cancels the pending step and releases both lines if a transfer was under way. ISR returns to
  // TXE only, CR2 is unchanged, and the device gets no i2c_stop.
  void software_reset() {
    sim_time_cancel(step_);
    if (phase_ != Phase::Idle) lines(sim_time_now_ns(), 1, 1);
    phase_ = Phase::Idle;
    device_ = nullptr;
    regs().ISR.latch = I2C_ISR_TXE;
  }

  void update_irq() {
    const uint32_t cr1 = regs().CR1.latch;
    const uint32_t isr = regs().ISR.latch & kStoredFlags;
    if (!(cr1 & kCr1Interrupts)) return;
    // CR1 bits 1, 2, 4, 5 and 6 enable the TXIS, RXNE, NACKF, STOPF and TC or TCR interrupts. Only
    // the event line is pended, and it is never cleared here.
    const bool raised = ((cr1 & (1U << 1)) && (isr & I2C_ISR_TXIS)) || ((cr1 & (1U << 2)) && (isr & I2C_ISR_RXNE)) ||
                        ((cr1 & (1U << 4)) && (isr & I2C_ISR_NACKF)) || ((cr1 & (1U << 5)) && (isr & I2C_ISR_STOPF)) ||
                        ((cr1 & (1U << 6)) && (isr & (I2C_ISR_TC | I2C_ISR_TCR)));
    if (raised) sim_irq_set_pending(I2C1_EV_IRQn);
  }

  Phase phase_ = Phase::Idle;
  uint32_t remaining_ = 0;
  SimI2cDevice* device_ = nullptr;
  SimEventId step_;
  SimSignalId scl_;
  SimSignalId sda_;
};

I2cModel& i2c1() {
  static I2cModel model;
  return model;
}
// Forces construction at static initialisation, so sim_I2C1 is attached before any access.
[[maybe_unused]] I2cModel& g_i2c1 = i2c1();

}  // namespace

// Replaces any device already at that address. The pointer is stored, not owned, and is used for
// as long as it stays attached.
void sim_i2c_attach(uint8_t address7, SimI2cDevice* device) { i2c1().devices[address7] = device; }
void sim_i2c_detach(uint8_t address7) { i2c1().devices.erase(address7); }
// Returns a copy. Clearing the trace empties it for the next check.
std::string sim_i2c_trace() { return i2c1().trace; }
void sim_i2c_trace_clear() { i2c1().trace.clear(); }
