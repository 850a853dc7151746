/*
 * Boots the simulated board with a card inserted and starts the storage service. A thread of its
 * own then runs one job, and the simulation runs until that thread sets the done flag. The job,
 * its outcome and the flag are globals, shared between on_board and the board's threads. on_board
 * turns a halt or an early stop into a failing outcome that asks for the board's log. finish
 * prints that log unless it was already shown live.
 */
#include "tools/common/card_board.h"

#include <cstdio>
#include <exception>

#include "core/vexo.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"
#include "tools/common/log_view.h"

namespace kestrum::card {

namespace {

using kestrum::tools::LogView;

std::function<void(Storage*, JobOutcome*)> g_job;
JobOutcome g_outcome;
bool g_done = false;

// An exception from the job becomes a failing outcome with the exception's text and no board log.
int32_t job_thread(void*) {
  Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
  try {
    g_job(storage, &g_outcome);
  } catch (const std::exception& error) {
    g_outcome = {false, error.what(), false};
  }
  // The flag is set only after the outcome is written, so on_board reads a complete outcome once
  // the run loop sees it.
  g_done = true;
  return 0;
}

int32_t init_thread(void*) {
  vexo_hal_init();
  // The board's log, as the image routes it.
  vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
  kestrum_start_service(&KESTRUM_SERVICE_STORAGE);
  // The job runs on its own 8 KiB-stack thread, and the boot thread goes on into vexo_background.
  VexoThread* job = vexo_thread_alloc_ex("Card", 8192, job_thread, nullptr);
  vexo_thread_set_appid(job, "card");
  vexo_thread_start(job);
  vexo_background();
  return 0;
}

}  // namespace

JobOutcome on_board(const std::string& image, bool write_through, bool verbose,
                    std::function<void(Storage*, JobOutcome*)> job) {
  SimSdCardConfig card;
  card.image = image;
  card.write_through = write_through;
  sim_sdmmc_insert_card(card);
  if (verbose) {
    // The view is static, so the captureless listener can reach it; it is built on the first
    // verbose call.
    static LogView live(stderr, kestrum::tools::log_colour_wanted(stderr));
    sim_console_set_listener([](const char* data, size_t size) { live.write({data, size}); });
  }
  g_job = std::move(job);
  sim_harness_boot([] { kestrum_boot(init_thread); });
  const SimOutcome outcome = sim_harness_run_until([] { return g_done; });
  // A halt is checked first; any other stop before the flag gets the outcome's name in the
  // message.
  if (outcome == SimOutcome::Halted) return {false, "the board halted: " + sim_harness_result().message, true};
  if (!g_done) {
    return {false, std::string("the board stopped before the work was done (") + sim_outcome_name(outcome) + ")",
            true};
  }
  return g_outcome;
}

int finish(const char* tool, const JobOutcome& outcome, bool verbose) {
  if (outcome.ok) return 0;
  if (outcome.board_log && !verbose) {
    std::fprintf(stderr, "%s: the board's log:\n", tool);
    LogView(stderr, kestrum::tools::log_colour_wanted(stderr)).write(sim_console_text());
  }
  std::fprintf(stderr, "%s: %s\n", tool, outcome.message.c_str());
  return 1;
}

}  // namespace kestrum::card
