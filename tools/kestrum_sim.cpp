// kestrum-sim: boots the image on the simulated board and shows what its log port
// prints, live, until a virtual time has passed or the board is idle.
//
//   kestrum-sim [--card IMAGE] [--state FILE] [--hw-target N] [--seconds N] [--until-idle] [--trace]
//
// Exit status: 0 when the run stopped normally, 2 when the image halted (its crash
// report is on the log port), 1 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/sim/models/sdmmc_model.h"
#include "platform/sim/models/sim_board.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "startup/image_main.h"

namespace {

struct Options {
  uint64_t run_ns = kSimTimeNever;
  bool until_idle = false;
  bool trace = false;
  std::string card;  // card image in the SD slot; none: the slot is empty
  std::string state;  // what the chip keeps across a reset (flash, backup domain)
  int hw_target = -1;  // board variant; -1: the build's
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "kestrum-sim: %s\n"
               "usage: kestrum-sim [--card IMAGE] [--state FILE] [--hw-target N] [--seconds N] [--until-idle] [--trace]\n"
               "  --card IMAGE  put the card image IMAGE in the SD slot (changes are written to it)\n"
               "  --state FILE  power on with the flash and backup domain kept in FILE (if it exists)\n"
               "                and keep them there afterwards, so a reset can be followed by a power-on\n"
               "  --hw-target N the board variant's hardware target number\n"
               "  --seconds N   run for N seconds of virtual time\n"
               "  --until-idle  run until every task waits and nothing can wake one\n"
               "  --trace       print context switches and interrupts at the end\n",
               problem);
  std::exit(1);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      const double seconds = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(seconds > 0) || seconds > 1e9) usage("--seconds takes a positive number");
      options.run_ns = static_cast<uint64_t>(seconds * kSimSecond);
    } else if (arg == "--until-idle") {
      options.until_idle = true;
    } else if (arg == "--card" && i + 1 < argc) {
      options.card = argv[++i];
    } else if (arg == "--state" && i + 1 < argc) {
      options.state = argv[++i];
    } else if (arg == "--hw-target" && i + 1 < argc) {
      char* end = nullptr;
      const long target = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || target < 0 || target > 255) usage("--hw-target takes a number from 0 to 255");
      options.hw_target = static_cast<int>(target);
    } else if (arg == "--trace") {
      options.trace = true;
    } else {
      usage(("unknown argument " + arg).c_str());
    }
  }
  if (!options.until_idle && options.run_ns == kSimTimeNever) usage("say how long: --seconds N or --until-idle");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  sim_console_set_listener([](const char* data, size_t size) {
    std::fwrite(data, 1, size, stdout);
    std::fflush(stdout);
  });
  if (!options.card.empty()) {
    SimSdCardConfig card;
    card.image = options.card;
    try {
      sim_sdmmc_insert_card(card);
    } catch (const std::exception& error) {
      usage(error.what());
    }
  }
  if (!options.state.empty() && std::filesystem::exists(options.state) && !sim_board_state_load(options.state)) {
    usage(("cannot read the board state " + options.state).c_str());
  }
  if (options.hw_target >= 0) sim_board_set_hw_target(options.hw_target);
  sim_harness_trace_enable(options.trace);
  sim_harness_boot([] { kestrum_image_main(); });
  const SimOutcome outcome = options.until_idle ? sim_harness_run_until_idle(options.run_ns)
                                                : sim_harness_run_for(options.run_ns);
  const SimResult result = sim_harness_result();
  if (!options.state.empty() && !sim_board_state_save(options.state)) {
    std::fprintf(stderr, "kestrum-sim: cannot write the board state %s\n", options.state.c_str());
  }
  if (options.trace) std::fputs(result.trace.c_str(), stdout);
  std::fprintf(stderr, "\nkestrum-sim: %s after %.3f s of virtual time%s%s\n", sim_outcome_name(outcome),
               static_cast<double>(result.time_ns) / kSimSecond, outcome == SimOutcome::Halted ? ": " : "",
               outcome == SimOutcome::Halted ? result.message.c_str() : "");
  return outcome == SimOutcome::Halted ? 2 : 0;
}
