// What a model reports when the image asks of a part what the real part would refuse:
// a bus clock above the card's limit, a packet longer than the receiver agreed, a system
// clock the chip cannot run. The model goes on as the part would (an error answer, a NAK)
// and records the violation; the harness hands every violation back with the run's
// result, where it fails the test (sim_gtest.h) or the run (kestrum-sim exits 6).
//
//   sim_violation("sd card", "CMD17 at 48 MHz, above the 25 MHz of default speed");
#ifndef KESTRUM_PLATFORM_SIM_SIM_VIOLATION_H
#define KESTRUM_PLATFORM_SIM_SIM_VIOLATION_H

#include <cstdint>
#include <string>
#include <vector>

struct SimViolation {
  std::string model;  // the part that refused, as people name it ("sd card", "917")
  std::string text;   // what the image did, in the part's terms
  uint64_t at_ns = 0;  // virtual time
};

void sim_violation(const std::string& model, const std::string& text);
// Every violation since power-on (the board's boot clears them).
const std::vector<SimViolation>& sim_violations();
void sim_violations_clear();
// "model: text (at N ns)", one line.
std::string sim_violation_line(const SimViolation& violation);

#endif
