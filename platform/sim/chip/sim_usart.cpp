/*
 * Models six USART/UART ports over the sim_USART blocks. Register access goes through read and
 * write. The receive side is driven from outside: rx_start is called at a frame's start edge and
 * rx_frame once the frame is complete. start_transmitter moves one word at a time from a software
 * FIFO onto the port's tx line and chains itself when the line frees up. ISR combines latched
 * flags with bits derived from the FIFOs on each read. update_irq re-checks interrupts and both
 * GPDMA requests after every change, and port 5 is connected to the log terminal.
 */
#include "platform/sim/chip/sim_usart.h"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_gpdma.h"
#include "platform/sim/board/sim_log_terminal.h"
#include "platform/sim/sim_irq.h"

// There is one block per port, in kNames order.
USART_TypeDef sim_USART[kSimUsartPorts];

namespace {

constexpr std::array<int, kSimUsartPorts> kIrqLines = {USART1_IRQn, USART2_IRQn, USART3_IRQn,
                                                       UART4_IRQn,  UART5_IRQn,  USART6_IRQn};
// GPDMA request lines (transmit, receive) of each port.
constexpr std::array<int, kSimUsartPorts> kDmaTxRequests = {25, 27, 29, 31, 33, 122};
constexpr std::array<int, kSimUsartPorts> kDmaRxRequests = {24, 26, 28, 30, 32, 121};
// This maps a PRESC field value to its divider; values above 11 are treated as 11.
constexpr std::array<uint32_t, 12> kPrescalerDividers = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
constexpr std::array<const char*, kSimUsartPorts> kNames = {"usart1", "usart2", "usart3", "uart4", "uart5", "usart6"};
// Each FIFO has this depth with FIFOEN set; without FIFOEN each direction holds one word.
constexpr size_t kFifoDepth = 8;
constexpr int kSimLogPort = 5;  // USART6

// These bits keep their old value when written while UE is set.
constexpr uint32_t kLockedCr1 =
    USART_CR1_M0 | USART_CR1_M1 | USART_CR1_PCE | USART_CR1_PS | USART_CR1_OVER8 | USART_CR1_FIFOEN;
constexpr uint32_t kLockedCr3 = USART_CR3_RTSE | USART_CR3_CTSE | USART_CR3_OVRDIS;

// Flags the model keeps in the ISR latch; the rest of ISR follows the FIFOs and CR1.
constexpr uint32_t kStoredFlags = USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE | USART_ISR_IDLE |
                                  USART_ISR_TC | USART_ISR_ABRE | USART_ISR_ABRF;

struct AutoBaudMode {
  int falling_edges;  // falling edges after the start edge that end the measurement (0: the first rising edge)
  int bits;           // bit-times from the start edge to that edge
  int pattern;        // the byte the measuring frame must be, or -1
};
// Start bit; falling edge (start and a 1 bit); a 0x7F frame; a 0x55 frame.
constexpr std::array<AutoBaudMode, 4> kAutoBaudModes = {
    AutoBaudMode{0, 1, -1}, AutoBaudMode{1, 2, -1}, AutoBaudMode{1, 8, 0x7F}, AutoBaudMode{4, 8, 0x55}};

class UsartModel : public SimRegisterModel, public SimUartEndpoint {
 public:
  // ISR starts with only TC set. Transmit DMA is requested while DMAT, UE and TE are set and the
  // FIFO has room. Receive DMA is requested while DMAR is set and a word waits.
  explicit UsartModel(int index) : index_(index), regs_(sim_USART[index]) {
    std::memset(static_cast<void*>(&regs_), 0, sizeof regs_);
    regs_.ISR.latch = USART_ISR_TC;
    sim_reg_attach(&regs_, sizeof regs_, this);
    tx_line().set_signal(sim_signal(std::string(kNames[index]) + "_tx", true));
    rx_signal_ = sim_signal(std::string(kNames[index]) + "_rx", true);
    sim_gpdma_set_request(kDmaTxRequests[index], [this] {
      const uint32_t cr1 = regs_.CR1.latch;
      return (regs_.CR3.latch & USART_CR3_DMAT) && (cr1 & USART_CR1_UE) && (cr1 & USART_CR1_TE) &&
             tx_fifo_.size() < depth();
    });
    sim_gpdma_set_request(kDmaRxRequests[index],
                          [this] { return (regs_.CR3.latch & USART_CR3_DMAR) && !rx_fifo_.empty(); });
  }

  // Reading RDR takes a byte from the FIFO; the rest reads without an effect.
  SimReadKind read_kind(uint32_t offset) override {
    return offset == offsetof(USART_TypeDef, RDR) ? SimReadKind::Effect : SimReadKind::Stable;
  }

  uint32_t read(uint32_t offset, uint32_t latched) override {
    if (offset == offsetof(USART_TypeDef, ISR)) return status();
    if (offset == offsetof(USART_TypeDef, RDR)) {
      // An empty FIFO returns the last word again with no effect.
      if (rx_fifo_.empty()) return latched;
      const uint32_t data = rx_fifo_.front();
      rx_fifo_.pop_front();
      regs_.RDR.latch = data;
      update_irq();
      return data;
    }
    return latched;
  }

  uint32_t write(uint32_t offset, uint32_t value, uint32_t latched) override {
    // Frame, rate, FIFO and auto-baud settings only take while the port is disabled.
    const bool enabled = regs_.CR1.latch & USART_CR1_UE;
    switch (offset) {
      case offsetof(USART_TypeDef, CR1):
        // enabled is UE before this write. So the write that sets UE still sets the locked bits,
        // and the write that clears UE keeps them. disable() then runs before the new value
        // latches.
        if (enabled) value = (value & ~kLockedCr1) | (latched & kLockedCr1);
        if ((latched & USART_CR1_UE) && !(value & USART_CR1_UE)) disable();
        regs_.CR1.latch = value;
        // Setting UE or TE may find words already queued.
        start_transmitter();
        update_irq();
        return value;
      // While enabled, writes to CR2 are ignored entirely.
      case offsetof(USART_TypeDef, CR2): return enabled ? latched : value;
      case offsetof(USART_TypeDef, CR3):
        if (enabled) value = (value & ~kLockedCr3) | (latched & kLockedCr3);
        regs_.CR3.latch = value;
        update_irq();
        return value;
      case offsetof(USART_TypeDef, RQR):
        if (value & USART_RQR_RXFRQ) rx_fifo_.clear();
        if (value & USART_RQR_TXFRQ) tx_fifo_.clear();
        // This lets the next start edge measure again.
        if (value & USART_RQR_ABRRQ) regs_.ISR.latch &= ~(USART_ISR_ABRF | USART_ISR_ABRE);
        update_irq();
        return 0;
      case offsetof(USART_TypeDef, ICR): {
        constexpr uint32_t kClearable = USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF | USART_ICR_ORECF |
                                        USART_ICR_IDLECF | USART_ICR_TCCF;
        regs_.ISR.latch &= ~(value & kClearable);  // the clear bits sit where their flags do
        return 0;
      }
      case offsetof(USART_TypeDef, ISR):
      case offsetof(USART_TypeDef, RDR): return latched;
      case offsetof(USART_TypeDef, TDR):
        // A full FIFO does not queue the word; TC is cleared either way.
        if (tx_fifo_.size() < depth()) tx_fifo_.push_back(value);
        regs_.ISR.latch &= ~USART_ISR_TC;
        start_transmitter();
        update_irq();
        return value;
      case offsetof(USART_TypeDef, BRR): return enabled ? latched : value & USART_BRR_Msk;
      case offsetof(USART_TypeDef, PRESC): return enabled ? latched : value & USART_PRESC_PRESCALER_Msk;
      default: return value;
    }
  }

  std::optional<SimUartFormat> rx_start(const SimUartLine& line, double edge_ns) override {
    const uint32_t cr1 = regs_.CR1.latch;
    if (!(cr1 & USART_CR1_UE) || !(cr1 & USART_CR1_RE)) return std::nullopt;
    // Measurement runs while ABREN is set and ABRF is clear. Failure sets ABRF and ABRE at once.
    // Success defers ABRF to rx_frame, so it appears with the measured frame.
    const bool measuring = (regs_.CR2.latch & USART_CR2_ABREN) && !(regs_.ISR.latch & USART_ISR_ABRF);
    if (measuring && !auto_baud(line, edge_ns)) regs_.ISR.latch |= USART_ISR_ABRF | USART_ISR_ABRE;
    abr_done_on_frame_ = measuring && !(regs_.ISR.latch & USART_ISR_ABRE);
    // Because format() is read after auto_baud, a measured frame is received at the new BRR.
    return format();
  }

  void rx_frame(const SimUartRxFrame& frame) override {
    const uint32_t cr1 = regs_.CR1.latch;
    if (!(cr1 & USART_CR1_UE) || !(cr1 & USART_CR1_RE)) return;
    // Injected errors apply to this frame only.
    uint32_t flags = injected_;
    injected_ = 0;
    if (frame.framing_error) flags |= USART_ISR_FE;
    if (frame.parity_error) flags |= USART_ISR_PE;
    if (abr_done_on_frame_) flags |= USART_ISR_ABRF;
    abr_done_on_frame_ = false;
    if (rx_fifo_.size() >= depth()) {
      // The chip keeps what it holds and loses the new byte.
      if (!(regs_.CR3.latch & USART_CR3_OVRDIS)) flags |= USART_ISR_ORE;
    } else {
      rx_fifo_.push_back(frame.data);
    }
    regs_.ISR.latch |= flags;
    update_irq();
  }

  SimSignalId rx_signal() const override { return rx_signal_; }

  double baud() const {
    // For example, 16 MHz, PRESC 0 and BRR 139 give about 115108 baud. With OVER8, BRR 0x0115
    // gives USARTDIV 282 and 2 * 16e6 / 282 ≈ 113475 baud. A divider below 16 gives 0, meaning no
    // usable rate.
    const uint32_t brr = regs_.BRR.latch & USART_BRR_Msk;
    const uint32_t presc = std::min<uint32_t>(regs_.PRESC.latch & USART_PRESC_PRESCALER_Msk, 11);
    const double clock = kernel_clock_hz() / kPrescalerDividers[presc];
    if (regs_.CR1.latch & USART_CR1_OVER8) {
      const uint32_t usartdiv = (brr & 0xFFF0U) | ((brr & 7U) << 1);
      return usartdiv < 16 ? 0 : 2 * clock / usartdiv;
    }
    return brr < 16 ? 0 : clock / brr;
  }

  // sim_usart_drain polls this.
  bool sending() const { return tx_busy_ || (!tx_fifo_.empty() && (regs_.CR1.latch & USART_CR1_UE) &&
                                               (regs_.CR1.latch & USART_CR1_TE) && baud() > 0); }

  // These error flags are added to the next received frame.
  uint32_t injected_ = 0;

 private:
  size_t depth() const { return (regs_.CR1.latch & USART_CR1_FIFOEN) ? kFifoDepth : 1; }

  double kernel_clock_hz() const {
    // Ports 0 to 4 take 2 bits of CCIPR1 at bit 2 * index, and port 5 takes USART6SEL. Selectors 0
    // and 1 use kSimCpuClockHz when PLL1 drives the system clock, and 4 MHz otherwise.
    const uint32_t selector = index_ == 5 ? (sim_RCC.CCIPR2.latch >> RCC_CCIPR2_USART6SEL_Pos) & 3U
                                          : (sim_RCC.CCIPR1.latch >> (2 * index_)) & 3U;
    const bool on_pll = (sim_RCC.CFGR1.latch & RCC_CFGR1_SWS_Msk) == RCC_CFGR1_SWS_PLL1;
    const double system_clock = on_pll ? static_cast<double>(kSimCpuClockHz) : 4e6;
    switch (selector) {
      case 2: return 16e6;
      case 3: return 32768;
      default: return system_clock;  // PCLK runs at the system clock with every bus prescaler at 1
    }
  }

  SimUartFormat format() const {
    const uint32_t cr1 = regs_.CR1.latch;
    SimUartFormat f;
    const double rate = baud();
    f.bit_ns = rate > 0 ? 1e9 / rate : 0;
    // M1 wins: M1 gives 7 data bits, M0 alone 9, and neither 8.
    f.word_bits = (cr1 & USART_CR1_M1) ? 7 : (cr1 & USART_CR1_M0) ? 9 : 8;
    f.parity = !(cr1 & USART_CR1_PCE) ? SimUartParity::None
               : (cr1 & USART_CR1_PS) ? SimUartParity::Odd
                                      : SimUartParity::Even;
    constexpr std::array<int, 4> kStopHalves = {2, 1, 4, 3};  // STOP 00: 1, 01: 0.5, 10: 2, 11: 1.5
    f.stop_halves = kStopHalves[(regs_.CR2.latch & USART_CR2_STOP_Msk) >> USART_CR2_STOP_Pos];
    return f;
  }

  uint32_t status() const {
    const uint32_t cr1 = regs_.CR1.latch;
    const bool on = cr1 & USART_CR1_UE;
    // The data and acknowledge bits are derived fresh on each read.
    uint32_t isr = regs_.ISR.latch & kStoredFlags;
    if (!rx_fifo_.empty()) isr |= USART_ISR_RXNE_RXFNE;
    if (rx_fifo_.size() >= kFifoDepth) isr |= USART_ISR_RXFF;
    if (tx_fifo_.size() < depth()) isr |= USART_ISR_TXE_TXFNF;
    if (tx_fifo_.empty()) isr |= USART_ISR_TXFE;
    if (on && (cr1 & USART_CR1_TE)) isr |= USART_ISR_TEACK;
    if (on && (cr1 & USART_CR1_RE)) isr |= USART_ISR_REACK;
    return isr;
  }

  // Measures the frame that starts at `edge_ns` and sets BRR to its rate.
  bool auto_baud(const SimUartLine& line, double edge_ns) {
    const AutoBaudMode mode = kAutoBaudModes[(regs_.CR2.latch & USART_CR2_ABRMODE_Msk) >> USART_CR2_ABRMODE_Pos];
    // falls[0] is the start edge. Each later falling edge is searched from just past the previous
    // one, so the same edge is never found twice.
    std::array<double, 5> falls{edge_ns};
    for (int k = 1; k <= mode.falling_edges; ++k) {
      auto next = line.falling_edge_at_or_after(std::nextafter(falls[k - 1], falls[k - 1] + 1));
      if (!next) return false;
      falls[k] = *next;
    }
    std::optional<double> end = mode.falling_edges == 0 ? line.rising_edge_after(edge_ns) : falls[mode.falling_edges];
    if (!end) return false;
    // For example, in mode 0x55 the fourth falling edge lies 8 bits on, so 69444 ns gives 8680.5
    // ns per bit, about 115200 baud.
    const double bit_ns = (*end - edge_ns) / mode.bits;
    if (mode.pattern >= 0) {
      // The frame must be the pattern when sampled at the measured rate.
      for (int k = 0; k <= 9; ++k) {
        // The samples are ten bit centres: start low, data least significant bit first, stop high.
        const bool expected = k == 0 ? false : k == 9 ? true : ((mode.pattern >> (k - 1)) & 1);
        if (line.level(edge_ns + (k + 0.5) * bit_ns) != expected) return false;
      }
    }
    const uint32_t presc = std::min<uint32_t>(regs_.PRESC.latch & USART_PRESC_PRESCALER_Msk, 11);
    const double clock = kernel_clock_hz() / kPrescalerDividers[presc];
    uint32_t brr = 0;
    if (regs_.CR1.latch & USART_CR1_OVER8) {
      const auto usartdiv = static_cast<uint32_t>(std::lround(2 * clock * bit_ns / 1e9));
      // This is the inverse of baud(): the low nibble shifts right into BRR's low three bits.
      brr = (usartdiv & 0xFFF0U) | ((usartdiv & 0xFU) >> 1);
      if (usartdiv < 16 || usartdiv > 0xFFFF) return false;
    } else {
      // For example, 16 MHz and 8680.5 ns give lround(138.888) = 139.
      brr = static_cast<uint32_t>(std::lround(clock * bit_ns / 1e9));
      if (brr < 16 || brr > 0xFFFF) return false;
    }
    regs_.BRR.latch = brr;
    return true;
  }

  void disable() {
    // The chip drops what it was doing and resets its status flags.
    tx_fifo_.clear();
    rx_fifo_.clear();
    regs_.ISR.latch = USART_ISR_TC;
    injected_ = 0;
    abr_done_on_frame_ = false;
  }

  void start_transmitter() {
    const uint32_t cr1 = regs_.CR1.latch;
    if (tx_busy_ || tx_fifo_.empty() || !(cr1 & USART_CR1_UE) || !(cr1 & USART_CR1_TE)) return;
    const SimUartFormat f = format();
    // Without a usable rate the word stays queued.
    if (f.bit_ns <= 0) return;
    const uint32_t data = tx_fifo_.front();
    tx_fifo_.pop_front();
    tx_busy_ = true;
    // free_at is when the line takes the next word. At that time TC is set only if the FIFO is
    // empty.
    const uint64_t free_at = tx_line().send(f.word_for(data), f);
    sim_time_schedule_at(free_at, [this] {
      tx_busy_ = false;
      if (tx_fifo_.empty()) regs_.ISR.latch |= USART_ISR_TC;
      start_transmitter();
      update_irq();
    });
  }

  void update_irq() {
    const uint32_t cr1 = regs_.CR1.latch;
    const uint32_t isr = status();
    // RXNEIE also covers ORE, and EIE covers FE, NE and ORE.
    const bool raised = ((cr1 & USART_CR1_RXNEIE_RXFNEIE) && (isr & (USART_ISR_RXNE_RXFNE | USART_ISR_ORE))) ||
                        ((cr1 & USART_CR1_TCIE) && (isr & USART_ISR_TC)) ||
                        ((cr1 & USART_CR1_TXEIE_TXFNFIE) && (isr & USART_ISR_TXE_TXFNF)) ||
                        ((cr1 & USART_CR1_IDLEIE) && (isr & USART_ISR_IDLE)) ||
                        ((cr1 & USART_CR1_PEIE) && (isr & USART_ISR_PE)) ||
                        ((regs_.CR3.latch & USART_CR3_EIE) && (isr & (USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE)));
    if (raised) sim_irq_set_pending(kIrqLines[index_]);
    // FIFO room and contents may have changed, so both requests are re-checked.
    sim_gpdma_request_changed(kDmaTxRequests[index_]);
    sim_gpdma_request_changed(kDmaRxRequests[index_]);
  }

  int index_;
  USART_TypeDef& regs_;
  std::deque<uint32_t> tx_fifo_;
  std::deque<uint32_t> rx_fifo_;
  bool tx_busy_ = false;
  bool abr_done_on_frame_ = false;
  SimSignalId rx_signal_ = kSimNoSignal;
};

std::array<std::unique_ptr<UsartModel>, kSimUsartPorts>& usarts() {
  // The log port is wired as the models are built; g_usarts forces this at start-up.
  static std::array<std::unique_ptr<UsartModel>, kSimUsartPorts> models = [] {
    std::array<std::unique_ptr<UsartModel>, kSimUsartPorts> made;
    for (int i = 0; i < kSimUsartPorts; ++i) made[i] = std::make_unique<UsartModel>(i);
    // The board's log pins go to a terminal.
    sim_uart_connect(*made[kSimLogPort], sim_log_terminal());
    return made;
  }();
  return models;
}
[[maybe_unused]] auto& g_usarts = usarts();

}  // namespace

// at() throws std::out_of_range for an invalid index.
SimUartEndpoint& sim_usart_endpoint(int index) { return *usarts().at(index); }

double sim_usart_baud(int index) { return usarts().at(index)->baud(); }

void sim_usart_drain() {
  // Ports are drained one after another, in 1000 ns busy-wait steps.
  for (auto& usart : usarts()) {
    while (usart->sending()) sim_time_busy_wait_ns(1000);
  }
}

void sim_usart_inject_rx_error(int index, SimUsartError error) {
  // The enum value indexes noise, framing, parity; flags accumulate until the next frame.
  constexpr std::array<uint32_t, 3> kFlags = {USART_ISR_NE, USART_ISR_FE, USART_ISR_PE};
  usarts().at(index)->injected_ |= kFlags[static_cast<int>(error)];
}
