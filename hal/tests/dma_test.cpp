// The GPDMA channel allocator and the serial ports' DMA channels on the GPDMA model.
#include <gtest/gtest.h>

#include <string>

#include "core/vexo_kernel.h"
#include "hal/stm32u5/stm32u5xx.h"
#include "hal/tests/board_scenario.h"
#include "hal/vexo_hal_dma.h"
#include "hal/vexo_hal_serial.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/chip/sim_usart.h"

namespace {

using board_scenario::FatalCase;
using board_scenario::report;
using board_scenario::reported;

// Frees what bring-up and the log hold, so the allocator starts from an empty table.
void free_all_channels() {
    // Giving VexoHalSerialIdMax as the logging port releases the log's DMA channels before the
    // loop frees whatever else is still held.
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdMax, 230400);
    for(uint32_t n = 0; n < VEXO_HAL_GPDMA_CHANNELS; ++n) {
        if(vexo_hal_gpdma_channel[n].allocated) vexo_hal_dma_free_gpdma_channel(n);
    }
}

std::string allocate_until_none(bool (*allocate)(uint32_t*)) {
    std::string order;
    // 99 is a marker. The expected output shows that a failed allocation leaves the last channel
    // it handed out in place: "none 0" and "none 12".
    uint32_t channel = 99;
    while(allocate(&channel)) {
        // Each entry is channel/interrupt id. The expected results show the id is always the
        // channel plus one.
        order += std::to_string(channel) + "/" + std::to_string(vexo_hal_dma_get_gpdma_interrupt_id(channel)) + " ";
    }
    return order + "none " + std::to_string(channel);
}

TEST(Gpdma, HandsOutChannelsFromElevenDownAndTheTwoDimensionalOnesApart) {
    const SimResult r = board_scenario::run([] {
        free_all_channels();
        // After freeing everything, the plain allocator hands out 11 down to 0. The 2D allocator
        // then hands out only 15 down to 12, which the plain one never gave.
        report(allocate_until_none(vexo_hal_dma_allocate_gpdma_channel));
        report(allocate_until_none(vexo_hal_dma_allocate_gpdma_2d_channel));
        // With every channel taken, freeing 7 makes it the only one the next allocation can
        // return.
        vexo_hal_dma_free_gpdma_channel(7);
        uint32_t channel = 0;
        const bool again = vexo_hal_dma_allocate_gpdma_channel(&channel);
        report("again " + std::to_string(again) + " " + std::to_string(channel));
    });
    EXPECT_EQ(reported(r.console), "11/12 10/11 9/10 8/9 7/8 6/7 5/6 4/5 3/4 2/3 1/2 0/1 none 0\n"
                                   "15/16 14/15 13/14 12/13 none 12\n"
                                   "again 1 7\n");
}

class GpdmaFatal : public testing::TestWithParam<FatalCase> {};

// Each case runs its body on the board and expects that halt message. Channel 16 is one past the
// last of the channels 0 to 15.
TEST_P(GpdmaFatal, EndsInTheCrashReport) { board_scenario::expect_fatal(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Checks, GpdmaFatal,
    testing::Values(FatalCase{"channel 16", [] { vexo_hal_dma_get_gpdma_interrupt_id(16); }, "Invalid GPDMA channel"},
                    FatalCase{"free channel 16", [] { vexo_hal_dma_free_gpdma_channel(16); }, "Invalid GPDMA channel"},
                    FatalCase{"not allocated",
                              [] {
                                  // Frees everything first, so channel 3 is surely unallocated
                                  // whatever bring-up had taken.
                                  free_all_channels();
                                  vexo_hal_dma_get_gpdma_interrupt_id(3);
                              },
                              "GPDMA channel is not allocated"}));

// The channel of the port's request line, as the driver set it up.
uint32_t channel_for_request(uint32_t request) {
    // Scans only allocated channels, matching the request-select field of CTR2. It returns 99 when
    // no channel matches, which the report would then show.
    for(uint32_t n = 0; n < VEXO_HAL_GPDMA_CHANNELS; ++n) {
        if(vexo_hal_gpdma_channel[n].allocated && (GPDMA1->CH[n].CTR2 & DMA_CTR2_REQSEL_Msk) == request) return n;
    }
    return 99;
}

struct Events {
    std::string seen;
};

// Both callbacks append the event's numeric value to the Events passed as the context in
// set_callback.
void on_tx(VexoHalSerialHandle*, VexoHalSerialTxEvent event, void* context) {
    static_cast<Events*>(context)->seen += "tx" + std::to_string(event) + " ";
}
void on_rx(VexoHalSerialHandle*, VexoHalSerialRxEvent event, void* context) {
    static_cast<Events*>(context)->seen += "rx" + std::to_string(event) + " ";
}

TEST(SerialDma, ChannelsMoveBytesToAndFromThePortAndReportTheirEnd) {
    const SimResult r = board_scenario::run([] {
        static SimUartPeer peer(SimUartFormat::at_baud(115200));
        static std::string heard;
        // The lambda cannot capture, so received bytes collect in the static string heard.
        peer.on_receive = [](const SimUartRxFrame& frame) { heard.push_back(static_cast<char>(frame.data)); };
        sim_uart_connect(sim_usart_endpoint(1), peer);
        static Events events;
        VexoHalSerialHandle* serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
        vexo_hal_serial_init(serial, 115200);
        vexo_hal_serial_set_callback(serial, on_tx, on_rx, &events);
        // The expected output shows 8 and 7: bring-up already holds 11, 10 and 9, and the
        // allocator counts down.
        const uint32_t tx = channel_for_request(27);
        const uint32_t rx = channel_for_request(26);
        report("channels " + std::to_string(tx) + " " + std::to_string(rx));

        static const char text[] = "through the channel, byte by byte";
        // sizeof text - 1 drops the terminating NUL, so exactly 33 characters go out.
        vexo_hal_dma_gpdma_channel_start(tx, text, sizeof text - 1);
        // The channel is armed first. Setting DMAT then lets USART2 raise its transmit requests,
        // so the transfer starts only once both are set.
        USART2->CR3 |= USART_CR3_DMAT;
        // The 10 ms leaves time for all 33 bytes to leave at 115200 baud and for the tx end event
        // to arrive.
        vexo_delay_ms(10);
        report("heard \"" + heard + "\" " + events.seen);

        static uint8_t in[6];
        events.seen.clear();
        // The buffer is exactly as long as "917 ok", so the channel reaches its end on the last
        // received byte and reports rx1 once.
        vexo_hal_dma_gpdma_channel_start(rx, in, sizeof in);
        USART2->CR3 |= USART_CR3_DMAR;
        peer.send("917 ok", 6);
        vexo_delay_ms(10);
        // in has no terminator, so the string is built with an explicit length.
        report("received \"" + std::string(reinterpret_cast<char*>(in), sizeof in) + "\" " + events.seen);
        // Each channel stopped at its end and keeps its set-up for the next transfer.
        report("stopped " + std::to_string((GPDMA1->CH[tx].CCR & DMA_CCR_EN) | (GPDMA1->CH[rx].CCR & DMA_CCR_EN)) +
               " request " + std::to_string(GPDMA1->CH[tx].CTR2 & DMA_CTR2_REQSEL_Msk));
        // Deinit frees both DMA channels, shown as "freed 00".
        vexo_hal_serial_deinit(serial);
        report("freed " + std::to_string(vexo_hal_gpdma_channel[tx].allocated) +
               std::to_string(vexo_hal_gpdma_channel[rx].allocated));
    });
    EXPECT_EQ(r.outcome, SimOutcome::Idle) << r.message;
    // The SAI holds 11, the log's port 10 and 9.
    EXPECT_EQ(reported(r.console), "channels 8 7\n"
                                   "heard \"through the channel, byte by byte\" tx1 \n"
                                   "received \"917 ok\" rx1 \n"
                                   "stopped 0 request 27\n"
                                   "freed 00\n");
}

}  // namespace
