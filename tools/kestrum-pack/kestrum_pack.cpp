// kestrum-pack: builds update packages for the device from a small JSON description,
// writes them into card images, and runs the device's own checks on a package on the
// simulated board. `kestrum-pack --help` says how; the usage text below is the
// reference, the README describes the description file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/vexo_kernel.h"
#include "tools/common/card_board.h"
#include "tools/common/card_image.h"
#include "tools/common/card_jobs.h"
#include "tools/common/card_path.h"
#include "tools/common/image_access.h"
#include "tools/kestrum-pack/pack_description.h"
#include "tools/kestrum-pack/package_builder.h"
#include "tools/kestrum-pack/package_check.h"
#include "tools/common/put_plan.h"

namespace {

namespace fs = std::filesystem;
using kestrum::card::JobOutcome;

constexpr const char* kTool = "kestrum-pack";
// Where put places the package unless --card-folder says otherwise; check on a package folder
// always uses it.
constexpr const char* kDefaultCardFolder = "/ext/update";
// Time for the board's last log lines to leave its log port after a check.
constexpr uint32_t kLogDrainMs = 50;

// Printed on every usage error and at the head of --help.
constexpr const char* kUsage =
    "usage: kestrum-pack [-v] build DESCRIPTION.json PACKAGE_DIR [--card IMAGE [--card-folder CARD_DIR]]\n"
    "       kestrum-pack [-v] put PACKAGE_DIR IMAGE [--card-folder CARD_DIR]\n"
    "       kestrum-pack [-v] check PACKAGE_DIR\n"
    "       kestrum-pack [-v] check --card IMAGE\n";

constexpr const char* kHelp =
    "Update packages for the device.\n"
    "\n"
    "  build  builds the package described by DESCRIPTION.json (see the README) in the new\n"
    "         or empty folder PACKAGE_DIR: manifest.json, the stage file, firmware.dfu,\n"
    "         the 917 images and the resource archive with its resource manifest. With\n"
    "         --card it is also put into the card image, as put does\n"
    "  put    copies the package into the card image's CARD_DIR (default /ext/update) and\n"
    "         writes the pointer file /ext/.sys_update.txt naming its manifest, so that\n"
    "         the device installs it at its next start\n"
    "  check  runs the device's own checks on the simulated board: the pointer file, the\n"
    "         manifest (version, target, stage CRC-32), the DfuSe file (CRC, headers,\n"
    "         element walk), the 917 images, the resource archive unpacked and its\n"
    "         resource manifest walked both ways. A PACKAGE_DIR is checked on a scratch\n"
    "         card; with --card, the package the card's pointer file names. The card is\n"
    "         not changed\n"
    "\n"
    "  -v, --verbose  show the board's log (it is shown anyway when a check fails)\n"
    "  -h, --help     this text\n"
    "\n"
    "Exit status: 0 on success, 1 otherwise.\n";

// Prints the problem, the usage text and a pointer to --help, then ends the process with status 1;
// it never returns to its caller.
[[noreturn]] void usage_error(const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n%s(kestrum-pack --help says more)\n", kTool, problem.c_str(), kUsage);
  std::exit(1);
}

// folder_given records whether --card-folder was given at all, since card_folder alone cannot tell
// an explicit default value from the default.
struct Options {
  std::string command;
  std::vector<std::string> operands;
  std::string card;
  std::string card_folder = kDefaultCardFolder;
  bool folder_given = false;
  bool verbose = false;
};

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> words;
  // Options may come anywhere among the words; only the words that are not options decide the
  // command and its operands.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it; an option given last has
    // no value, which is a usage error.
    const auto value = [&](const char* name) {
      if (i + 1 == argc) usage_error(std::string(name) + " needs a value");
      return std::string(argv[++i]);
    };
    // Help is printed and the process ends as soon as -h is met, before any later argument is
    // checked.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--card") {
      options.card = value("--card");
    } else if (arg == "--card-folder") {
      options.card_folder = value("--card-folder");
      options.folder_given = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      usage_error("unknown option " + kestrum::card::quoted(arg));
    } else {
      words.push_back(arg);
    }
  }
  // No words at all, whether the arguments held only options or there were none, is a usage error.
  if (words.empty()) usage_error("say what to do");
  options.command = words[0];
  options.operands.assign(words.begin() + 1, words.end());
  const size_t count = options.operands.size();
  if (options.command == "build") {
    if (count != 2) usage_error("build takes DESCRIPTION.json PACKAGE_DIR");
    if (options.folder_given && options.card.empty()) usage_error("--card-folder goes with --card");
  } else if (options.command == "put") {
    // put names the image as an operand, so --card is refused here.
    if (count != 2 || !options.card.empty()) usage_error("put takes PACKAGE_DIR IMAGE");
  } else if (options.command == "check") {
    if (options.folder_given) usage_error("check takes no --card-folder");
    // check wants one operand without --card and none with it.
    if (count != (options.card.empty() ? 1U : 0U)) usage_error("check takes PACKAGE_DIR, or --card IMAGE");
  } else {
    usage_error("unknown command " + kestrum::card::quoted(options.command));
  }
  return options;
}

// The manifest's card path: the UTF-8 folder and the manifest name joined, then converted by
// card_path_from_utf8.
std::string manifest_on_card(const std::string& card_folder) {
  return kestrum::card::card_path_from_utf8(card_folder + "/" + kestrum::pack::kManifestName);
}

// The folders above the package's card folder, its files, then the pointer file
// naming its manifest.
void install_job(Storage* storage, const kestrum::card::PutPlan& plan, const std::string& manifest,
                 JobOutcome* outcome) {
  // The folder is the manifest path up to its last slash.
  const std::string folder = manifest.substr(0, manifest.rfind('/'));
  // The search starts at index 1 to pass the leading slash, and each slash found makes the folder
  // up to it: for "/ext/a/b" that is "/ext", then "/ext/a", while the loop does not make
  // "/ext/a/b" itself.
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    storage_simply_mkdir(storage, folder.substr(0, slash).c_str());
  }
  kestrum::card::job_put(storage, plan, outcome);
  // The pointer file is written only after the put succeeded, so it never names a package whose
  // put failed.
  if (outcome->ok) kestrum::pack::job_write_pointer(storage, manifest, outcome);
}

kestrum::card::PutPlan plan_for(const std::string& package, const std::string& card_folder) {
  // A folder without the manifest file is refused before any plan is made.
  if (!fs::exists(fs::path(package) / kestrum::pack::kManifestName)) {
    throw std::runtime_error(package + " is not a package: it has no " + kestrum::pack::kManifestName);
  }
  // The plan's warnings go to standard error as they arise, prefixed with the tool's name.
  return kestrum::card::put_plan(package, card_folder, [](const std::string& warning) {
    std::fprintf(stderr, "%s: warning: %s\n", kTool, warning.c_str());
  });
}

int put(const std::string& package, const std::string& image_path, const Options& options) {
  const kestrum::card::PutPlan plan = plan_for(package, options.card_folder);
  const std::string manifest = manifest_on_card(options.card_folder);
  kestrum::tools::CardImage image(image_path, kestrum::tools::ImageUse::Write);
  // Replaces the handler main installed with one whose message names this image and how to recover
  // it.
  kestrum::tools::image_write_failure_handler_install(kTool, [image_path] {
    return "the card image " + kestrum::card::quoted(image_path) +
           " may be damaged: check it with fsck.exfat, or make it again";
  });
  // The image's current size, and the growth the plan expects plus 4096 bytes, are checked before
  // the board starts.
  image.check_room(fs::file_size(image_path), plan.image_growth + 4096);
  const JobOutcome outcome = kestrum::card::on_board(
      image_path, true, options.verbose,
      [&](Storage* storage, JobOutcome* result) { install_job(storage, plan, manifest, result); });
  const int status = kestrum::card::finish(kTool, outcome, options.verbose);
  // The summary line is printed only on success; it names the folder and, in UTF-8, the manifest
  // path the pointer file holds.
  if (status == 0) std::printf("put into %s: %s, pointer file names %s\n", image_path.c_str(),
                               options.card_folder.c_str(), kestrum::card::card_name_to_utf8(manifest).c_str());
  return status;
}

int build(const Options& options) {
  const kestrum::pack::PackDescription description = kestrum::pack::pack_description_read(options.operands[0]);
  for (const std::string& line : kestrum::pack::package_build(description, options.operands[1])) {
    std::printf("%s\n", line.c_str());
  }
  std::printf("package: %s\n", options.operands[1].c_str());
  // With --card, the new package folder is put into the image with the same options, and put's
  // status becomes build's.
  return options.card.empty() ? 0 : put(options.operands[1], options.card, options);
}

// A scratch card for checking a package folder: large enough for the package and its
// unpacked resources, sparse, removed afterwards.
class ScratchCard {
 public:
  // mkdtemp fills in the XXXXXX of the template in place, which is why the name is built in a
  // mutable string.
  explicit ScratchCard(uint64_t package_bytes) {
    std::string folder = (fs::temp_directory_path() / "kestrum-pack-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw std::runtime_error("cannot make a scratch folder in " + folder);
    folder_ = folder;
    image_ = (folder_ / "card.img").string();
    // 300 MiB plus three times the package's whole MiB, rounded down: a 10.5 MiB package gives 300
    // + 3 * 10 = 330 MiB, which is 330 * 2048 sectors.
    const uint64_t mib = 300 + 3 * (package_bytes >> 20);
    kestrum::card::make_with_tools(image_, mib * 2048);
  }
  // remove_all with an error_code, so the destructor never throws; a folder that cannot be removed
  // is ignored.
  ~ScratchCard() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Not copyable, so only one object ever removes the folder.
  ScratchCard(const ScratchCard&) = delete;
  ScratchCard& operator=(const ScratchCard&) = delete;
  const std::string& image() const { return image_; }

 private:
  fs::path folder_;
  std::string image_;
};

int check(const Options& options) {
  std::vector<std::string> report;
  JobOutcome outcome;
  if (options.card.empty()) {
    const std::string& package = options.operands[0];
    const kestrum::card::PutPlan plan = plan_for(package, kDefaultCardFolder);
    // Sized from what putting the package would add; removed when check returns.
    ScratchCard scratch(plan.image_growth);
    const std::string manifest = manifest_on_card(kDefaultCardFolder);
    // The package is first installed into the scratch card's default folder, and the checks run
    // only if that worked.
    outcome = kestrum::card::on_board(scratch.image(), false, options.verbose, [&](Storage* storage, JobOutcome* result) {
      install_job(storage, plan, manifest, result);
      if (result->ok) kestrum::pack::job_check_package(storage, &report, result);
      // Waits kLogDrainMs so the board's last log lines are out before the job ends.
      vexo_delay_ms(kLogDrainMs);
    });
  } else {
    // Opened for reading only; the package the card's pointer file names is checked where it is,
    // with no install.
    kestrum::tools::CardImage image(options.card, kestrum::tools::ImageUse::Read);
    outcome = kestrum::card::on_board(options.card, false, options.verbose, [&](Storage* storage, JobOutcome* result) {
      kestrum::pack::job_check_package(storage, &report, result);
      vexo_delay_ms(kLogDrainMs);
    });
  }
  // The report is printed even when a check failed, and flushed before finish reports the outcome.
  for (const std::string& line : report) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  const int status = kestrum::card::finish(kTool, outcome, options.verbose);
  if (status == 0) std::printf("the device accepts this package\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // A default handler with no extra message, installed before any command runs; put replaces it
  // with one that names the image.
  kestrum::tools::image_write_failure_handler_install(kTool, nullptr);
  // Exceptions from any command, such as plan_for's missing manifest or a failed mkdtemp, end in
  // one line on standard error and status 1.
  try {
    if (options.command == "build") return build(options);
    if (options.command == "put") return put(options.operands[0], options.operands[1], options);
    return check(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", kTool, error.what());
    return 1;
  }
}
