/*
 * Models SPI1 and SPI2 as masters whose frames take virtual time. Writes to TXDR queue frames in a
 * transmit FIFO. When the master runs, shift_next takes the head frame, gets the attached devices'
 * answer at once, traces the waveform and schedules frame_done for the frame's end. frame_done
 * stores the answer in the receive FIFO and starts the next frame. After each relevant write and
 * each frame end, update raises the interrupt if any enabled status bit is set and tells GPDMA
 * that the transmit request may have changed. Devices are attached with their chip-select and D/C
 * pins, and a GPIO watch forwards chip-select changes to the device.
 */
#include "platform/sim/chip/sim_spi.h"

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_gpdma.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_vcd.h"

SPI_TypeDef sim_SPI[2];

namespace {

// Both FIFOs hold eight frames. A write to a full transmit FIFO is dropped, and a frame arriving
// at a full receive FIFO sets OVR.
constexpr size_t kFifoFrames = 8;
// Index 0 is SPI1 and index 1 is SPI2, matching sim_SPI and the bus - 1 in sim_spi_attach.
constexpr std::array<int, 2> kIrqLines = {SPI1_IRQn, SPI2_IRQn};
constexpr std::array<int, 2> kDmaTxRequests = {7, 9};
constexpr std::array<int, 2> kDmaRxRequests = {6, 8};
// Kernel clock selectors in CCIPR1 (00: the APB clock).
constexpr std::array<uint32_t, 2> kClockSelectPos = {20, 16};
// In simplex transmit, received frames are discarded. In simplex receive, running() is false, so
// no frame is shifted.
constexpr uint32_t kSpiCommSimplexTx = 1;
constexpr uint32_t kSpiCommSimplexRx = 2;

struct Attached {
  SimSpiDevice* device;
  SimGpioPin chip_select;
  SimGpioPin data_command;
  // The GPIO watch id, or -1 when there is no chip-select pin; detach uses it to remove the watch.
  int watch;
};

class SpiModel : public SimRegisterModel {
 public:
  explicit SpiModel(int index) : index_(index), regs_(sim_SPI[index]) {
    std::memset(static_cast<void*>(&regs_), 0, sizeof regs_);
    regs_.CFG1.latch = 7U << SPI_CFG1_DSIZE_Pos;
    regs_.CRCPOLY.latch = 0x107;
    sim_reg_attach(&regs_, sizeof regs_, this);
    const std::string name = "spi" + std::to_string(index + 1);
    sck_ = sim_signal(name + "_sck", false);
    mosi_ = sim_signal(name + "_mosi", false);
    miso_ = sim_signal(name + "_miso", false);
    // The transmit DMA request is active while TXDMAEN and SPE are set and the transmit FIFO has
    // room.
    sim_gpdma_set_request(kDmaTxRequests[index],
                          [this] { return (regs_.CFG1.latch & SPI_CFG1_TXDMAEN) && enabled() && tx_.size() < kFifoFrames; });
  }

  SimReadKind read_kind(uint32_t offset) override {
    // Reading RXDR removes a frame, so the read is reported as having an effect.
    return offset == offsetof(SPI_TypeDef, RXDR8) ? SimReadKind::Effect : SimReadKind::Stable;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (offset == offsetof(SPI_TypeDef, SR)) return status();
    // Reading an empty receive FIFO returns the latched value.
    if (offset == offsetof(SPI_TypeDef, RXDR8) && !rx_.empty()) {
      const uint32_t frame = rx_.front();
      rx_.pop_front();
      return frame;
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    switch (offset) {
      case offsetof(SPI_TypeDef, CR1):
        // Clearing SPE also clears CSTART. If the peripheral was enabled, disable() flushes both
        // FIFOs and drops the frame in flight. shift_next then runs in case this write set CSTART
        // with frames already queued.
        if (!(value & SPI_CR1_SPE)) {
          value &= ~SPI_CR1_CSTART;  // a master starts again with the next enable
          if (latched & SPI_CR1_SPE) disable();
        }
        regs_.CR1.latch = value;
        shift_next();
        update();
        return regs_.CR1.latch;
      case offsetof(SPI_TypeDef, CFG1):
      case offsetof(SPI_TypeDef, CFG2):
      case offsetof(SPI_TypeDef, CRCPOLY):
        // Configuration takes only while the peripheral is off.
        return enabled() ? latched : value;
      case offsetof(SPI_TypeDef, IFCR):
        // Writing OVRC clears the overrun. IFCR always reads back 0.
        overrun_ = overrun_ && !(value & SPI_IFCR_OVRC);
        return 0;
      case offsetof(SPI_TypeDef, TXDR8):
        // Frames written while the peripheral is disabled, or while the FIFO is full, are dropped
        // without any flag.
        if (enabled() && tx_.size() < kFifoFrames) tx_.push_back(value);
        shift_next();
        update();
        return value;
      case offsetof(SPI_TypeDef, SR):
      case offsetof(SPI_TypeDef, RXDR8): return latched;
      default: return value;
    }
  }

  void attach(SimSpiDevice* device, SimGpioPin chip_select, SimGpioPin data_command) {
    const int watch = chip_select.connected()
                          ? sim_gpio_watch(chip_select.port, chip_select.pin, [device](bool high) { device->spi_select(!high); })
                          : -1;
    devices_.push_back(Attached{device, chip_select, data_command, watch});
  }

  void detach(SimSpiDevice* device) {
    std::erase_if(devices_, [device](const Attached& a) {
      // Every matching entry loses its GPIO watch and is then removed.
      if (a.device == device && a.watch >= 0) sim_gpio_unwatch(a.watch);
      return a.device == device;
    });
  }

 private:
  bool enabled() const { return regs_.CR1.latch & SPI_CR1_SPE; }
  uint32_t comm() const { return (regs_.CFG2.latch & SPI_CFG2_COMM_Msk) >> SPI_CFG2_COMM_Pos; }
  // DSIZE holds the frame length minus one; the reset value of 7 gives 8-bit frames.
  int frame_bits() const { return static_cast<int>((regs_.CFG1.latch & SPI_CFG1_DSIZE_Msk) >> SPI_CFG1_DSIZE_Pos) + 1; }

  double bit_ns() const {
    const uint32_t selector = (sim_RCC.CCIPR1.latch >> kClockSelectPos[index_]) & 3U;
    const bool on_pll = (sim_RCC.CFGR1.latch & RCC_CFGR1_SWS_Msk) == RCC_CFGR1_SWS_PLL1;
    // Selector 2 gives 16 MHz and selector 3 gives 4 MHz. Otherwise the APB clock is modelled as
    // the CPU clock when PLL1 drives the system, and as 4 MHz otherwise.
    const double clock = selector == 2 ? 16e6 : selector == 3 ? 4e6 : on_pll ? static_cast<double>(kSimCpuClockHz) : 4e6;
    const uint32_t mbr = (regs_.CFG1.latch & SPI_CFG1_MBR_Msk) >> SPI_CFG1_MBR_Pos;
    // A bit lasts 2^(MBR+1) kernel clocks. For example, MBR 0 at 16 MHz gives 2 / 16e6 = 125 ns.
    return 1e9 * static_cast<double>(2U << mbr) / clock;
  }

  // SR is computed fresh on each read from the FIFOs, the shifter and the overrun flag. TXC means
  // nothing is queued and nothing is shifting.
  uint32_t status() const {
    uint32_t sr = 0;
    if (!rx_.empty()) sr |= SPI_SR_RXP;
    if (enabled() && tx_.size() < kFifoFrames) sr |= SPI_SR_TXP;
    if (tx_.empty() && !shifting_) sr |= SPI_SR_TXC;
    if (overrun_) sr |= SPI_SR_OVR;
    return sr;
  }

  bool running() const {
    const uint32_t cfg2 = regs_.CFG2.latch;
    // Frames shift only on an enabled master with CSTART set that is not in simplex-receive mode.
    return enabled() && (cfg2 & SPI_CFG2_MASTER) && (regs_.CR1.latch & SPI_CR1_CSTART) && comm() != kSpiCommSimplexRx;
  }

  void shift_next() {
    // Only one frame is in flight at a time; frame_done starts the next.
    if (shifting_ || tx_.empty() || !running()) return;
    const uint32_t frame = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    const uint32_t miso = exchange(frame);
    const uint64_t end = wave(sim_time_now_ns(), frame, miso);
    shift_ = sim_time_schedule_at(end, [this, miso] { frame_done(miso); });
  }

  // The selected devices take the frame as it starts (their D/C level is set by then)
  // and answer it.
  uint32_t exchange(uint32_t mosi) {
    // Devices whose chip select is high are skipped, and a device without a chip-select pin is
    // always selected. The answers are combined with bitwise AND, so with no selected device the
    // frame reads as all ones.
    uint32_t miso = 0xFFFFFFFFU;
    for (const Attached& a : devices_) {
      if (a.chip_select.connected() && sim_gpio_level(a.chip_select.port, a.chip_select.pin)) continue;
      const bool data_command = a.data_command.connected() && sim_gpio_level(a.data_command.port, a.data_command.pin);
      miso &= a.device->spi_frame(mosi, data_command);
    }
    // The answer is cut to the frame size; for example, 8-bit frames are masked with 0xFF.
    return static_cast<uint32_t>(miso & ((1ULL << frame_bits()) - 1));
  }

  // The frame on SCK, MOSI and MISO from `t`; returns its end.
  uint64_t wave(uint64_t t, uint32_t frame, uint32_t miso) {
    const uint32_t cfg2 = regs_.CFG2.latch;
    const bool idle = cfg2 & SPI_CFG2_CPOL;
    const bool second_edge = cfg2 & SPI_CFG2_CPHA;
    const bool lsb_first = cfg2 & SPI_CFG2_LSBFRST;
    const int bits = frame_bits();
    const double bit = bit_ns();
    // Offsets are rounded to the nearest nanosecond.
    const auto at = [t](double offset) { return t + static_cast<uint64_t>(offset + 0.5); };
    // Lines nobody records need only their levels after the frame: those of its last bit.
    const bool recorded = sim_signal_recorded(mosi_) || sim_signal_recorded(miso_) || sim_signal_recorded(sck_);
    // When nothing is recorded, only the last bit is written, which leaves each line at its final
    // level.
    for (int i = recorded ? 0 : bits - 1; i < bits; ++i) {
      const int index = lsb_first ? i : bits - 1 - i;
      const double start = i * bit;
      // Data changes on the shifting edge, the receiver samples on the other.
      const double leading = second_edge ? start : start + bit / 2;
      sim_signal_set(mosi_, at(start), (frame >> index) & 1U);
      sim_signal_set(miso_, at(start), (miso >> index) & 1U);
      sim_signal_set(sck_, at(leading), !idle);
      sim_signal_set(sck_, at(second_edge ? start + bit / 2 : start + bit), idle);
    }
    // The frame ends after bits * bit; for example, 8 bits of 125 ns end 1000 ns after the start.
    return at(bits * bit);
  }

  void frame_done(uint32_t miso) {
    shifting_ = false;
    // In simplex transmit the answer is discarded. Otherwise a full receive FIFO loses the frame
    // and sets OVR.
    if (comm() != kSpiCommSimplexTx) {
      if (rx_.size() < kFifoFrames) {
        rx_.push_back(miso);
      } else {
        overrun_ = true;
      }
    }
    shift_next();
    update();
  }

  void disable() {
    // Cancels the pending frame_done so that a stopped transfer delivers no late frame.
    sim_time_cancel(shift_);
    shifting_ = false;
    tx_.clear();
    rx_.clear();
    overrun_ = false;
  }

  void update() {
    const uint32_t ier = regs_.IER.latch;
    // The interrupt is raised whenever an enabled bit is set; nothing here clears it.
    if (ier & status()) sim_irq_set_pending(kIrqLines[index_]);
    sim_gpdma_request_changed(kDmaTxRequests[index_]);
  }

  int index_;
  SPI_TypeDef& regs_;
  std::deque<uint32_t> tx_;
  std::deque<uint32_t> rx_;
  bool shifting_ = false;
  bool overrun_ = false;
  SimEventId shift_;
  std::vector<Attached> devices_;
  SimSignalId sck_;
  SimSignalId mosi_;
  SimSignalId miso_;
};

std::array<std::unique_ptr<SpiModel>, 2>& spis() {
  static std::array<std::unique_ptr<SpiModel>, 2> models = {std::make_unique<SpiModel>(0), std::make_unique<SpiModel>(1)};
  return models;
}
[[maybe_unused]] auto& g_spis = spis();

}  // namespace

void sim_spi_attach(int bus, SimSpiDevice* device, SimGpioPin chip_select, SimGpioPin data_command) {
  // Bus numbers start at 1; any bus other than 1 or 2 makes at() throw std::out_of_range.
  spis().at(static_cast<size_t>(bus - 1))->attach(device, chip_select, data_command);
}

void sim_spi_detach(int bus, SimSpiDevice* device) { spis().at(static_cast<size_t>(bus - 1))->detach(device); }
