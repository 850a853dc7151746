// The USART model and the wire: bytes cross at matching rates and turn to garbage when
// the rates differ; the registers give the rate, FIFOs, overrun, error flags and
// auto-baud detection as the chip does.
#include <cstdio>
#include <string>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_usart.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/tests/sim_test_board.h"

namespace {

// The system clock at 160 MHz from the 16 MHz crystal through PLL1, as the board's code
// starts it: range 1, four flash wait states, the EPOD booster ready first.
void start_system_clock_160mhz() {
  // Wait states and voltage range are raised before any clock change, so flash and core are ready
  // when SYSCLK switches to 160 MHz at the end.
  FLASH->ACR = FLASH_ACR_LATENCY_4WS;
  PWR->VOSR = (PWR->VOSR & ~PWR_VOSR_VOS_Msk) | PWR_VOSR_VOS_RANGE1;
  RCC->CR |= RCC_CR_HSEON;
  // Each pass reads CR through the register model, so the loop ends only when the model raises
  // HSERDY; the two waits below work the same way.
  while (!(RCC->CR & RCC_CR_HSERDY)) {
  }
  RCC->PLL1CFGR = RCC_PLL1CFGR_PLL1SRC_HSE | RCC_PLL1CFGR_PLL1RGE_8_16 | RCC_PLL1CFGR_PLL1MBOOST_DIV1;
  PWR->VOSR |= PWR_VOSR_BOOSTEN;
  while (!(PWR->VOSR & PWR_VOSR_BOOSTRDY)) {
  }
  // The field holds N minus one: N is 10, so the 16 MHz input becomes 160 MHz, with the divider
  // fields left at zero dividing by one.
  RCC->PLL1DIVR = (10U - 1U) << RCC_PLL1DIVR_PLL1N_Pos;
  RCC->PLL1CFGR |= RCC_PLL1CFGR_PLL1REN;
  RCC->CR |= RCC_CR_PLL1ON;
  while (!(RCC->CR & RCC_CR_PLL1RDY)) {
  }
  // The switch comes last, after PLL1RDY; the read-modify-write keeps CFGR1's other fields.
  RCC->CFGR1 = (RCC->CFGR1 & ~RCC_CFGR1_SW_Msk) | RCC_CFGR1_SW_PLL1;
}

}  // namespace

namespace {

constexpr int kUsart2 = 1;

struct Heard {
  std::string bytes;
  int framing_errors = 0;
  int parity_errors = 0;
};

// Each frame adds its byte even when it carries an error, so `bytes` has one entry per frame. The
// callback holds `heard` by reference, which is why every caller passes a static.
void listen(SimUartPeer& peer, Heard& heard) {
  peer.on_receive = [&heard](const SimUartRxFrame& frame) {
    heard.bytes.push_back(static_cast<char>(frame.data));
    heard.framing_errors += frame.framing_error;
    heard.parity_errors += frame.parity_error;
  };
}

// At 1.08 the receiver runs at 248832 baud against 230400; the cases put ±2% on the clean side and
// ±8% and half the rate on the garbled side.
struct RateCase {
  double receiver_rate;  // as a share of the sender's
  bool clean;
};

class SimUartWireRates : public testing::TestWithParam<RateCase> {};

TEST_P(SimUartWireRates, TheReceiverSeesTheBytesOnlyNearTheSendersRate) {
  const RateCase c = GetParam();
  sim_test_run([c] {
    static SimUartPeer sender(SimUartFormat::at_baud(230400));
    static SimUartPeer receiver(SimUartFormat::at_baud(230400 * c.receiver_rate));
    static Heard heard;
    listen(receiver, heard);
    sim_uart_connect(sender, receiver);
    const std::string text = "Kestrum \x55\x0F\xF0 log";
    sender.send(text.data(), text.size());
    // The 15 bytes are 150 bits, about 651 us at 230400, so 2 ms covers the whole send.
    sim_time_delay_us(2000);
    if (c.clean) {
      EXPECT_EQ(heard.bytes, text);
      EXPECT_EQ(heard.framing_errors, 0);
    } else {
      EXPECT_NE(heard.bytes, text);
      EXPECT_GT(heard.framing_errors, 0);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Rates, SimUartWireRates,
                         testing::Values(RateCase{1.0, true}, RateCase{1.02, true}, RateCase{0.98, true},
                                         RateCase{1.08, false}, RateCase{0.92, false}, RateCase{0.5, false}));

// USART2 from the 160 MHz system clock, FIFO on, both directions, at BRR.
void start_usart2(uint32_t brr, uint32_t cr1_extra = 0, uint32_t cr2 = 0) {
  // BRR and CR2 are written before UE, because the rate settings take only while the USART is
  // disabled; UE is set by its own write after the rest.
  start_system_clock_160mhz();
  RCC->CCIPR1 = RCC_CCIPR_USARTSEL_SYSCLK << RCC_CCIPR1_USART2SEL_Pos;
  USART2->BRR = brr;
  USART2->CR2 = cr2;
  USART2->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_RE | cr1_extra;
  USART2->CR1 |= USART_CR1_UE;
}

TEST(SimUsart, SendsAtTheRateOfBrrAndSignalsTheEndOfTransmission) {
  sim_test_run([] {
    static SimUartPeer peer(SimUartFormat::at_baud(921600));
    static Heard heard;
    listen(peer, heard);
    sim_uart_connect(sim_usart_endpoint(kUsart2), peer);
    // 160 MHz / 174 is 919540 baud, 0.2% under the peer's 921600.
    start_usart2(174);  // 919540 baud
    EXPECT_EQ(USART2->ISR & (USART_ISR_TEACK | USART_ISR_REACK), USART_ISR_TEACK | USART_ISR_REACK);
    const uint64_t start = sim_time_now_ns();
    for (char c : std::string("0123456789")) {
      // TXFNF means the FIFO has room, so the loop fills it ahead of the wire rather than waiting
      // for each frame.
      while (!(USART2->ISR & USART_ISR_TXE_TXFNF)) {
      }
      USART2->TDR = static_cast<uint8_t>(c);
    }
    // TC rises only after the last frame has left, so the time spans all ten frames: 100 bits at
    // 160 MHz / 174 are 108750 ns.
    while (!(USART2->ISR & USART_ISR_TC)) {
    }
    // Ten frames of ten bits at 160 MHz / 174.
    EXPECT_NEAR(static_cast<double>(sim_time_now_ns() - start), 100 * 174 / 0.16, 100);
    EXPECT_EQ(heard.bytes, "0123456789");
    EXPECT_EQ(heard.framing_errors, 0);
  });
}

TEST(SimUsart, AnUndrainedReceiverOverrunsAndKeepsWhatItHeld) {
  sim_test_run([] {
    static SimUartPeer peer(SimUartFormat::at_baud(115200));
    sim_uart_connect(sim_usart_endpoint(kUsart2), peer);
    // 1389 gives 115191 baud; ten frames at 115200 take about 868 us, so all have arrived within
    // the 1000 us wait.
    start_usart2(1389);
    peer.send("ABCDEFGHIJ", 10);
    sim_time_delay_us(1000);
    EXPECT_TRUE(USART2->ISR & USART_ISR_ORE);
    EXPECT_TRUE(USART2->ISR & USART_ISR_RXFF);
    std::string got;
    while (USART2->ISR & USART_ISR_RXNE_RXFNE) got.push_back(static_cast<char>(USART2->RDR));
    EXPECT_EQ(got, "ABCDEFGH");
    USART2->ICR = USART_ICR_ORECF;
    EXPECT_FALSE(USART2->ISR & USART_ISR_ORE);
  });
}

struct ErrorCase {
  const char* name;
  // Runs before the byte is sent: it injects an error into USART2's reception or changes the
  // peer's format.
  void (*arrange)(SimUartPeer& peer);
  uint32_t flag;
};

class SimUsartErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(SimUsartErrors, RaiseTheirFlagAndTheInterrupt) {
  const ErrorCase c = GetParam();
  sim_test_run([c] {
    static SimUartPeer peer(SimUartFormat::at_baud(115200, 7, SimUartParity::Even));
    sim_uart_connect(sim_usart_endpoint(kUsart2), peer);
    // With PCE and the default word length, parity takes the top bit of the 8-bit frame, leaving
    // seven data bits as the peer sends.
    start_usart2(1389, USART_CR1_PCE);  // 7 data bits and even parity
    USART2->CR3 = USART_CR3_EIE;
    c.arrange(peer);
    peer.send("k", 1);
    sim_time_delay_us(200);
    const uint32_t isr = USART2->ISR;
    EXPECT_EQ(isr & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE), c.flag) << c.name;
    EXPECT_TRUE(isr & USART_ISR_RXNE_RXFNE);
    if (c.flag != USART_ISR_PE) {
      // The mask drops the parity bit, which shares RDR's byte with the seven data bits.
      EXPECT_EQ(USART2->RDR & 0x7F, 'k') << c.name;
    }
    const bool error_interrupt = c.flag == USART_ISR_NE || c.flag == USART_ISR_FE;  // EIE on, PEIE off
    EXPECT_EQ(NVIC_GetPendingIRQ(USART2_IRQn) != 0, error_interrupt) << c.name;
    USART2->ICR = USART_ICR_PECF | USART_ICR_FECF | USART_ICR_NECF;
    EXPECT_EQ(USART2->ISR & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE), 0u) << c.name;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SimUsartErrors,
    testing::Values(ErrorCase{"none", [](SimUartPeer&) {}, 0},
                    ErrorCase{"noise", [](SimUartPeer&) { sim_usart_inject_rx_error(kUsart2, SimUsartError::Noise); },
                              USART_ISR_NE},
                    ErrorCase{"framing",
                              [](SimUartPeer&) { sim_usart_inject_rx_error(kUsart2, SimUsartError::Framing); },
                              USART_ISR_FE},
                    ErrorCase{"odd parity from the peer",
                              [](SimUartPeer& peer) {
                                peer.set_format(SimUartFormat::at_baud(115200, 7, SimUartParity::Odd));
                              },
                              USART_ISR_PE}));

struct AutoBaudCase {
  uint32_t mode;
  uint8_t first;
  bool detected;
};

class SimUsartAutoBaud : public testing::TestWithParam<AutoBaudCase> {};

TEST_P(SimUsartAutoBaud, MeasuresThePeerOrFlagsAnError) {
  const AutoBaudCase c = GetParam();
  sim_test_run([c] {
    static SimUartPeer peer(SimUartFormat::at_baud(115200));
    static Heard heard;
    listen(peer, heard);
    sim_uart_connect(sim_usart_endpoint(kUsart2), peer);
    // 16667 gives about 9600 baud, far from the peer's 115200, so only a measurement can make the
    // later exchange clean.
    start_usart2(16667, 0, USART_CR2_ABREN | (c.mode << USART_CR2_ABRMODE_Pos));  // 9600 until measured
    peer.send(&c.first, 1);
    sim_time_delay_us(200);
    const uint32_t isr = USART2->ISR;
    EXPECT_TRUE(isr & USART_ISR_ABRF);
    EXPECT_EQ((isr & USART_ISR_ABRE) == 0, c.detected);
    if (!c.detected) return;
    // 160 MHz / 115200 is 1388.9, rounded to 1389.
    EXPECT_EQ(USART2->BRR, 1389u);  // 160 MHz / 115200
    EXPECT_EQ(USART2->RDR, c.first);
    // Measured once: the next bytes are data both ways.
    peer.send("ok", 2);
    // The peer hears this byte correctly only if the measured BRR is used for sending too.
    USART2->TDR = 'O';
    sim_time_delay_us(300);
    EXPECT_EQ(static_cast<char>(USART2->RDR), 'o');
    EXPECT_EQ(static_cast<char>(USART2->RDR), 'k');
    EXPECT_EQ(heard.bytes, "O");
  });
}

// Mode 0 measures the start bit and needs a byte whose first bit is 1, mode 2 expects 0x7F and
// mode 3 expects 0x55, so 0x5D under mode 3 ends in ABRE.
INSTANTIATE_TEST_SUITE_P(Modes, SimUsartAutoBaud,
                         testing::Values(AutoBaudCase{3, 0x55, true}, AutoBaudCase{3, 0x5D, false},
                                         AutoBaudCase{2, 0x7F, true}, AutoBaudCase{0, 0x01, true}));

TEST(SimUsart, RateSettingsTakeOnlyWhileDisabledAndOversamplingByEightDoublesTheRate) {
  sim_test_run([] {
    start_usart2(0x0014, USART_CR1_OVER8);  // USARTDIV 0x18 = 24 with OVER8: 2 x 160 MHz / 24
    EXPECT_NEAR(sim_usart_baud(kUsart2), 320e6 / 24, 1);
    USART2->PRESC = 3;  // ignored while UE is set
    // OVER8 can't be written while UE is set: the bit stays set, which is why the rate is still
    // doubled after the disable below.
    USART2->CR1 &= ~USART_CR1_OVER8;
    EXPECT_NEAR(sim_usart_baud(kUsart2), 320e6 / 24, 1);
    USART2->CR1 &= ~USART_CR1_UE;
    USART2->PRESC = 3;  // divide by 6
    // The prescaler written while disabled now applies: 320 MHz / 24 / 6 is about 2.22 MHz.
    EXPECT_NEAR(sim_usart_baud(kUsart2), 320e6 / 24 / 6, 1);
  });
}

struct TerminalCase {
  uint32_t brr;
  bool readable;
};

class SimLogTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(SimLogTerminal, ShowsWhatUsart6SendsAtItsRate) {
  const TerminalCase c = GetParam();
  const std::string line = "0 [I][Init] Kestrum\r\n";
  SimResult r = sim_test_run([c, line] {
    start_system_clock_160mhz();
    RCC->CCIPR2 = RCC_CCIPR_USARTSEL_SYSCLK << RCC_CCIPR2_USART6SEL_Pos;
    USART6->BRR = c.brr;
    USART6->CR1 = USART_CR1_FIFOEN | USART_CR1_TE | USART_CR1_UE;
    for (char ch : line) {
      while (!(USART6->ISR & USART_ISR_TXE_TXFNF)) {
      }
      USART6->TDR = static_cast<uint8_t>(ch);
    }
  });
  // 694 gives 230548 baud, close to the 230400 that reads cleanly; 1389 runs at half that and
  // still leaves something on the console, but not the line.
  if (c.readable) {
    EXPECT_EQ(r.console, line);
  } else {
    EXPECT_FALSE(r.console.empty());
    EXPECT_NE(r.console, line);
  }
}

// 230400 from 160 MHz is BRR 694; 115200 is 1389.
INSTANTIATE_TEST_SUITE_P(Rates, SimLogTerminal, testing::Values(TerminalCase{694, true}, TerminalCase{1389, false}));

}  // namespace
