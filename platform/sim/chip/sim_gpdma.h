// GPDMA1 of the simulated STM32U5: 16 channels that move data between memory and
// peripheral registers at the pace of a request line (or at once, on software request
// for memory to memory), with linear blocks, linked lists (a list that links back to
// itself is the circular mode), half-transfer and transfer-complete flags and their
// interrupts, suspend and channel reset.
//
// Addresses are bus addresses (sim_memory.h): a peripheral register is reached through
// its block's model, as the core reaches it, so a DMA write into USART2->TDR queues a
// byte for the line. Data moves in no time of its own: the peripheral's pace is the
// transfer's.
//
// A peripheral model offers its requests by number (the chip's request table, e.g. 27
// for USART2 TX) and says when one may have changed:
//
//   sim_gpdma_set_request(27, [this] { return dmat_on() && tx_fifo_has_room(); });
//   sim_gpdma_request_changed(27);   // after the FIFO or CR3 changed
//
// A channel whose CTR2 selects a trigger (TRIGPOL rising or falling, TRIGM single)
// moves one unit per trigger hit, once its request is also asserted. A timer model
// hits a trigger by number (the chip's trigger table, e.g. 46):
//
//   sim_gpdma_trigger(46);
#ifndef KESTRUM_PLATFORM_SIM_CHIP_SIM_GPDMA_H
#define KESTRUM_PLATFORM_SIM_CHIP_SIM_GPDMA_H

#include <functional>

constexpr int kSimGpdmaChannels = 16;
constexpr int kSimGpdmaRequests = 128;

void sim_gpdma_set_request(int request, std::function<bool()> asserted);
// Channels waiting on `request` look at it again (soon after, not from inside the caller).
void sim_gpdma_request_changed(int request);
// An edge of the selected polarity on trigger input `trigger`.
void sim_gpdma_trigger(int trigger);

#endif
