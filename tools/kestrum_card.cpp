// kestrum-card: makes card images for the simulated board's SD slot and moves files
// onto and off them, through the image's own storage service on the simulated board.
//
//   kestrum-card make IMAGE --size MIB [--tools]
//       A blank card of MIB MiB (at least 300), partitioned and formatted by the image
//       itself (MBR: 256 MiB backup volume, the rest external, both exFAT); with
//       --tools by the system's mkfs.exfat instead.
//   kestrum-card put IMAGE HOST_PATH CARD_PATH
//       Copies a file, or a folder with everything in it, to CARD_PATH ("/ext/...").
//   kestrum-card get IMAGE CARD_PATH HOST_FILE
//   kestrum-card ls IMAGE CARD_DIR
//
// Then: kestrum-sim --card IMAGE --until-idle. Exit status 0 on success, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "core/vexo.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "platform/sim/models/sdmmc_model.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"
#include "tools/card_image.h"

namespace {

namespace fs = std::filesystem;

// Arguments after the program name. The job lambdas in main become plain `bool (*)(Storage*)`
// pointers, which cannot capture, so they read their paths from here.
std::vector<std::string> g_args;
// Set by job_thread: g_ok first, then g_done. on_board stops the board on g_done, so a result is
// already in g_ok when the run ends.
bool g_ok = false;
bool g_done = false;
// Set by on_board before booting and called once, by job_thread, inside the simulated board.
bool (*g_job)(Storage*) = nullptr;

// Prints the problem and the usage to standard error and ends the process with status 1; main's
// own argument checks also end here.
[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "kestrum-card: %s\n"
               "usage: kestrum-card make IMAGE --size MIB [--tools]\n"
               "       kestrum-card put IMAGE HOST_PATH CARD_PATH\n"
               "       kestrum-card get IMAGE CARD_PATH HOST_FILE\n"
               "       kestrum-card ls IMAGE CARD_DIR\n",
               problem.c_str());
  std::exit(1);
}

// Prints only on failure and returns whether error is FSE_OK, so callers can `return report(...)`
// directly.
bool report(FS_Error error, const std::string& what) {
  if (error != FSE_OK) std::fprintf(stderr, "kestrum-card: %s: %s\n", what.c_str(), storage_error_get_desc(error));
  return error == FSE_OK;
}

// Reads the whole host file into memory and writes it in one call. FSOM_CREATE_ALWAYS replaces a
// card file that already exists, and a write shorter than the data counts as failure.
bool put_file(Storage* storage, const fs::path& host, const std::string& card) {
  std::ifstream in(host, std::ios::binary);
  std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  File* file = storage_file_alloc(storage);
  bool ok = storage_file_open(file, card.c_str(), FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
            storage_file_write(file, data.data(), data.size()) == data.size();
  if (!ok) report(storage_file_get_error(file), card);
  // The card file is freed on success and on failure alike.
  storage_file_free(file);
  return ok;
}

// Makes the directory on the card first, then copies each entry below it, recursing into
// subfolders and stopping at the first failure. For example, host "pics" holding "a.png" put to
// "/ext/pics" gives mkdir "/ext/pics", then "/ext/pics/a.png". storage_simply_mkdir gives only a
// bool, so its failure is reported as FSE_DENIED.
bool put(Storage* storage, const fs::path& host, const std::string& card) {
  if (!fs::is_directory(host)) return put_file(storage, host, card);
  if (!storage_simply_mkdir(storage, card.c_str())) return report(FSE_DENIED, card);
  for (const auto& entry : fs::directory_iterator(host)) {
    if (!put(storage, entry.path(), card + "/" + entry.path().filename().string())) return false;
  }
  return true;
}

// Runs on its own board thread. It opens the storage record and runs the job.
int32_t job_thread(void*) {
  Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
  g_ok = g_job(storage);
  g_done = true;
  return 0;
}

// Starts the HAL and the storage service before the job thread exists. The job thread has an
// 8192-byte stack and the app id "card".
int32_t init_thread(void*) {
  vexo_hal_init();
  kestrum_start_service(&KESTRUM_SERVICE_STORAGE);
  VexoThread* job = vexo_thread_alloc_ex("Card", 8192, job_thread, nullptr);
  vexo_thread_set_appid(job, "card");
  vexo_thread_start(job);
  vexo_background();
  return 0;
}

// Boots the board with the card and runs `job` against its storage service.
bool on_board(const std::string& image, bool (*job)(Storage*), bool quiet_startup) {
  // The card goes into the SD slot before booting, so it is present when the storage service
  // starts.
  SimSdCardConfig card;
  card.image = image;
  sim_sdmmc_insert_card(card);
  // With quiet_startup the board's console is not shown. Otherwise it goes to standard error,
  // which keeps standard output free for ls.
  if (!quiet_startup) {
    sim_console_set_listener([](const char* data, size_t size) { std::fwrite(data, 1, size, stderr); });
  }
  g_job = job;
  sim_harness_boot([] { kestrum_boot(init_thread); });
  // Runs until the job has finished or 3600 virtual seconds have passed.
  const SimOutcome outcome = sim_harness_run_until([] { return g_done; }, 3600 * kSimSecond);
  if (outcome == SimOutcome::Halted) {
    std::fprintf(stderr, "kestrum-card: the board halted: %s\n", sim_harness_result().message.c_str());
    return false;
  }
  // Any other outcome, such as the time running out before the job finished, ends here; g_done
  // keeps an unfinished job from counting as success.
  return g_done && g_ok;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is dropped, so g_args[0] is the command and g_args[1] the image.
  g_args.assign(argv + 1, argv + argc);
  if (g_args.size() < 2) usage("say what to do");
  const std::string command = g_args[0];
  const std::string image = g_args[1];
  bool ok = false;
  try {
    if (command == "make") {
      uint64_t mib = 0;
      bool tools = false;
      // A `--size` with no value after it falls through to "unknown argument".
      for (size_t i = 2; i < g_args.size(); ++i) {
        if (g_args[i] == "--size" && i + 1 < g_args.size()) {
          // A non-numeric size parses as 0 and is then refused by the range check.
          mib = std::strtoull(g_args[++i].c_str(), nullptr, 10);
        } else if (g_args[i] == "--tools") {
          tools = true;
        } else {
          usage("unknown argument " + g_args[i]);
        }
      }
      // Accepts 300 to 1048576 MiB.
      if (mib < 300 || mib > 1024 * 1024) usage("--size takes MiB, at least 300");
      // There are 2048 sectors of 512 bytes in each MiB; for example, 300 MiB gives 614400
      // sectors.
      const uint64_t sectors = mib * 2048;
      if (tools) {
        // This path never boots the board.
        kestrum::card::make_with_tools(image, sectors);
        ok = true;
      } else {
        // A blank image is written first. The booted board then partitions and formats it from
        // "/".
        kestrum::card::create_blank(image, sectors);
        ok = on_board(image, [](Storage* storage) {
          return report(storage_sd_make_filesystem(storage, "/"), "make-partitions");
        }, true);
      }
    } else if (command == "put" && g_args.size() == 4) {
      ok = on_board(image, [](Storage* storage) { return put(storage, g_args[2], g_args[3]); }, false);
    } else if (command == "get" && g_args.size() == 4) {
      ok = on_board(image, [](Storage* storage) {
        File* file = storage_file_alloc(storage);
        bool done = storage_file_open(file, g_args[2].c_str(), FSAM_READ, FSOM_OPEN_EXISTING);
        if (done) {
          // The buffer is sized to the whole card file, and the read must fill all of it.
          std::vector<char> data(storage_file_size(file));
          done = storage_file_read(file, data.data(), data.size()) == data.size();
          std::ofstream(g_args[3], std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        if (!done) report(storage_file_get_error(file), g_args[2]);
        storage_file_free(file);
        return done;
      }, false);
    } else if (command == "ls" && g_args.size() == 3) {
      ok = on_board(image, [](Storage* storage) {
        File* dir = storage_file_alloc(storage);
        bool done = storage_dir_open(dir, g_args[2].c_str());
        FileInfo info;
        char name[256];
        // Lists each entry as its name, a "/" for folders, a tab and its size. Names go through a
        // 256-byte buffer, and listing ends when storage_dir_read returns false.
        while (done && storage_dir_read(dir, &info, name, sizeof name)) {
          std::printf("%s%s\t%llu\n", name, file_info_is_dir(&info) ? "/" : "",
                      static_cast<unsigned long long>(info.size));
        }
        // Only a failed open is reported.
        if (!done) report(storage_file_get_error(dir), g_args[2]);
        storage_file_free(dir);
        return done;
      }, false);
    } else {
      usage("unknown command " + command);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrum-card: %s\n", error.what());
    return 1;
  }
  return ok ? 0 : 1;
}
