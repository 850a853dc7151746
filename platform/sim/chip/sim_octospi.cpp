#include "platform/sim/chip/sim_octospi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_gpdma.h"
#include "platform/sim/chip/sim_rcc.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_vcd.h"
#include "platform/sim/sim_violation.h"

OCTOSPI_TypeDef sim_OCTOSPI1;
OCTOSPIM_TypeDef sim_OCTOSPIM;

namespace {

constexpr size_t kFifoBytes = 32;
constexpr int kDmaRequest = 40;
constexpr double kKernelClockNs = 1e9 / static_cast<double>(kSimCpuClockHz);
constexpr uint32_t kPortRoutes = OCTOSPIM_PCR_CLKEN | OCTOSPIM_PCR_IOLEN;
constexpr int kDataLines = 8;

class OctospiModel : public SimRegisterModel {
 public:
  OctospiModel() {
    clear();
    sim_reg_attach(&sim_OCTOSPI1, sizeof sim_OCTOSPI1, this);
    sim_rcc_on_reset(offsetof(RCC_TypeDef, AHB2RSTR2), 1UL << 4, [this] { reset(); });
    sim_rcc_on_reset(offsetof(RCC_TypeDef, AHB2RSTR1), 1UL << 21, [] { clear_manager(); });
    sim_gpdma_set_request(kDmaRequest, [this] { return dma_on() && fifo_.size() < kFifoBytes; });
    clk_ = sim_signal("octospi1_clk", false);
    for (int line = 0; line < kDataLines; ++line) io_[line] = sim_signal("octospi1_io" + std::to_string(line), false);
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (offset == offsetof(OCTOSPI_TypeDef, SR)) {
      uint32_t sr = static_cast<uint32_t>(fifo_.size()) << OCTOSPI_SR_FLEVEL_Pos;
      if (busy()) sr |= OCTOSPI_SR_BUSY;
      if (fifo_.size() < kFifoBytes) sr |= OCTOSPI_SR_FTF;
      return sr;
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      case offsetof(OCTOSPI_TypeDef, DR8):
        if (enabled() && indirect_write() && fifo_.size() < kFifoBytes) {
          fifo_.push_back(static_cast<uint8_t>(value));
          if (!busy_clocking()) clock_out();
        }
        return value;
      case offsetof(OCTOSPI_TypeDef, CR):
        regs().CR.latch = value & ~OCTOSPI_CR_ABORT;
        if ((value & OCTOSPI_CR_ABORT) || !(value & OCTOSPI_CR_EN)) stop();
        sim_gpdma_request_changed(kDmaRequest);
        return regs().CR.latch;
      case offsetof(OCTOSPI_TypeDef, SR): return latched;
      case offsetof(OCTOSPI_TypeDef, FCR): return 0;
      default:
        // The configuration holds while a transfer runs.
        return busy() ? latched : value;
    }
  }

  std::vector<SimOctospiDevice*> devices;

 private:
  static OCTOSPI_TypeDef& regs() { return sim_OCTOSPI1; }

  // The I/O manager's registers are plain latches; only its reset values matter here.
  static void clear_manager() {
    std::memset(static_cast<void*>(&sim_OCTOSPIM), 0, sizeof sim_OCTOSPIM);
    for (auto& pcr : sim_OCTOSPIM.PCR) pcr.latch = OCTOSPIM_PCR_RESET;
  }

  void clear() {
    std::memset(static_cast<void*>(&sim_OCTOSPI1), 0, sizeof sim_OCTOSPI1);
    clear_manager();
  }

  void reset() {
    stop();
    reported_type_ = UINT32_MAX;
    std::memset(static_cast<void*>(&sim_OCTOSPI1), 0, sizeof sim_OCTOSPI1);
  }

  bool enabled() const { return regs().CR.latch & OCTOSPI_CR_EN; }
  bool indirect_write() const { return (regs().CR.latch & OCTOSPI_CR_FMODE_Msk) == 0; }
  bool dma_on() const { return enabled() && indirect_write() && (regs().CR.latch & OCTOSPI_CR_DMAEN); }
  bool busy_clocking() const { return sim_time_is_scheduled(clocking_) || sim_time_is_scheduled(after_); }
  bool busy() const { return busy_clocking() || !fifo_.empty(); }

  int lines() const {
    const uint32_t mode = (regs().WCCR.latch & OCTOSPI_CCR_DMODE_Msk) >> OCTOSPI_CCR_DMODE_Pos;
    switch (mode) {
      case 1: return 1;
      case 2: return 2;
      case 3: return 4;
      case 4: return 8;
      default: return 0;
    }
  }

  double clock_ns() const {
    const uint32_t prescaler = (regs().DCR2.latch & OCTOSPI_DCR2_PRESCALER_Msk) >> OCTOSPI_DCR2_PRESCALER_Pos;
    return kKernelClockNs * (prescaler + 1);
  }

  // Only the standard memory type is modelled: the others shape the wire for particular
  // memories (Micron and Macronix byte orders, HyperBus command words), and what they do
  // to a plain data phase is not stated clearly enough to rely on. A transfer in one of
  // them is refused (once per configuration) and sent as the standard type would.
  // Micron (000) and Macronix (001) differ from standard only in 8-line DTR byte order, so would suit this 2-line
  // wire, but nothing we hold confirms that: refusing them stays the stricter reading.
  void check_memory_type() {
    const uint32_t type = (regs().DCR1.latch & OCTOSPI_DCR1_MTYP_Msk) >> OCTOSPI_DCR1_MTYP_Pos;
    const uint32_t standard = OCTOSPI_DCR1_MTYP_STANDARD >> OCTOSPI_DCR1_MTYP_Pos;
    if (type == standard || type == reported_type_) return;
    reported_type_ = type;
    sim_violation("octospi1", "transfer with memory type " + std::to_string(type) + " in DCR1 (standard is 2)");
  }

  // What the FIFO holds now leaves in one go, at the clock's pace.
  void clock_out() {
    const int on_lines = lines();
    if (fifo_.empty() || on_lines == 0) return;
    check_memory_type();
    const size_t count = fifo_.size();
    const double clocks = static_cast<double>(count) * 8.0 / on_lines;
    if (routed()) wave(on_lines);
    clocking_ = sim_time_schedule_in(static_cast<uint64_t>(clocks * clock_ns() + 0.5), [this, count, on_lines] {
      std::vector<uint8_t> bytes(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(count));
      fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(count));
      if (routed()) {
        for (SimOctospiDevice* device : devices) device->octospi_bytes(bytes.data(), bytes.size(), on_lines);
      }
      sim_gpdma_request_changed(kDmaRequest);
      // After the DMA has had its turn: more to clock, or the clock stops.
      after_ = sim_time_schedule_in(0, [this] {
        if (!fifo_.empty()) {
          clock_out();
        } else if (routed()) {
          for (SimOctospiDevice* device : devices) device->octospi_idle();
          for (SimSignalId line : io_) sim_signal_set(line, sim_time_now_ns(), false);
        }
      });
    });
  }

  // The FIFO's bytes on the clock and data lines from now, for a signal trace: data
  // changes while the clock is low, the device samples on its rising edge.
  void wave(int on_lines) const {
    if (!sim_signal_recorded(clk_) && std::none_of(io_.begin(), io_.end(), sim_signal_recorded)) return;
    const double period = clock_ns();
    const uint64_t start = sim_time_now_ns();
    const auto at = [start](double offset) { return start + static_cast<uint64_t>(offset + 0.5); };
    const int clocks_per_byte = 8 / on_lines;
    double t = 0;
    for (const uint8_t byte : fifo_) {
      for (int clock = 0; clock < clocks_per_byte; ++clock, t += period) {
        const int low_bit = 8 - on_lines * (clock + 1);
        for (int line = 0; line < on_lines; ++line) sim_signal_set(io_[line], at(t), (byte >> (low_bit + line)) & 1U);
        sim_signal_set(clk_, at(t + period / 2), true);
        sim_signal_set(clk_, at(t + period), false);
      }
    }
  }

  bool routed() const { return (sim_OCTOSPIM.PCR[0].latch & kPortRoutes) == kPortRoutes; }

  void stop() {
    sim_time_cancel(clocking_);
    sim_time_cancel(after_);
    fifo_.clear();
  }

  std::deque<uint8_t> fifo_;
  uint32_t reported_type_ = UINT32_MAX;
  SimSignalId clk_ = kSimNoSignal;
  std::array<SimSignalId, kDataLines> io_{};
  SimEventId clocking_;
  SimEventId after_;
};

OctospiModel& octospi() {
  static OctospiModel model;
  return model;
}
[[maybe_unused]] OctospiModel& g_octospi = octospi();

}  // namespace

void sim_octospi_attach(SimOctospiDevice* device) { octospi().devices.push_back(device); }

void sim_octospi_detach(SimOctospiDevice* device) { std::erase(octospi().devices, device); }
