/*
 * Models the GPIO ports and EXTI. All ports' registers form one attached block. After each
 * register write or external drive, GpioModel recomputes the port's pin levels. For every pin that
 * changed, it records the level on the pin's trace signal, passes the edge to ExtiModel, and calls
 * that pin's watchers. ExtiModel latches pending flags for routed, enabled edges and pends EXTI0
 * to EXTI15 for unmasked lines.
 */
#include "platform/sim/chip/sim_gpio.h"

#include <cstring>
#include <map>
#include <string>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_vcd.h"

GPIO_TypeDef sim_GPIO[kSimGpioPorts];
EXTI_TypeDef sim_EXTI;

namespace {

// The two-bit field for a pin. For example, pin 13 gives bits 27:26.
uint32_t field2(uint32_t reg, int pin) { return (reg >> (2 * pin)) & 3U; }

class ExtiModel : public SimRegisterModel {
 public:
  ExtiModel() {
    std::memset(static_cast<void*>(&sim_EXTI), 0, sizeof sim_EXTI);
    sim_reg_attach(&sim_EXTI, sizeof sim_EXTI, this);
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      case offsetof(EXTI_TypeDef, RPR1):
      case offsetof(EXTI_TypeDef, FPR1): return latched & ~value;  // cleared by writing 1
      case offsetof(EXTI_TypeDef, SWIER1):
        sim_EXTI.RPR1.latch |= value & 0xFFFF;
        raise(value & 0xFFFF);
        return 0;
      case offsetof(EXTI_TypeDef, IMR1):
        sim_EXTI.IMR1.latch = value;
        // Unmasking a line that already has a pending flag raises it at once. Lines that were
        // already unmasked in latched are not raised again.
        raise((sim_EXTI.RPR1.latch | sim_EXTI.FPR1.latch) & value & ~latched);
        return value;
      default: return value;
    }
  }

  void edge(int port, int pin, bool rising) {
    // Each EXTICR holds four 8-bit port fields. For example, pin 6 reads EXTICR[1] bits 23:16, and
    // an edge counts only when that field names this port.
    const uint32_t route = (sim_EXTI.EXTICR[pin / 4].latch >> (8 * (pin % 4))) & 0xFF;
    if (route != static_cast<uint32_t>(port)) return;
    const uint32_t bit = 1U << pin;
    if (rising && (sim_EXTI.RTSR1.latch & bit)) {
      sim_EXTI.RPR1.latch |= bit;
    } else if (!rising && (sim_EXTI.FTSR1.latch & bit)) {
      sim_EXTI.FPR1.latch |= bit;
    } else {
      return;
    }
    raise(bit);
  }

 private:
  static void raise(uint32_t lines) {
    // Masked lines keep their pending flag but raise nothing. IRQ numbers are taken as EXTI0_IRQn
    // plus the line.
    lines &= sim_EXTI.IMR1.latch;
    for (int n = 0; n < 16; ++n) {
      if (lines & (1U << n)) sim_irq_set_pending(EXTI0_IRQn + n);
    }
  }
};

ExtiModel& exti() {
  static ExtiModel model;
  return model;
}

class GpioModel : public SimRegisterModel {
 public:
  GpioModel() {
    for (int p = 0; p < kSimGpioPorts; ++p) {
      std::memset(static_cast<void*>(&sim_GPIO[p]), 0, sizeof sim_GPIO[p]);
      sim_GPIO[p].MODER.latch = 0xFFFFFFFF;  // analog
    }
    sim_GPIO[0].MODER.latch = 0xABFFFFFF;  // PA13, PA14, PA15: debug port
    sim_GPIO[0].PUPDR.latch = 0x64000000;
    sim_GPIO[1].MODER.latch = 0xFFFFFEBF;  // PB3, PB4
    sim_GPIO[1].PUPDR.latch = 0x00000100;
    for (int p = 0; p < kSimGpioPorts; ++p) {
      // Initial levels follow from the reset registers: the PA13 and PA15 pull-ups make those pins
      // start high. Each pin gets a trace signal, named pa0 to pj15.
      levels_[p] = compute(p);
      for (int pin = 0; pin < 16; ++pin) {
        const std::string name = std::string("p") + static_cast<char>('a' + p) + std::to_string(pin);
        signals_[p][pin] = sim_signal(name, (levels_[p] >> pin) & 1U);
      }
    }
    // One mapping for all ports: offsets count from port A.
    sim_reg_attach(sim_GPIO, sizeof sim_GPIO, this);
  }

  // Input levels change with the models' events and the code's writes.
  SimReadKind read_kind(uint32_t) override { return SimReadKind::Stable; }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    (void)latched;
    const int p = port_of(offset);
    const uint32_t local = offset % sizeof(GPIO_TypeDef);
    if (local == offsetof(GPIO_TypeDef, IDR)) {
      uint32_t inputs = 0;
      // In IDR, analog pins read 0 whatever their level.
      for (int pin = 0; pin < 16; ++pin) {
        if (field2(sim_GPIO[p].MODER.latch, pin) != GPIO_MODER_ANALOG) inputs |= 1U << pin;
      }
      return levels_[p] & inputs;
    }
    // BSRR and BRR read 0.
    if (local == offsetof(GPIO_TypeDef, BSRR) || local == offsetof(GPIO_TypeDef, BRR)) return 0;
    return register_of(p, local).latch;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    const int p = port_of(offset);
    const uint32_t local = offset % sizeof(GPIO_TypeDef);
    uint32_t result = value;
    if (local == offsetof(GPIO_TypeDef, BSRR)) {
      // A set bit in the low half wins over the reset bit for the same pin in the high half. For
      // example, 0x00010001 leaves pin 0 high, while 0x00010000 drives it low.
      sim_GPIO[p].ODR.latch = (sim_GPIO[p].ODR.latch | (value & 0xFFFF)) & ~((value >> 16) & ~value & 0xFFFF);
      result = 0;
    } else if (local == offsetof(GPIO_TypeDef, BRR)) {
      sim_GPIO[p].ODR.latch &= ~(value & 0xFFFF);
      result = 0;
    } else if (local == offsetof(GPIO_TypeDef, IDR)) {
      // IDR keeps its latch, so writes to it do nothing.
      result = latched;
    } else {
      register_of(p, local).latch = value;
    }
    // Every write recomputes the port, but only changed pins are reported.
    update(p);
    return result;
  }

  // Levels from outside: bit set = high, for pins in `driven`.
  void drive(int port, int pin, SimGpioDrive drive) {
    const uint32_t bit = 1U << pin;
    // Released clears both bits, so the pin falls back to its output or its pull.
    driven_[port] &= ~bit;
    external_[port] &= ~bit;
    if (drive != SimGpioDrive::Released) driven_[port] |= bit;
    if (drive == SimGpioDrive::High) external_[port] |= bit;
    update(port);
  }

  bool level(int port, int pin) const { return (levels_[port] >> pin) & 1U; }

  int watch(int port, int pin, SimGpioWatcher watcher) {
    // Ids count up from 1 and are never reused, so a stale id unwatches nothing.
    watchers_[++next_id_] = Watch{port, pin, std::move(watcher)};
    return next_id_;
  }
  void unwatch(int id) { watchers_.erase(id); }

 private:
  struct Watch {
    int port;
    int pin;
    SimGpioWatcher watcher;
  };

  static int port_of(uint32_t offset) { return static_cast<int>(offset / sizeof(GPIO_TypeDef)); }
  static SimRegister<uint32_t>& register_of(int port, uint32_t local) {
    // local is the byte offset within the port, so this reaches any register of the port by that
    // offset.
    return *reinterpret_cast<SimRegister<uint32_t>*>(reinterpret_cast<uint8_t*>(&sim_GPIO[port]) + local);
  }

  uint32_t compute(int p) const {
    const GPIO_TypeDef& g = sim_GPIO[p];
    uint32_t levels = 0;
    for (int pin = 0; pin < 16; ++pin) {
      const uint32_t bit = 1U << pin;
      const uint32_t mode = field2(g.MODER.latch, pin);
      const bool open_drain = g.OTYPER.latch & bit;
      const bool out = g.ODR.latch & bit;
      bool level;
      // A push-pull output, or an open-drain output driving low, takes its level from ODR.
      // Alternate and input pins never do.
      if (mode == GPIO_MODER_OUTPUT && (!open_drain || !out)) {
        level = out;
      } else if (driven_[p] & bit) {
        level = external_[p] & bit;
      } else {
        // An undriven pin reads high with a pull-up. An open-drain output released high also reads
        // high unless it is pulled down. Everything else reads low.
        level = field2(g.PUPDR.latch, pin) == GPIO_PUPDR_UP || (mode == GPIO_MODER_OUTPUT && open_drain && out &&
                                                               field2(g.PUPDR.latch, pin) != GPIO_PUPDR_DOWN);
      }
      if (level) levels |= bit;
    }
    return levels;
  }

  void update(int p) {
    const uint32_t next = compute(p);
    const uint32_t changed = next ^ levels_[p];
    levels_[p] = next;
    if (changed == 0) return;
    sim_time_note_activity();  // the input register reads differently now
    for (int pin = 0; pin < 16; ++pin) {
      if (!(changed & (1U << pin))) continue;
      const bool high = (next >> pin) & 1U;
      sim_signal_set(signals_[p][pin], sim_time_now_ns(), high);
      // The edge reaches EXTI before any watcher runs.
      exti().edge(p, pin, high);
      // Watchers may drive pins in turn: iterate over a copy of the ids.
      std::map<int, Watch> current = watchers_;
      for (auto& [id, w] : current) {
        // A watcher removed by an earlier callback in this pass is skipped, and one added during
        // the pass is called only on later changes. A watcher that drives a pin re-enters update,
        // which then sees levels_ already updated.
        if (w.port == p && w.pin == pin && watchers_.count(id)) w.watcher(high);
      }
    }
  }

  uint32_t levels_[kSimGpioPorts] = {};
  // One bit per pin: driven_ marks pins driven from outside, and external_ holds their levels.
  uint32_t driven_[kSimGpioPorts] = {};
  uint32_t external_[kSimGpioPorts] = {};
  std::map<int, Watch> watchers_;
  int next_id_ = 0;
  SimSignalId signals_[kSimGpioPorts][16] = {};
};

GpioModel& gpio() {
  static GpioModel model;
  return model;
}
// Constructs EXTI first and then GPIO at static initialisation, so both blocks are attached before
// any access.
[[maybe_unused]] ExtiModel& g_exti = exti();
[[maybe_unused]] GpioModel& g_gpio = gpio();

}  // namespace

bool sim_gpio_level(int port, int pin) { return gpio().level(port, pin); }
uint32_t sim_gpio_mode(int port, int pin) { return field2(sim_GPIO[port].MODER.latch, pin); }
void sim_gpio_drive(int port, int pin, SimGpioDrive drive) { gpio().drive(port, pin, drive); }
int sim_gpio_watch(int port, int pin, SimGpioWatcher watcher) { return gpio().watch(port, pin, std::move(watcher)); }
void sim_gpio_unwatch(int id) { gpio().unwatch(id); }
