// Signal traces of the simulated board: the pins the models drive, written as a Value
// Change Dump that GTKWave and PulseView open and sigrok's protocol decoders read.
//
// A model names each of its signals once and reports every change with its virtual
// time, which may lie ahead of the clock (a UART frame is known when it starts) but
// never behind it:
//
//   SimSignalId tx = sim_signal("usart6_tx", true);
//   sim_signal_set(tx, start_ns + bit * bit_ns, level);
//
// Changes cost nothing until a dump is open, and then only for the chosen signals; a
// model that works out many changes at once asks sim_signal_recorded first.
// Names: usart1_tx ... usart6_rx (uart4, uart5), i2c1_scl, i2c1_sda, spi1_sck,
// spi1_mosi, spi1_miso (and spi2_...), octospi1_clk, octospi1_io0 ... octospi1_io7, the
// timer outputs tim5_ch1 ... tim5_ch4 (the front panel's latch is tim5_ch2) and
// tim8_ch4n (its grey-scale clock), the card's bus sdmmc1_ck, sdmmc1_cmd, sdmmc1_d0 ...
// sdmmc1_d3, the USB-C port's CC lines ucpd1_cc1 and ucpd1_cc2 (Power Delivery's BMC
// coding, both ends' packets), and the GPIO pins pa0 ... pj15.
#ifndef KESTRUM_PLATFORM_SIM_SIM_VCD_H
#define KESTRUM_PLATFORM_SIM_SIM_VCD_H

#include <cstdint>
#include <string>
#include <vector>

using SimSignalId = int;
constexpr SimSignalId kSimNoSignal = -1;

// Registers a signal (or finds the one of that name) with its level now.
SimSignalId sim_signal(const std::string& name, bool level);
void sim_signal_set(SimSignalId id, uint64_t at_ns, bool level);
// Whether a dump is open and takes the signal.
bool sim_signal_recorded(SimSignalId id);
std::vector<std::string> sim_signal_names();

// Starts a dump into `path` of the signals whose names match one of `patterns` (a name,
// or a pattern with '*' for any run of characters); none given: every signal but the
// GPIO pins, the timer outputs and the card's bus (a grey-scale clock changes millions
// of times a second, the card's clock tens of millions). Times in the file count in nanoseconds from the opening. False when the file
// cannot be written or no signal matches.
bool sim_vcd_open(const std::string& path, const std::vector<std::string>& patterns);
// Writes out what is left and closes the file; false when writing failed.
bool sim_vcd_close();
// Whether a signal name matches a pattern of sim_vcd_open.
bool sim_signal_matches(const std::string& pattern, const std::string& name);

#endif
