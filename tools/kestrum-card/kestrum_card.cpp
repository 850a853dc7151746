// kestrum-card: makes card images for the simulated board's SD slot and moves files
// onto and off them, through the image's own storage service on the simulated board.
// `kestrum-card --help` says how; the usage text below is the reference.
//
// Every failure ends with a message and exit status 1; nothing on the card or on the
// host is replaced by something incomplete. The image is locked (flock) against other
// kestrum-card and kestrum-sim runs while a command works on it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "applications/services/storage/storage.h"
#include "tools/common/card_board.h"
#include "tools/common/card_image.h"
#include "tools/common/card_jobs.h"
#include "tools/common/card_path.h"
#include "tools/common/host_output.h"
#include "tools/common/image_access.h"
#include "tools/common/put_plan.h"

namespace {

using kestrum::card::JobOutcome;
using kestrum::card::on_board;
using kestrum::tools::CardImage;
using kestrum::tools::ImageUse;

// Printed by --help after the usage lines of every command.
constexpr const char* kHelp =
    "Card images for the simulated board's SD slot, and files onto and off them through\n"
    "the image's own storage service on the simulated board.\n"
    "\n"
    "  make   a blank card of MIB MiB (at least 300): an MBR, the 256 MiB backup volume\n"
    "         /bkp and the external volume /ext (the rest), both exFAT, partitioned and\n"
    "         formatted by the image itself; --tools: by the system's mkfs.exfat\n"
    "  put    copies a host file, or a folder with everything in it, to CARD_PATH; a file\n"
    "         already there is replaced only once the new one is complete on the card.\n"
    "         In a folder, links are followed only to files inside it; FIFOs, devices,\n"
    "         sockets and other links are skipped with a warning\n"
    "  get    copies the card file CARD_PATH to HOST_FILE\n"
    "  ls     lists the card folder CARD_DIR in name order: name (\"/\" after a folder),\n"
    "         tab, size in bytes\n"
    "  sums   lists everything below the card folder CARD_DIR in path order: a line per\n"
    "         folder (path, \"/\") and per file (path, tab, size, tab, MD5), paths relative\n"
    "         to CARD_DIR; two cards hold the same files when their lists are equal\n"
    "\n"
    "  -v, --verbose  show the board's log as it runs (it is shown anyway when the card fails)\n"
    "  -h, --help     this text\n"
    "\n"
    "Card paths begin with /ext or /bkp and are written in UTF-8; the card keeps names in\n"
    "code page 850, so a name with a character it lacks is refused. Exit status: 0 on\n"
    "success, 1 otherwise.\n";

// One row per command. count is the number of words after the command name, IMAGE included, and
// options are not words.
struct Command {
  const char* name;
  const char* operands;
  size_t count;  // operands after the command
};
// The order matters: parse treats kCommands[0] as make, and main picks the command by its index
// here (0 make, 1 put, 2 get, 3 ls, otherwise sums).
constexpr Command kCommands[] = {
    {"make", "IMAGE --size MIB [--tools]", 1},
    {"put", "IMAGE HOST_PATH CARD_PATH", 3},
    {"get", "IMAGE CARD_PATH HOST_FILE", 3},
    {"ls", "IMAGE CARD_DIR", 2},
    {"sums", "IMAGE CARD_DIR", 2},
};

// With `only` null, each command gets a line: the first starts with "usage:", and the rest are
// indented to line up beneath it.
void print_usage(std::FILE* stream, const Command* only) {
  bool first = true;
  for (const Command& command : kCommands) {
    if (only != nullptr && only != &command) continue;
    std::fprintf(stream, "%s kestrum-card [-v] %s %s\n", first ? "usage:" : "      ", command.name, command.operands);
    first = false;
  }
}

// Prints the problem, the usage of `command` (or of all commands when null), and a pointer to
// --help, then exits with status 1.
[[noreturn]] void usage_error(const std::string& problem, const Command* command = nullptr) {
  std::fprintf(stderr, "kestrum-card: %s\n", problem.c_str());
  print_usage(stderr, command);
  std::fprintf(stderr, "(kestrum-card --help says more)\n");
  std::exit(1);
}

struct Options {
  const Command* command = nullptr;
  std::vector<std::string> operands;
  bool verbose = false;
  uint64_t mib = 0;
  bool tools = false;
};

// Allowing at most 7 digits keeps stoull from throwing or overflowing. Empty or non-digit text
// gives 0, which fails the range check. So "300" passes, while "+300" and "12345678" are refused.
// 1048576, the upper bound, has 7 digits.
uint64_t parse_mib(const std::string& text, const Command* command) {
  const bool digits = !text.empty() && text.size() <= 7 && text.find_first_not_of("0123456789") == std::string::npos;
  const uint64_t mib = digits ? std::stoull(text) : 0;
  if (mib < 300 || mib > 1024 * 1024) {
    usage_error("--size takes a whole number of MiB from 300 to 1048576, not " + kestrum::card::quoted(text), command);
  }
  return mib;
}

Options parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> words;
  std::vector<std::string> sizes;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-", any word not starting with '-', and everything after "--" are words, so a host
    // file named "-v" can be given after "--".
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-h" || arg == "--help") {
      print_usage(stdout, nullptr);
      std::fputs(kHelp, stdout);
      std::exit(0);
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "--tools") {
      options.tools = true;
    } else if (arg == "--size") {
      // --size as the last argument has no value; the message comes with make's usage.
      if (i + 1 == argc) usage_error("--size needs a number of MiB", &kCommands[0]);
      // Values are collected rather than parsed here, so a repeated --size can be refused below.
      // The value is skipped by advancing i.
      sizes.push_back(argv[++i]);
    } else {
      usage_error("unknown option " + kestrum::card::quoted(arg));
    }
  }
  if (words.empty()) usage_error("say what to do");
  for (const Command& command : kCommands) {
    // Command names differ, so at most one matches.
    if (words[0] == command.name) options.command = &command;
  }
  if (options.command == nullptr) usage_error("unknown command " + kestrum::card::quoted(words[0]));
  const Command* command = options.command;
  options.operands.assign(words.begin() + 1, words.end());
  if (options.operands.size() != command->count) {
    usage_error(std::string(command->name) + " takes " + command->operands, command);
  }
  const bool make = command == &kCommands[0];
  // --size and --tools are refused on other commands, and make needs exactly one --size before the
  // number is checked.
  if (!make && (options.tools || !sizes.empty())) usage_error("--size and --tools go with make", command);
  if (make && sizes.size() != 1) usage_error("make needs --size MIB, once", command);
  if (make) options.mib = parse_mib(sizes[0], command);
  return options;
}

// --- the commands ------------------------------------------------------------------------

int make(const Options& options) {
  const std::string& path = options.operands[0];
  // 2048 sectors a MiB: 300 MiB gives 614400 sectors.
  const uint64_t sectors = options.mib * 2048;
  // The lock is taken before anything is written, and Create makes the file when it is missing.
  CardImage image(path, ImageUse::Create);
  try {
    // With no new bytes asked for, this checks the file-size limit against the whole image. On
    // failure, a file this run made is removed, while an existing image is left as it was, and the
    // error goes on to main.
    image.check_room(sectors * kestrum::card::kSectorSize, 0);
  } catch (const std::exception&) {
    if (image.created()) ::unlink(path.c_str());
    throw;
  }
  // From here on the old content is gone: a card that is not finished goes too.
  const auto remove = [path] {
    ::unlink(path.c_str());
    return std::string("removed the unfinished card image");
  };
  // Replaces the handler that main installed with one that also removes the unfinished image.
  kestrum::tools::image_write_failure_handler_install("kestrum-card", remove);
  JobOutcome outcome;
  try {
    if (options.tools) {
      kestrum::card::make_with_tools(path, sectors);
    } else {
      kestrum::card::create_blank(path, sectors);
      outcome = on_board(path, true, options.verbose, kestrum::card::job_make);
    }
  } catch (const std::exception& error) {
    // An exception becomes a failed outcome, so the removal below runs for it too.
    outcome = {false, error.what(), false};
  }
  // The message gains "; removed the unfinished card image".
  if (!outcome.ok) outcome.message += "; " + remove();
  return finish("kestrum-card", outcome, options.verbose);
}

int put(const Options& options) {
  const std::string& path = options.operands[0];
  // The plan is built before the image is opened, so a bad host path or card name stops the put
  // with the image untouched. Warnings are printed as the plan meets them.
  const kestrum::card::PutPlan plan =
      kestrum::card::put_plan(options.operands[1], options.operands[2], [](const std::string& warning) {
        std::fprintf(stderr, "kestrum-card: warning: %s\n", warning.c_str());
      });
  CardImage image(path, ImageUse::Write);
  // The image had content before this run, so a failed write reports possible damage instead of
  // removing the file.
  kestrum::tools::image_write_failure_handler_install("kestrum-card", [path] {
    return "the card image " + kestrum::card::quoted(path) +
           " may be damaged: check it with fsck.exfat, or make it again";
  });
  struct stat info {};
  // The image's current size is checked against the file-size limit, and 0 is used when stat
  // fails. The plan's growth is checked against free space.
  image.check_room(::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0, plan.image_growth);
  return kestrum::card::finish("kestrum-card", on_board(path, true, options.verbose,
                         [&plan](Storage* storage, JobOutcome* outcome) {
                           kestrum::card::job_put(storage, plan, outcome);
                         }),
                options.verbose);
}

int get(const Options& options) {
  // The card path is converted before the host output and the image are opened, so a name the card
  // cannot hold fails first.
  const std::string card = kestrum::card::card_path_from_utf8(options.operands[1]);
  kestrum::card::HostOutput output(options.operands[2]);
  // Read takes a shared lock, so several reads of one image may run side by side.
  CardImage image(options.operands[0], ImageUse::Read);
  return kestrum::card::finish("kestrum-card", on_board(options.operands[0], false, options.verbose,
                         [&](Storage* storage, JobOutcome* outcome) {
                           kestrum::card::job_get(storage, card, output, outcome);
                         }),
                options.verbose);
}

// `sums` picks job_sums over job_ls, and both fill `listing`.
int ls(const Options& options, bool sums) {
  const std::string card = kestrum::card::card_path_from_utf8(options.operands[1]);
  CardImage image(options.operands[0], ImageUse::Read);
  std::string listing;
  const int status = kestrum::card::finish("kestrum-card", on_board(options.operands[0], false, options.verbose,
                                     [&](Storage* storage, JobOutcome* outcome) {
                                       if (sums) {
                                         kestrum::card::job_sums(storage, card, &listing, outcome);
                                       } else {
                                         kestrum::card::job_ls(storage, card, &listing, outcome);
                                       }
                                     }),
                            options.verbose);
  // The listing is printed only on success and only after the board has finished, so a partial
  // listing never reaches standard output.
  if (status == 0) std::fputs(listing.c_str(), stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // parse exits by itself on a usage error (status 1) or --help (status 0), before any handler is
  // installed.
  const Options options = parse(argc, argv);
  // With no cleanup, a failed write in get, ls or sums ends with the message and status 1 only;
  // make and put install their own handlers.
  kestrum::tools::image_write_failure_handler_install("kestrum-card", nullptr);
  try {
    // The pointer difference is the command's index in kCommands.
    switch (options.command - kCommands) {
      case 0: return make(options);
      case 1: return put(options);
      case 2: return get(options);
      case 3: return ls(options, false);
      default: return ls(options, true);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrum-card: %s\n", error.what());
    return 1;
  }
}
