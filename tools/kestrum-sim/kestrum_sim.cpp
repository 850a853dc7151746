// kestrum-sim: boots the image on the simulated board and shows what its log port
// prints, live, until a virtual time has passed or the board is idle.
//
//   kestrum-sim [--card IMAGE] [--state FILE] [--hw-target N] [--917 BEHAVIOUR]... [--917-images DIR]
//               [--uart2 PATH] [--seconds N] [--until-idle] [--until-update-ends] [--power-cut-at TIME]
//               [--record FILE]
//               [--trace] [--vcd FILE [--signals LIST]]
//               [--battery PERCENT|none] [--usb] [--usb-plug SECONDS]... [--usb-pull SECONDS]...
//               [--usb-pd SETTING]... [--charger FAULT]
//               [--screens DIR] [--movie FILE [--movie-speedup N]] [--live] [--summary]
//
// Exit status: 0 when the run stopped normally, 2 when the image halted (its crash
// report is on the log port), 3 when the device reset after installing an update, 4
// when the update failed (its error is shown), 5 when the power was cut, 1 for bad
// arguments, a card image or board state that cannot be used, or a failed write into
// either.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/board/sim_board.h"
#include "platform/sim/board/sim_led_panel.h"
#include "platform/sim/board/sim_pd_source.h"
#include "platform/sim/chip/sim_flash.h"
#include "platform/sim/board/sim_si917.h"
#include "platform/sim/board/sim_ssd1320.h"
#include "platform/sim/board/sim_uart_pty.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "applications/system/updater/updater.h"
#include "platform/sim/sim_vcd.h"
#include "startup/image_main.h"
#include "tools/common/card_path.h"
#include "tools/common/image_access.h"
#include "tools/common/log_view.h"
#include "tools/kestrum-sim/sim_power_options.h"
#include "tools/common/stage_lines.h"
#include "tools/kestrum-sim/panel_live.h"
#include "tools/kestrum-sim/panel_movie.h"
#include "tools/kestrum-sim/panel_pictures.h"
#include "tools/kestrum-sim/run_summary.h"
#include "tools/common/md5.h"

namespace {

using kestrum::card::quoted;

// Every setting the command line can give, filled by parse() and read by main(); a field left at
// its default means the option was not given.
struct Options {
  // Virtual time limit from --seconds; kSimTimeNever means none was given. main() runs for the
  // smaller of this and power_cut_ns, so a cut without --seconds still ends the run.
  uint64_t run_ns = kSimTimeNever;
  // Set by --until-idle; parse() refuses it together with until_update_ends, since main() picks
  // exactly one run function.
  bool until_idle = false;
  bool until_update_ends = false;
  // Set by --trace: the harness records context switches and interrupts, and main() prints them
  // after the run.
  bool trace = false;
  std::string card;  // card image in the SD slot; none: the slot is empty
  std::string state;  // what the chip keeps across a reset (flash, backup domain)
  // parse() accepts only 0 to 255, so a negative value can only be this default.
  int hw_target = -1;  // board variant; -1: the build's
  SimSi917Config chip;  // the 917 co-processor on USART2
  std::string chip_images;  // folder for the images the 917 installed; none: not kept
  std::string uart2;    // USART2 on a pseudo-terminal linked here instead of the 917
  bool usb_pd = false;  // the charger on the USB cable speaks USB-PD
  // How the USB-PD source behaves; read only when usb_pd is set, which every --usb-pd also sets.
  SimPdSourceConfig pd_source;
  std::string vcd;      // signal trace file; none: no trace
  std::vector<std::string> signals;  // the signals it holds; none: every bus line
  kestrum::tools::SimPowerOptions power;  // battery, USB charger, charger faults
  std::string screens;  // folder for PNG pictures of the panels; none: no pictures
  std::string movie;    // GIF of the panels over the whole run; none: no movie
  double movie_speedup = 0;  // virtual seconds a movie second; 0: the run in about 20 s
  bool live = false;    // the panels drawn in the terminal above the log
  bool summary = false;  // a summary of the run after the log
  // parse() refuses 0, so a cut always comes after power-on; main() compares the end time with
  // this exact value.
  uint64_t power_cut_ns = kSimTimeNever;  // virtual time of a power cut; never: none
  std::string record;  // what the run did to what the board keeps, written here
};

// Shared by usage() and --help; the power options' usage line comes from sim_power_options.h and
// is printed after it, indented to the same column.
constexpr const char* kUsage =
    "usage: kestrum-sim [--card IMAGE] [--state FILE] [--hw-target N] [--917 BEHAVIOUR]... [--917-images DIR]\n"
    "                   [--uart2 PATH] [--usb-pd SETTING]... [--seconds N] [--until-idle]\n"
    "                   [--until-update-ends]\n"
    "                   [--power-cut-at TIME] [--record FILE] [--trace] [--vcd FILE [--signals LIST]]\n"
    "                   [--screens DIR] [--movie FILE [--movie-speedup N]] [--live] [--summary]\n";
// Printed by --help after the usage lines and before the power options' help, which kHelpEnd
// follows.
constexpr const char* kHelp =
    "Boots the image on the simulated board and shows what its log port prints.\n"
    "\n"
    "  --card IMAGE  put the card image IMAGE in the SD slot (changes are written to it;\n"
    "                no other kestrum-card or kestrum-sim may use it meanwhile)\n"
    "  --state FILE  power on with the flash and backup domain kept in FILE (if it exists)\n"
    "                and keep them there afterwards, so a reset can be followed by a power-on\n"
    "  --hw-target N the board variant's hardware target number\n"
    "  --917 BEHAVIOUR  how the 917 co-processor's boot loader behaves (repeatable):\n"
    "                silent, nak=N (refuse the N-th data packet), corrupt=N (flip a bit of\n"
    "                the N-th byte of the transfer), no-baud-answer, install-fails,\n"
    "                install-seconds=N, endless-text, max-rate=N (loses bytes above N baud),\n"
    "                announce-install, chatter (its status log before its prompts),\n"
    "                split-prompts, slow-output\n"
    "  --917-images DIR  after the run, write the images the 917 installed into the folder\n"
    "                DIR (which must exist) as radio.rps and m4.rps\n"
    "  --uart2 PATH  put USART2 (the 917's port) on a pseudo-terminal linked at PATH, for\n"
    "                kermit, gkermit or socat; the board then runs no faster than the wall\n"
    "                clock and is never idle, so give --seconds\n"
    "  --usb-pd SETTING  the USB charger (--usb, --usb-plug) is a USB Power Delivery source,\n"
    "                set up by each SETTING (repeatable): caps=LIST (what it offers, e.g.\n"
    "                5V3A,9V2A,PPS3.3-11V3A or 0x<object>; default 5V3A,9V2A), flipped (the\n"
    "                plug turned: CC2), current=default|1.5|3 (its Type-C advertisement,\n"
    "                default 3), rev2 (speaks revision 2.0), no-pd (never answers PD)\n"
    "  --seconds N   run for N seconds of virtual time\n"
    "  --until-idle  run until every task waits and nothing can wake one\n"
    "  --until-update-ends  run until the update has ended, whatever its outcome: at the\n"
    "                device's reset after an installed update, or 5 s after the update's\n"
    "                failure line (the error screen stays up); with --seconds N at most N\n"
    "                seconds. Every run without --seconds ends after an hour of virtual time\n"
    "  --power-cut-at TIME  cut the power at TIME of virtual time (seconds, or a number\n"
    "                with the unit ns, us, ms or s: 1.5, 1500ms, 1500000000ns), as a real\n"
    "                power loss would: the flash keeps what was done, an erase or program\n"
    "                under way is left partly done; the card keeps the blocks it had\n"
    "                programmed, the one being programmed is torn; the 917 keeps its\n"
    "                installed images; with --state the next power-on starts from there\n"
    "  --record FILE write what the run did to what the board keeps: a line per flash\n"
    "                erase and program, card write and 917 install (\"op KIND START END\n"
    "                DETAIL\", times in ns, END \"-\" when it had not ended), the update's\n"
    "                stages (\"stage N TIME\"), and at the end the outcome and the MD5 of\n"
    "                the flash and of each 917 slot's installed image\n"
    "  --trace       print context switches and interrupts at the end\n"
    "  --vcd FILE    write the pins the board's models drive into FILE as a Value Change Dump\n"
    "                (GTKWave, PulseView, sigrok-cli -I vcd); time 0 is power-on\n"
    "  --signals LIST  the signals in it, by name, comma-separated, '*' for any text:\n"
    "                usart1_tx ... usart6_rx, uart4_..., uart5_..., i2c1_scl, i2c1_sda,\n"
    "                spi1_sck, spi1_mosi, spi1_miso, spi2_..., sdmmc1_ck, sdmmc1_cmd,\n"
    "                sdmmc1_d0 ... sdmmc1_d3, ucpd1_cc1, ucpd1_cc2 (USB-PD on the CC lines),\n"
    "                GPIO pins pa0 ... pj15; without it, every\n"
    "                bus line but the card's and no GPIO pin\n"
    "  --screens DIR write a PNG picture of a panel into DIR (made if missing) whenever what it\n"
    "                shows changes: <panel>-<virtual time in microseconds>.png, the LED panel as\n"
    "                round dots, the OLED as grey pixels, both scaled up\n"
    "  --movie FILE  write both panels side by side over the whole run into FILE as an\n"
    "                animated GIF (10 frames a second) with the virtual time in a corner\n"
    "  --movie-speedup N  N seconds of virtual time a second of the movie (default: the\n"
    "                whole run in about 20 s)\n"
    "  --live        draw the panels in the terminal (24-bit colour) above the scrolling log\n"
    "  --summary     after the log: the outcome (and where the update failed), the device\n"
    "                time of each stage of the update, the device and real time of the run,\n"
    "                the kernel heap's peak and where the pictures are\n";
// After the power options.
constexpr const char* kHelpEnd =
    "  -h, --help    this text\n"
    "\n"
    "Exit status: 0 when the run stopped normally, 2 when the image halted (its crash report\n"
    "is on the log port), 3 when the device installed an update and reset, 4 when the update\n"
    "failed (its error is on the log port), 5 when the power was cut, 6 when a model of the\n"
    "board refused what the image did (listed at the end), 1 for bad arguments or a card image\n"
    "or board state that cannot be used.\n";

// For mistakes in the arguments: names the problem, then the whole usage with the power options'
// line aligned under the others, and exits with status 1.
[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "kestrum-sim: %s\n%s                   %s\n(kestrum-sim --help says more)\n", problem.c_str(),
               kUsage, kestrum::tools::kSimPowerUsage);
  std::exit(1);
}

// For problems outside the argument syntax (files, images, writes): only the problem is printed,
// and the exit status is 1 as well.
[[noreturn]] void fail(const std::string& problem) {
  std::fprintf(stderr, "kestrum-sim: %s\n", problem.c_str());
  std::exit(1);
}

// A state file must be a file whose folder exists: checked before the run, so that a
// long run does not end in "cannot write".
void check_state_path(const std::string& path) {
  struct stat info {};
  // Refused first: an empty path would otherwise pass, failing the stat and taking "." as its
  // folder.
  if (path.empty()) usage("--state needs a file name");
  // A missing file is fine (the run creates it at its end); only an existing file that is not
  // regular, such as a folder, is refused.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    fail("the board state " + quoted(path) + " is " + (S_ISDIR(info.st_mode) ? "a folder" : "not a regular file") +
         "; give a file");
  }
  const size_t slash = path.rfind('/');
  // The folder part of the path: "runs/a.state" gives "runs", "a.state" gives ".", "/a.state"
  // gives "/".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    fail("cannot keep the board state in " + quoted(path) + ": no folder " + quoted(folder));
  }
  // The folder, not the file, must be writable, because save_state() writes FILE.new there and
  // renames it over FILE.
  if (::access(folder.c_str(), W_OK) != 0) {
    fail("cannot keep the board state in " + quoted(path) + ": " + std::strerror(errno));
  }
}

// A virtual time: seconds, or a number with its unit; exact to the nanosecond.
bool parse_time(std::string text, uint64_t& ns) {
  // Without a unit suffix the number is in seconds.
  uint64_t unit = 1000000000;
  // Order matters: "ns", "us" and "ms" are tried before "s", otherwise "1500ms" would lose only
  // its "s" and leave "1500m", which is not a number.
  static const std::pair<const char*, uint64_t> kUnits[] = {{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000}};
  for (const auto& [name, scale] : kUnits) {
    const size_t length = std::strlen(name);
    // The text must be longer than the suffix, so a bare "s" keeps its letter and then fails as
    // not a number.
    if (text.size() > length && text.compare(text.size() - length, length, name) == 0) {
      text.resize(text.size() - length);
      unit = scale;
      break;
    }
  }
  const size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const auto digits = [](const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; };
  // Accepts "5", "5." and ".5" but not "." or an empty text; at most 18 whole digits keep stoull
  // within uint64_t.
  if ((whole.empty() && fraction.empty()) || !digits(whole) || !digits(fraction) || whole.size() > 18) return false;
  const uint64_t count = whole.empty() ? 0 : std::stoull(whole);
  // Keeps the whole part times the unit below half of kSimTimeNever, so adding the fraction, which
  // is less than one unit, can neither overflow nor reach the sentinel.
  if (count > kSimTimeNever / 2 / unit) return false;  // beyond some 290 years
  uint64_t value = count * unit;
  uint64_t scale = unit;
  // Each fraction digit is worth a tenth of the one before: "1.5" in seconds gives 1000000000 plus
  // 5 x 100000000 = 1500000000; "1500ms" gives 1500 x 1000000, the same.
  for (char digit : fraction) {
    scale /= 10;
    // Once scale reaches 0 only zeros may follow: in seconds "1.0000000001" fails at its tenth
    // digit, while "1.5000000000" passes.
    if (scale == 0 && digit != '0') return false;  // finer than a nanosecond
    value += static_cast<uint64_t>(digit - '0') * scale;
  }
  ns = value;
  return true;
}

// The N of a --917 behaviour: decimal digits only, 0 to 1000000000; any other text ends the
// program through usage().
uint64_t number_of(const std::string& behaviour, const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // strtoull would turn "-1" into a huge value instead of failing, so a leading minus is refused
  // by hand; the *end test catches trailing text such as "3x".
  if (text.empty() || *end != '\0' || text[0] == '-' || value > 1000000000ULL) {
    usage("--917 " + behaviour + "=N takes a number");
  }
  return value;
}

// Sets one field of the 917 configuration per --917 argument; different behaviours add up, and a
// later value replaces an earlier one for the same field.
void take_917_behaviour(SimSi917Config& chip, const std::string& behaviour) {
  const size_t equals = behaviour.find('=');
  const std::string name = behaviour.substr(0, equals);
  const std::string text = equals == std::string::npos ? std::string() : behaviour.substr(equals + 1);
  // Flags must come without "=" and counted behaviours with it, so both "silent=1" and a bare
  // "nak" end as unknown behaviours; "nak=" fails in number_of() as empty.
  const bool valued = equals != std::string::npos;
  if (!valued && name == "silent") {
    chip.silent = true;
  } else if (!valued && name == "no-baud-answer") {
    chip.ignore_baud_change = true;
  } else if (!valued && name == "install-fails") {
    chip.install_fails = true;
  } else if (!valued && name == "endless-text") {
    chip.endless_text = true;
  } else if (!valued && name == "announce-install") {
    chip.announce_install = true;
  } else if (!valued && name == "chatter") {
    chip.chatter = true;
  } else if (!valued && name == "split-prompts") {
    chip.split_prompts = true;
  } else if (!valued && name == "slow-output") {
    chip.slow_output = true;
  } else if (valued && name == "nak") {
    chip.nak_data_packet = static_cast<int>(number_of(name, text));
  } else if (valued && name == "corrupt") {
    chip.corrupt_kermit_byte = static_cast<long>(number_of(name, text));
  } else if (valued && name == "install-seconds") {
    // The count is whole seconds, scaled here by kSimSecond into install_ns; number_of() caps it
    // at 1000000000.
    chip.install_ns = number_of(name, text) * kSimSecond;
  } else if (valued && name == "max-rate") {
    chip.max_transfer_baud = static_cast<uint32_t>(number_of(name, text));
  } else {
    usage("unknown 917 behaviour " + quoted(behaviour));
  }
}

// Applies one --usb-pd SETTING to the source's configuration; as with the 917 behaviours, flags
// take no "=", valued settings need one, and a later setting of the same field wins.
void take_usb_pd_setting(SimPdSourceConfig& source, const std::string& setting) {
  const size_t equals = setting.find('=');
  const std::string name = setting.substr(0, equals);
  const std::string text = equals == std::string::npos ? std::string() : setting.substr(equals + 1);
  const bool valued = equals != std::string::npos;
  if (valued && name == "caps") {
    std::string error;
    // The list is checked by the board model's own parser, which says why a list is wrong; that
    // reason is shown with the usage.
    if (!sim_pd_parse_capabilities(text, source.capabilities, error)) usage("--usb-pd caps: " + error);
  } else if (valued && name == "current") {
    // Only these three spellings are accepted, each setting one advertisement code of
    // SimPdSourceConfig.
    if (text == "default") {
      source.advertisement = 1;
    } else if (text == "1.5") {
      source.advertisement = 2;
    } else if (text == "3") {
      source.advertisement = 3;
    } else {
      usage("--usb-pd current= takes default, 1.5 or 3");
    }
  } else if (!valued && name == "flipped") {
    source.orientation = 2;
  } else if (!valued && name == "rev2") {
    source.revision = 1;
  } else if (!valued && name == "no-pd") {
    source.speaks_pd = false;
  } else {
    usage("unknown USB-PD setting " + quoted(setting));
  }
}

// Walks the arguments once, left to right, each option consuming its value; any problem ends the
// program through usage() or fail(), so the Options returned has passed every check below.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as this option's value and moves i past it, so the loop does not
    // read it again as an option; at the end of the list the option lacks its value.
    const auto value = [&](const char* what) -> std::string {
      if (i + 1 == argc) usage(arg + " needs " + what);
      return argv[++i];
    };
    // Help prints and exits with 0 wherever it stands; arguments after it are not looked at, those
    // before it have already been checked.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::printf("                   %s\n", kestrum::tools::kSimPowerUsage);
      std::fputs(kHelp, stdout);
      std::fputs(kestrum::tools::kSimPowerHelp, stdout);
      std::fputs(kHelpEnd, stdout);
      std::exit(0);
    } else if (arg == "--seconds") {
      const std::string text = value("a number of seconds");
      char* end = nullptr;
      const double seconds = std::strtod(text.c_str(), &end);
      // !(seconds > 0) also refuses NaN, and the 1e9 bound refuses "inf" and keeps the product
      // within uint64_t.
      if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > 1e9) usage("--seconds takes a positive number");
      // The conversion drops any part finer than a nanosecond.
      options.run_ns = static_cast<uint64_t>(seconds * kSimSecond);
    } else if (arg == "--until-idle") {
      options.until_idle = true;
    } else if (arg == "--until-update-ends") {
      options.until_update_ends = true;
    } else if (arg == "--card") {
      options.card = value("IMAGE");
      if (options.card.empty()) usage("--card needs IMAGE");
    } else if (arg == "--state") {
      options.state = value("FILE");
      // Checked here, so an unusable state path ends the program before the run rather than after
      // it.
      check_state_path(options.state);
    } else if (arg == "--hw-target") {
      const std::string text = value("a number");
      char* end = nullptr;
      const long target = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || target < 0 || target > 255) usage("--hw-target takes a number from 0 to 255");
      options.hw_target = static_cast<int>(target);
    } else if (arg == "--917") {
      take_917_behaviour(options.chip, value("a behaviour"));
    } else if (arg == "--917-images") {
      options.chip_images = value("DIR");
      struct stat info {};
      // The folder must already exist; the run writes into it only at its end.
      if (::stat(options.chip_images.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        usage("--917-images needs an existing folder, not " + quoted(options.chip_images));
      }
    } else if (arg == "--usb-pd") {
      options.usb_pd = true;
      take_usb_pd_setting(options.pd_source, value("a setting"));
    } else if (arg == "--uart2") {
      options.uart2 = value("PATH");
      if (options.uart2.empty()) usage("--uart2 needs PATH");
    } else if (arg == "--screens") {
      options.screens = value("a folder");
      if (options.screens.empty()) usage("--screens needs a folder");
    } else if (arg == "--movie") {
      options.movie = value("a file");
      if (options.movie.empty()) usage("--movie needs a file");
    } else if (arg == "--movie-speedup") {
      const std::string text = value("a number");
      char* end = nullptr;
      options.movie_speedup = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !(options.movie_speedup > 0) || options.movie_speedup > 1e9) {
        usage("--movie-speedup takes a positive number");
      }
    } else if (arg == "--live") {
      options.live = true;
    } else if (arg == "--summary") {
      options.summary = true;
    } else if (arg == "--power-cut-at") {
      // Zero is refused as well as bad text, since a cut at power-on would leave nothing to run.
      if (!parse_time(value("a time"), options.power_cut_ns) || options.power_cut_ns == 0) {
        usage("--power-cut-at takes a time after power-on: seconds, or a number with ns, us, ms or s");
      }
    } else if (arg == "--record") {
      options.record = value("FILE");
      if (options.record.empty()) usage("--record needs FILE");
    } else if (arg == "--trace") {
      options.trace = true;
    } else if (arg == "--vcd") {
      options.vcd = value("FILE");
      if (options.vcd.empty()) usage("--vcd needs FILE");
    } else if (arg == "--signals") {
      const std::string list = value("a list of signal names");
      // Splits at commas and drops empty names: "a,,b" gives a and b, "a," gives a, and "," gives
      // nothing, which the check below refuses; at goes up to size() so the last name, with no
      // comma after it, is taken too.
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        if (comma > at) options.signals.push_back(list.substr(at, comma - at));
        at = comma + 1;
      }
      if (options.signals.empty()) usage("--signals needs at least one name");
    } else if (std::string problem;
               kestrum::tools::sim_power_take_option(arg, [&] { return value("a value"); }, options.power, problem)) {
      if (!problem.empty()) usage(problem);
    } else {
      usage("unknown argument " + quoted(arg));
    }
  }
  // Every run needs an end: a limit of virtual time, a stop condition, or a power cut.
  if (!options.until_idle && !options.until_update_ends && options.run_ns == kSimTimeNever &&
      options.power_cut_ns == kSimTimeNever) {
    usage("say how long: --seconds N, --until-idle, --until-update-ends or --power-cut-at TIME");
  }
  if (options.until_idle && options.until_update_ends) usage("--until-idle and --until-update-ends exclude each other");
  if (!options.signals.empty() && options.vcd.empty()) usage("--signals needs --vcd FILE");
  // With --uart2 the 917 model is never attached in main(), so it would have installed nothing to
  // write.
  if (!options.chip_images.empty() && !options.uart2.empty()) usage("--917-images needs the 917 model, not --uart2");
  // Each pattern must match at least one known signal, so a misspelt name fails now instead of
  // giving a trace without it.
  for (const std::string& pattern : options.signals) {
    const std::vector<std::string> names = sim_signal_names();
    if (!std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          return sim_signal_matches(pattern, name);
        })) {
      usage("no signal is called " + quoted(pattern));
    }
  }
  return options;
}

// Written beside the state file and renamed over it, so a failed write (a full disk)
// leaves the state of the run before.
// Empty when saved, else why not.
std::string save_state(const std::string& path) {
  // In the same folder as the state file, which check_state_path() found writable, so the rename
  // stays within one file system.
  const std::string temporary = path + ".new";
  // Cleared first, so a failure that sets no errno reads "write failed" instead of an older,
  // unrelated error.
  errno = 0;
  // rename() replaces the old file in one step: the state file holds either the previous run's
  // state or this one's, never half of one.
  if (sim_board_state_save(temporary) && ::rename(temporary.c_str(), path.c_str()) == 0) return {};
  const std::string why = errno != 0 ? std::strerror(errno) : "write failed";
  ::unlink(temporary.c_str());
  return why;
}

// Each image the 917 model installed, as the file its slot's part has in a package.
// Empty when written, else why not.
std::string save_917_images(const std::string& folder) {
  // Slots with nothing installed are skipped, so the folder may get both files, one, or neither.
  for (const auto& [slot, name] : {std::pair{SimSi917Slot::Radio, "radio.rps"}, std::pair{SimSi917Slot::M4, "m4.rps"}}) {
    if (!sim_si917_installed(slot)) continue;
    const std::string& image = sim_si917_image(slot);
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // A failed open also leaves the stream failed, so it is reported here like a failed write; the
    // first failing image stops the rest.
    if (!out.flush()) return std::strerror(errno);
  }
  return {};
}

// The terminal's size: from the terminal itself, else from LINES and COLUMNS; 0 unknown.
void terminal_size(std::FILE* stream, int& rows, int& columns) {
  struct winsize size {};
  // TIOCGWINSZ fails when the stream is not a terminal, such as a pipe or a file; a reported
  // height of 0 counts as unknown too and falls through to the variables.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
    return;
  }
  const char* lines = std::getenv("LINES");
  const char* cols = std::getenv("COLUMNS");
  // Without the variables, or with text atoi cannot read, the size stays 0, which means unknown.
  rows = lines != nullptr ? std::atoi(lines) : 0;
  columns = cols != nullptr ? std::atoi(cols) : 0;
}

// The run's outcome for scripts: halted, update installed (the device reset), update
// failed (the updater's error line on the log port), or none of these.
int exit_status(SimOutcome outcome, const SimResult& result, bool power_cut) {
  // The first match wins, so the order sets precedence: a model violation outranks a power cut,
  // which outranks a halt, a reset and a failed update; a device that reset exits 3 even if a
  // failure line was printed earlier.
  if (!result.violations.empty()) return 6;
  if (power_cut) return 5;
  if (outcome == SimOutcome::Halted) return 2;
  if (outcome == SimOutcome::Reset) return 3;
  // Searches the whole log of the run for the updater's failure text.
  if (result.console.find(UPDATER_LOG_FAILED_TEXT) != std::string::npos) return 4;
  return 0;
}

// Whether the update has ended in failure long enough ago that its error screen has been
// drawn: a run until the update ends stops there (an installed update ends the run itself,
// at the device's reset). The log is searched only where it grew.
class UpdateEndWatch {
 public:
  // How long the run goes on after the failure line, so that the error screen is drawn before the
  // run stops.
  static constexpr uint64_t kAfterFailureNs = 5 * kSimSecond;
  // The stop condition given to sim_harness_run_until(): true once the failure line is at least
  // kAfterFailureNs old; until the line is found it only searches, afterwards it only compares
  // times.
  bool operator()() {
    // Asked at every step of the board: nothing to search while the log has not grown.
    if (failed_at_ns_ == kSimTimeNever && sim_console_text().size() != searched_) {
      const std::string& log = sim_console_text();
      // Each new search starts this many characters before where the last one ended, so a failure
      // line that arrived split across two writes is still found; with a 20-character text, 100
      // characters searched and a log now 130 long, the search covers 80 to 130.
      const size_t overlap = sizeof UPDATER_LOG_FAILED_TEXT - 1;
      const size_t from = searched_ > overlap ? searched_ - overlap : 0;
      // The failure time is the virtual time at which a check first finds the line; once set, the
      // log is not searched again.
      if (log.find(UPDATER_LOG_FAILED_TEXT, from) != std::string::npos) failed_at_ns_ = sim_time_now_ns();
      searched_ = log.size();
    }
    return failed_at_ns_ != kSimTimeNever && sim_time_now_ns() >= failed_at_ns_ + kAfterFailureNs;
  }

 private:
  // Length of the log already searched.
  size_t searched_ = 0;
  // kSimTimeNever until the failure line has been found.
  uint64_t failed_at_ns_ = kSimTimeNever;
};

// The update's stage changes as the log port shows them ("[UpdWorker] Stage N, ..."),
// at the time each such line ended.
struct StageWatch {
  // Gathers the log port's bytes into lines across writes and reports each stage number it finds
  // in them.
  kestrum::tools::StageLines lines;
  // Stage number and the virtual time of the write that completed its line, in the order seen;
  // read by write_record() and print_summary().
  std::vector<std::pair<int, uint64_t>> stages;
  void take(const char* data, size_t size) {
    lines.take(data, size, [this](int stage) { stages.emplace_back(stage, sim_time_now_ns()); });
  }
};

// The MD5 as hex text, as the record gives it for the flash and for each 917 image.
std::string md5_of(const void* data, size_t size) {
  kestrum::pack::Md5 md5;
  md5.update(data, size);
  return kestrum::pack::md5_hex(md5.digest());
}

// An operation still under way when the run stopped, such as one cut by a power loss, has
// kSimTimeNever as its end and is written "-".
std::string end_text(uint64_t end) { return end == kSimTimeNever ? "-" : std::to_string(end); }

// The run's record (see --help); empty when written, else why not.
std::string write_record(const std::string& path, const StageWatch& watch, const char* outcome) {
  std::string out;
  char line[256];
  for (const SimFlashOp& op : sim_flash_operations()) {
    const char* kind = op.kind == SimFlashOpKind::Erase         ? "flash-erase"
                       : op.kind == SimFlashOpKind::OptionBytes ? "flash-options"
                                                                : "flash-program";
    // An erase is recorded with the page size as its length, a program with its number of bytes:
    // "op flash-program 1200 1350 0x00001000+32" is 32 bytes programmed at 0x00001000 from 1200 ns
    // to 1350 ns.
    std::snprintf(line, sizeof line, "op %s %llu %s 0x%08x+%zu\n", kind,
                  static_cast<unsigned long long>(op.start_ns), end_text(op.end_ns).c_str(),
                  static_cast<unsigned>(op.address),
                  op.kind == SimFlashOpKind::Erase ? size_t{kSimFlashPageSize} : op.data.size());
    out += line;
  }
  for (const SimSdWriteOp& op : sim_sdmmc_write_operations()) {
    std::snprintf(line, sizeof line, "op card-write %llu %s block %u+%u\n",
                  static_cast<unsigned long long>(op.start_ns), end_text(op.end_ns).c_str(),
                  static_cast<unsigned>(op.first_block), static_cast<unsigned>(op.blocks));
    out += line;
  }
  for (const SimSi917Install& op : sim_si917_installs()) {
    std::snprintf(line, sizeof line, "op 917-install %llu %s %s%s\n", static_cast<unsigned long long>(op.start_ns),
                  end_text(op.end_ns).c_str(), op.slot == SimSi917Slot::Radio ? "radio" : "m4",
                  op.installed || op.end_ns == kSimTimeNever ? "" : " failed");
    out += line;
  }
  for (const auto& [stage, at] : watch.stages) {
    std::snprintf(line, sizeof line, "stage %d %llu\n", stage, static_cast<unsigned long long>(at));
    out += line;
  }
  // The outcome line carries the virtual time at which the run stopped, after any power cut.
  out += std::string("outcome ") + outcome + " " + std::to_string(sim_time_now_ns()) + "\n";
  out += "flash " + md5_of(sim_flash_data(), sim_flash_size()) + "\n";
  for (SimSi917Slot slot : {SimSi917Slot::Radio, SimSi917Slot::M4}) {
    const std::string& image = sim_si917_installed_image(slot);
    // A slot with no image prints "none" instead of the digest of empty data.
    out += std::string("917-") + (slot == SimSi917Slot::Radio ? "radio " : "m4 ") +
           (image.empty() ? "none" : md5_of(image.data(), image.size())) + "\n";
  }
  // Cleared so that strerror reports fopen's own error.
  errno = 0;
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return std::strerror(errno);
  // Both the write and the close must succeed, since the close flushes what the stream still
  // buffers.
  const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed ? std::string() : std::string("write failed");
}

// Hands what the run produced to run_summary, which formats it; the text follows the log after a
// blank line.
void print_summary(const Options& options, const SimResult& result, const StageWatch& watch, double real_seconds,
                   int status, const kestrum::tools::PanelScreens& screens) {
  kestrum::tools::RunFacts facts;
  facts.exit_status = status;
  facts.end_ns = result.time_ns;
  facts.real_seconds = real_seconds;
  facts.stages = watch.stages;
  facts.console = result.console;
  // Lets run_summary fill in the kernel heap figures from the state the run left.
  kestrum::tools::run_summary_take_heap(facts);
  facts.screens = options.screens;
  // The pictures PanelScreens wrote, for the summary's line on where they are.
  facts.pictures = screens.written();
  std::printf("\n%s", kestrum::tools::run_summary_text(facts).c_str());
  std::fflush(stdout);
}

}  // namespace

// The steps come in a fixed order: parse, open the card and the state, attach listeners and
// models, boot, run, cut the power if due, then collect the result and write every output, the
// board state last.
int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  // The handler's text is added when a write into an image fails; with no card image there is
  // nothing to add.
  kestrum::tools::image_write_failure_handler_install("kestrum-sim", [&options] {
    return options.card.empty() ? std::string()
                                : "the card image " + quoted(options.card) +
                                      " may be damaged: check it with fsck.exfat, or make it again";
  });
  std::unique_ptr<kestrum::tools::CardImage> card_image;
  try {
    if (!options.card.empty()) {
      // Opened before the board boots, so a card image that cannot be used ends the program before
      // the run; problems come as exceptions, caught below.
      card_image = std::make_unique<kestrum::tools::CardImage>(options.card, kestrum::tools::ImageUse::Write);
      struct stat info {};
      card_image->check_room(::stat(options.card.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0, 0);
      SimSdCardConfig card;
      card.image = options.card;
      sim_sdmmc_insert_card(card);
    }
    // A state file that does not exist yet is no error: the board powers on fresh and save_state()
    // makes the file at the end; one that exists but will not load ends the program.
    if (!options.state.empty() && ::access(options.state.c_str(), F_OK) == 0 && !sim_board_state_load(options.state)) {
      fail("cannot read the board state " + quoted(options.state));
    }
  } catch (const std::exception& error) {
    fail(error.what());
  }
  // Static, like stages and live, so that the listener lambdas, which capture nothing, can reach
  // them.
  static kestrum::tools::LogView log(stdout, kestrum::tools::log_colour_wanted(stdout));
  static StageWatch stages;
  // Every write of the image to its log port goes to the terminal and to the stage watch as it
  // happens.
  sim_console_set_listener([](const char* data, size_t size) {
    log.write({data, size});
    stages.take(data, size);
  });
  if (options.hw_target >= 0) sim_board_set_hw_target(options.hw_target);
  kestrum::tools::sim_power_apply(options.power);
  // USART2 gets either the 917 model or the pseudo-terminal, never both, which is why parse()
  // refuses --917-images with --uart2.
  if (options.uart2.empty()) {
    sim_si917_attach(options.chip);
  } else {
    const std::string why = sim_uart_pty_open(1, options.uart2);
    if (!why.empty()) fail("--uart2: " + why);
    // Printed to stderr, apart from the image's log on stdout.
    std::fprintf(stderr, "kestrum-sim: USART2 is on %s (%s)\n", options.uart2.c_str(), sim_uart_pty_name().c_str());
  }
  sim_led_panel_attach();
  sim_ssd1320_attach();
  kestrum::tools::PanelScreens screens;
  if (!options.screens.empty()) {
    const std::string why = screens.start(options.screens);
    // A folder that cannot be written ends the program before the board boots, not after a long
    // run.
    if (!why.empty()) fail("--screens: cannot write pictures into " + quoted(options.screens) + ": " + why);
  }
  kestrum::tools::PanelMovie movie;
  if (!options.movie.empty()) movie.start();
  static kestrum::tools::PanelLive live;
  if (options.live) {
    int rows = 0;
    int columns = 0;
    terminal_size(stdout, rows, columns);
    const std::string why = live.start(stdout, rows, columns, [] { return !log.in_sequence(); });
    if (!why.empty()) fail("--live: " + why);
    // Replaces the listener set above with one that also lets the live panels catch up after each
    // write of the log.
    sim_console_set_listener([](const char* data, size_t size) {
      log.write({data, size});
      stages.take(data, size);
      live.catch_up();
    });
  }
  sim_harness_trace_enable(options.trace);
  const auto real_start = std::chrono::steady_clock::now();
  // The listeners and models are in place before this, so the log view and the stage watch see the
  // image's output from its first byte.
  sim_harness_boot([] { kestrum_image_main(); });
  std::unique_ptr<SimPdSource> usb_source;
  if (options.usb_pd) {
    usb_source = std::make_unique<SimPdSource>(options.pd_source);
    // Held in usb_source until main returns, so the source lives through the whole run.
    usb_source->follow_usb_input();
  }
  if (!options.vcd.empty() && !sim_vcd_open(options.vcd, options.signals)) {
    fail("cannot write the signal trace " + quoted(options.vcd) + ": " + std::strerror(errno));
  }
  // A cut that comes first ends the run there, and the board loses its power.
  const uint64_t run_ns = std::min(options.run_ns, options.power_cut_ns);
  // Used only with --until-update-ends; it keeps its search position and failure time across the
  // harness's calls.
  UpdateEndWatch update_end;
  // One run function per end condition, each also stopping at run_ns: with --until-idle
  // --power-cut-at 1.5 the run stops when idle or at 1.5 s, whichever comes first.
  const SimOutcome outcome = options.until_update_ends ? sim_harness_run_until(update_end, run_ns)
                             : options.until_idle     ? sim_harness_run_until_idle(run_ns)
                                                      : sim_harness_run_for(run_ns);
  // A cut happened only if the run stopped on time and exactly at the cut time: with --seconds 2
  // --power-cut-at 3 the run stops at 2 s with no cut and status 0, and a halt or reset before the
  // cut time means no cut either.
  const bool power_cut = (outcome == SimOutcome::Running || outcome == SimOutcome::Deadline) && options.power_cut_ns != kSimTimeNever &&
                         sim_time_now_ns() == options.power_cut_ns;
  // Applied after the run stopped and before the state is saved at the end, so a following
  // power-on with --state starts from what the cut left.
  if (power_cut) sim_board_power_cut();
  const SimResult result = sim_harness_result();
  // The real time covers boot and run only, not the writing of outputs below.
  const std::chrono::duration<double> real_time = std::chrono::steady_clock::now() - real_start;
  live.stop();
  sim_uart_pty_close();
  // Written before the 917 model is detached below.
  if (!options.chip_images.empty()) {
    const std::string why = save_917_images(options.chip_images);
    if (!why.empty()) fail("cannot write the 917's images into " + quoted(options.chip_images) + ": " + why);
  }
  sim_si917_detach();
  sim_ssd1320_detach();
  if (!options.vcd.empty() && !sim_vcd_close()) fail("cannot write the signal trace " + quoted(options.vcd));
  if (options.trace) std::fputs(result.trace.c_str(), stdout);
  if (!screens.error().empty()) fail("--screens: cannot write " + screens.error());
  if (!options.movie.empty()) {
    std::string why;
    if (!movie.write(options.movie, options.movie_speedup, &why)) fail("--movie: cannot write " + quoted(options.movie) + ": " + why);
  }
  // stdout is flushed first, so on a shared terminal the end line on stderr comes after the whole
  // log.
  std::fflush(stdout);
  std::fprintf(stderr, "\nkestrum-sim: %s after %.3f s of virtual time%s%s\n",
               power_cut ? "power cut" : sim_outcome_name(outcome), static_cast<double>(result.time_ns) / kSimSecond,
               outcome == SimOutcome::Halted ? ": " : "", outcome == SimOutcome::Halted ? result.message.c_str() : "");
  // Each refusal of a model is listed; any one of them makes the exit status 6.
  for (const SimViolation& violation : result.violations) {
    std::fprintf(stderr, "kestrum-sim: model violation: %s\n", sim_violation_line(violation).c_str());
  }
  // The exit status is worked out here as well, so the summary shows the one the program returns.
  if (options.summary) print_summary(options, result, stages, real_time.count(), exit_status(outcome, result, power_cut), screens);
  if (!options.record.empty()) {
    const std::string why = write_record(options.record, stages, power_cut ? "power-cut" : sim_outcome_name(outcome));
    if (!why.empty()) fail("cannot write the record " + quoted(options.record) + ": " + why);
  }
  // Saved last, from the board as the run and any power cut left it; a failure here still exits
  // with 1.
  if (!options.state.empty()) {
    const std::string why = save_state(options.state);
    if (!why.empty()) fail("cannot write the board state " + quoted(options.state) + ": " + why);
  }
  return exit_status(outcome, result, power_cut);
}
