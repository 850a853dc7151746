// kestrum-sim: boots the image on the simulated board and shows what its log port
// prints, live, until a virtual time has passed or the board is idle.
//
//   kestrum-sim [--card IMAGE] [--seconds N] [--until-idle] [--trace]
//
// Exit status: 0 when the run stopped normally, 2 when the image halted (its crash
// report is on the log port), 1 for bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/sim/models/sdmmc_model.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "startup/image_main.h"

namespace {

struct Options {
  uint64_t run_ns = kSimTimeNever;
  bool until_idle = false;
  bool trace = false;
  std::string card;  // card image in the SD slot; none: the slot is empty
};

[[noreturn]] void usage(const char* problem) {
  std::fprintf(stderr,
               "kestrum-sim: %s\n"
               "usage: kestrum-sim [--card IMAGE] [--seconds N] [--until-idle] [--trace]\n"
               "  --card IMAGE  put the card image IMAGE in the SD slot (changes are written to it)\n"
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
  sim_harness_trace_enable(options.trace);
  sim_harness_boot([] { kestrum_image_main(); });
  const SimOutcome outcome = options.until_idle ? sim_harness_run_until_idle(options.run_ns)
                                                : sim_harness_run_for(options.run_ns);
  const SimResult result = sim_harness_result();
  if (options.trace) std::fputs(result.trace.c_str(), stdout);
  std::fprintf(stderr, "\nkestrum-sim: %s after %.3f s of virtual time%s%s\n", sim_outcome_name(outcome),
               static_cast<double>(result.time_ns) / kSimSecond, outcome == SimOutcome::Halted ? ": " : "",
               outcome == SimOutcome::Halted ? result.message.c_str() : "");
  return outcome == SimOutcome::Halted ? 2 : 0;
}
