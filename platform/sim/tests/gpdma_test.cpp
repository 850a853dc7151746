// The GPDMA model: a block from memory to memory with its complete interrupt, a
// circular list paced by a request line with half and complete flags, suspend and
// resume, reset, and a transfer error at an address nothing answers.
#include <cstring>
#include <string>

#include "hal/stm32u5/stm32u5xx.h"
#include "platform/sim/chip/sim_gpdma.h"
#include "platform/sim/sim_gtest.h"
#include "platform/sim/sim_irq.h"
#include "platform/sim/sim_memory.h"

namespace {

DMA_Channel_TypeDef& channel(int n) { return sim_GPDMA1.CH[n]; }

uint32_t bus(const void* host, size_t size) { return sim_memory_bus_address(host, size); }

int g_interrupts = 0;
void on_channel_3() {
  ++g_interrupts;
  channel(3).CFCR = DMA_CFCR_ALL;
}

TEST(SimGpdma, CopiesABlockFromMemoryToMemoryAndRaisesTransferComplete) {
  sim_test_run([] {
    sim_irq_set_handler(GPDMA1_Channel3_IRQn, on_channel_3);
    sim_irq_enable(GPDMA1_Channel3_IRQn);
    static const char source[] = "sixteen bytes ok";
    static char destination[16] = {};
    DMA_Channel_TypeDef& ch = channel(3);
    ch.CTR1 = DMA_CTR1_SINC | DMA_CTR1_DINC | (2U << DMA_CTR1_SDW_LOG2_Pos) | (2U << DMA_CTR1_DDW_LOG2_Pos);
    ch.CTR2 = DMA_CTR2_SWREQ;
    ch.CSAR = bus(source, 16);
    ch.CDAR = bus(destination, 16);
    ch.CBR1 = 16;
    ch.CCR = DMA_CCR_TCIE | DMA_CCR_EN;
    sim_time_delay_us(1);
    EXPECT_EQ(std::string(destination, 16), "sixteen bytes ok");
    EXPECT_EQ(g_interrupts, 1);
    EXPECT_EQ(ch.CCR & DMA_CCR_EN, 0u);
    EXPECT_EQ(ch.CSR & DMA_CSR_IDLEF, DMA_CSR_IDLEF);
    EXPECT_EQ(ch.CBR1 & DMA_CBR1_BNDT_Msk, 0u);
  });
}

// A peripheral that takes one byte per microsecond from its data register.
struct PacedPeripheral {
  static constexpr int kRequest = 40;
  static inline uint32_t data_register = 0;
  static inline std::string taken;
  static inline uint64_t next_ok = 0;
  static inline SimEventId clock;

  static void start() {
    sim_gpdma_set_request(kRequest, [] {
      if (sim_time_now_ns() < next_ok) return false;
      next_ok = sim_time_now_ns() + 1000;
      return true;
    });
    tick();
  }
  static void tick() {
    if (data_register != 0) taken.push_back(static_cast<char>(data_register));
    data_register = 0;
    sim_gpdma_request_changed(kRequest);
    clock = sim_time_schedule_in(1000, tick);
  }
};

TEST(SimGpdma, ACircularListFollowsItsRequestLineUntilSuspendedAndReset) {
  sim_test_run([] {
    static const char pattern[] = "abcd";
    struct Item {
      uint32_t cbr1, csar, cllr;
    };
    static Item item;
    const uint32_t item_address = bus(&item, sizeof item);
    // The list's one item loads the block again: the pattern goes round.
    item = {4, bus(pattern, 4),
            static_cast<uint32_t>(DMA_CLLR_UB1 | DMA_CLLR_USA | DMA_CLLR_ULL | (item_address & DMA_CLLR_LA_Msk))};
    DMA_Channel_TypeDef& ch = channel(5);
    ch.CTR1 = DMA_CTR1_SINC;
    ch.CTR2 = PacedPeripheral::kRequest | DMA_CTR2_DREQ;
    ch.CSAR = item.csar;
    ch.CDAR = bus(&PacedPeripheral::data_register, 4);
    ch.CBR1 = 4;
    ch.CLBAR = item_address & 0xFFFF0000U;
    ch.CLLR = item.cllr;
    ch.CCR = DMA_CCR_EN;
    PacedPeripheral::start();
    sim_time_delay_us(10);
    EXPECT_EQ(PacedPeripheral::taken, "abcdabcdab");
    EXPECT_EQ(ch.CSR & (DMA_CSR_HTF | DMA_CSR_TCF), DMA_CSR_HTF | DMA_CSR_TCF);
    EXPECT_EQ(ch.CCR & DMA_CCR_EN, DMA_CCR_EN);  // a list that links back never ends
    ch.CCR |= DMA_CCR_SUSP;
    EXPECT_EQ(ch.CSR & (DMA_CSR_SUSPF | DMA_CSR_IDLEF), DMA_CSR_SUSPF | DMA_CSR_IDLEF);
    sim_time_delay_us(5);
    EXPECT_EQ(PacedPeripheral::taken, "abcdabcdabc");  // the byte already moved, then nothing
    ch.CCR &= ~DMA_CCR_SUSP;
    sim_time_delay_us(2);
    EXPECT_EQ(PacedPeripheral::taken, "abcdabcdabcd");
    ch.CCR |= DMA_CCR_SUSP;
    ch.CCR = DMA_CCR_RESET;
    EXPECT_EQ(ch.CCR & DMA_CCR_EN, 0u);
    EXPECT_EQ(ch.CTR2 & DMA_CTR2_REQSEL_Msk, 40u);  // the reset keeps the settings
    sim_time_cancel(PacedPeripheral::clock);
  });
}

TEST(SimGpdma, AnAddressNothingAnswersEndsInADataTransferError) {
  sim_test_run([] {
    static char destination[4];
    DMA_Channel_TypeDef& ch = channel(0);
    ch.CTR1 = DMA_CTR1_SINC | DMA_CTR1_DINC;
    ch.CTR2 = DMA_CTR2_SWREQ;
    ch.CSAR = 0x10;
    ch.CDAR = bus(destination, 4);
    ch.CBR1 = 4;
    ch.CCR = DMA_CCR_EN;
    sim_time_delay_us(1);
    EXPECT_EQ(ch.CSR & DMA_CSR_DTEF, DMA_CSR_DTEF);
    EXPECT_EQ(ch.CCR & DMA_CCR_EN, 0u);
  });
}

}  // namespace
