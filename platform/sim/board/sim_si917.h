// The 917 wireless co-processor as its boot loader shows itself on USART2 (PA2/PA3)
// and its two control lines: reset (PA4) and boot select (PC7), both pulled up inside
// the chip. A reset with boot select held low starts the boot loader; otherwise the
// chip runs its application and stays quiet on the port.
//
// The boot loader answers the host as a real one does: it waits for the host's first
// byte, asks for the 'U' leader, prints its main menu (several hundred bytes), takes
// single-key commands once its text is out, changes its rate on the baud menu's key and
// answers the host's leader at the new rate (so the host's auto-baud can measure it),
// confirms the rate on the next leader, asks for the image number, receives the image
// with its own Kermit receiver (sim_kermit_receiver.h, as strict as a real one: what it
// refuses is reported as a violation of the "917") and, silent while it installs,
// reports the install verdict after its install time. Every byte it sends takes its
// time on the wire at its rate.
//
//   sim_si917_attach(config);   // before power-on
//   ... run ...
//   sim_si917_image(SimSi917Slot::Radio)   // what it received
#ifndef KESTRUM_PLATFORM_SIM_BOARD_SIM_SI917_H
#define KESTRUM_PLATFORM_SIM_BOARD_SIM_SI917_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SimSi917Slot { Radio, M4 };

// Behaviours on request; the defaults are a healthy chip.
struct SimSi917Config {
  bool silent = false;               // the boot loader never answers after a reset
  int nak_data_packet = 0;           // its receiver refuses the N-th data packet (from 1)
  long corrupt_kermit_byte = -1;     // the N-th byte (from 0) of a transfer arrives with a bit flipped
  bool ignore_baud_change = false;   // switches rate on the key but never answers there
  bool install_fails = false;        // reports "Upgradation Failed"
  uint64_t install_ns = 5000000000;  // time from the end of the transfer to the verdict
  bool endless_text = false;         // after the leader it prints start-up text forever
  // Above this rate its receive buffer overruns while it writes flash: it loses a byte
  // of every data packet (0: every rate works).
  uint32_t max_transfer_baud = 0;
  // What a real boot loader may also do, none of which the host may rely on or trip over:
  bool announce_install = false;  // says "Image received, installing..." when the transfer ends
  bool chatter = false;           // prints over a kilobyte of its status log before its prompts, a line after
  bool split_prompts = false;     // stops in the middle of each prompt the host waits for
  bool slow_output = false;       // prints one byte per millisecond
};

// Connects the model to USART2 and the control lines, replacing any earlier one.
void sim_si917_attach(const SimSi917Config& config = {});
void sim_si917_detach();

// The image last received into the slot in this run (empty before), and whether the
// slot holds an installed image.
const std::string& sim_si917_image(SimSi917Slot slot);
bool sim_si917_installed(SimSi917Slot slot);

// What the chip's own flash keeps across power-ons: the image installed in each slot
// (empty: none). It changes only when an install completes: an image being received or
// being installed when the power goes is not installed, the slot keeps the one before.
// Kept whether or not a model is attached, and part of the board's saved state.
const std::string& sim_si917_installed_image(SimSi917Slot slot);
void sim_si917_state_write(std::string& out);
bool sim_si917_state_read(const std::string& in, size_t& at);

// The installs the chip went through in this run: from the end of the transfer to the
// verdict (kSimTimeNever while under way).
struct SimSi917Install {
  SimSi917Slot slot;
  uint64_t start_ns;
  uint64_t end_ns;
  bool installed;
};
const std::vector<SimSi917Install>& sim_si917_installs();

// What the boot loader went through, one line per step ("boot loader", "rate 921600",
// "main menu", "image slot B0", "nak: block check", "received 1234 bytes", "installed", ...).
const std::vector<std::string>& sim_si917_events();

// The host's bytes its receiver took in the last transfer (the wire cost of the upload)
// and the bytes it sent back.
uint64_t sim_si917_transfer_bytes_in();
uint64_t sim_si917_transfer_bytes_out();

#endif
