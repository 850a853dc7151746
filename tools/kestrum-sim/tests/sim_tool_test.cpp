// kestrum-sim as people use it: arguments, the board state it keeps, and its log on a
// terminal or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "tools/common/tool_process.h"

namespace {

using kestrum::test::run_tool;
using kestrum::test::ScratchDir;
using kestrum::test::ToolRun;
using kestrum::test::ToolRunOptions;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Without a card the updater finds no package: its error is shown.
constexpr int kUpdateFailed = 4;

ToolRun sim(std::vector<std::string> args, const ToolRunOptions& options = {}) {
  args.insert(args.begin(), KESTRUM_SIM);
  return run_tool(args, options);
}

TEST(SimTool, ArgumentsAreCheckedAndHelpIsThere) {
  ScratchDir scratch("sim-tool");
  std::filesystem::create_directories(scratch.file("folder"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // on standard output for status 0, on standard error otherwise
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: kestrum-sim [--card IMAGE]"},
      {{"-h"}, 0, "  --state FILE"},
      {{"--state", scratch.file("folder"), "--seconds", "1"}, 1,
       "kestrum-sim: the board state '" + scratch.file("folder") + "' is a folder; give a file\n"},
      {{"--seconds", "1", "--state", scratch.file("missing/state.bin")}, 1,
       "kestrum-sim: cannot keep the board state in '" + scratch.file("missing/state.bin") + "': no folder '" +
           scratch.file("missing") + "'\n"},
      {{"--card"}, 1, "kestrum-sim: --card needs IMAGE\nusage: kestrum-sim"},
      {{"--card", scratch.file("none.img"), "--seconds", "1"}, 1,
       "kestrum-sim: card image '" + scratch.file("none.img") + "': No such file or directory\n"},
      {{"--card", scratch.file("folder"), "--seconds", "1"}, 1, "Is a directory"},
      {{"--seconds", "2s"}, 1, "--seconds takes a positive number"},
      {{"--seconds", "1", "--frob"}, 1, "unknown argument '--frob'"},
      {{"--until-idle", "--until-update-ends"}, 1, "exclude each other"},
      {{}, 1, "say how long: --seconds N, --until-idle, --until-update-ends or --power-cut-at TIME"},
      {{"--power-cut-at", "1.5x"}, 1, "--power-cut-at takes a time after power-on"},
      {{"--power-cut-at", "0"}, 1, "--power-cut-at takes a time after power-on"},
      {{"--power-cut-at", "1.0000000001"}, 1, "--power-cut-at takes a time after power-on"},
      {{"--seconds", "1", "--record"}, 1, "kestrum-sim: --record needs FILE"},
      {{"--uart2"}, 1, "kestrum-sim: --uart2 needs PATH\nusage: kestrum-sim"},
      {{"--uart2", scratch.file("plain"), "--seconds", "1"}, 1,
       "kestrum-sim: --uart2: " + scratch.file("plain") + " exists and is not a link: give another name\n"},
      {{"--917", "frob", "--seconds", "1"}, 1, "unknown 917 behaviour 'frob'"},
      {{"--917", "nak=x", "--seconds", "1"}, 1, "--917 nak=N takes a number"},
      {{"--help"}, 0, "split-prompts, slow-output"},
      {{"--917", "chatter=1", "--seconds", "1"}, 1, "unknown 917 behaviour 'chatter=1'"},
      {{"--usb-pd", "caps=5V3A,9V", "--seconds", "1"}, 1, "--usb-pd caps: '9V' is not a capability"},
      {{"--usb-pd", "caps=5V3A,5V3A,5V3A,5V3A,5V3A,5V3A,5V3A,5V3A", "--seconds", "1"}, 1, "at most 7 capabilities"},
      {{"--usb-pd", "current=2", "--seconds", "1"}, 1, "--usb-pd current= takes default, 1.5 or 3"},
      {{"--usb-pd", "sideways", "--seconds", "1"}, 1, "unknown USB-PD setting 'sideways'"},
      {{"--seconds", "1", "--signals", "usart6_tx"}, 1, "--signals needs --vcd FILE"},
      {{"--seconds", "1", "--vcd", scratch.file("t.vcd"), "--signals", "usart7_tx"}, 1, "no signal is called 'usart7_tx'"},
      {{"--seconds", "1", "--vcd", scratch.file("missing/t.vcd")}, 1, "cannot write the signal trace"},
      {{"--help"}, 0, "  --battery PERCENT"},
      {{"--battery", "101", "--seconds", "1"}, 1, "--battery takes a charge level from 0 to 100, or none"},
      {{"--usb-plug", "-1", "--seconds", "1"}, 1, "--usb-plug takes a number of seconds"},
      {{"--charger", "frob", "--seconds", "1"}, 1, "unknown charger fault 'frob' (absent, bus-hang or fail-every=N)"},
      {{"--charger", "fail-every=0", "--seconds", "1"}, 1, "unknown charger fault 'fail-every=0'"},
      {{"--charger", "bus-hang@soon", "--seconds", "1"}, 1, "--charger bus-hang@ takes a number of seconds"},
  };
  kestrum::test::write_file(scratch / "plain", "keep me");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    const ToolRun run = sim(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(has(c.status == 0 ? run.out : run.err, c.said)) << run.out << run.err;
  }
}

// A charger that hangs the bus mid-run is only logged: the device goes on (no card, so
// its update fails as it would anyway).
TEST(SimTool, AChargerThatHangsTheBusLaterIsLoggedNotFatal) {
  const ToolRun run = sim({"--charger", "bus-hang@1.5", "--seconds", "6"});
  EXPECT_EQ(run.status, kUpdateFailed) << run.err;
  EXPECT_TRUE(has(run.out + run.err, "Charger read failed, keeping the last values")) << run.out << run.err;
  EXPECT_TRUE(has(run.out + run.err, "Charger is absent")) << run.out << run.err;
}

// USART2 on a pseudo-terminal: the link is there while the board runs, in step with the
// wall clock, and gone afterwards.
TEST(SimTool, Usart2OnAPseudoTerminal) {
  ScratchDir scratch("sim-tool");
  const std::string link = scratch.file("usart2");
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = sim({"--uart2", link, "--seconds", "1"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, kUpdateFailed) << run.err;  // no card: the update fails early
  EXPECT_TRUE(has(run.err, "kestrum-sim: USART2 is on " + link + " (/dev/pts/")) << run.err;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimTool, BoardStateIsKeptAcrossRuns) {
  ScratchDir scratch("sim-tool");
  const std::string state = scratch.file("state.bin");
  for (int run = 0; run < 2; ++run) {
    const ToolRun done = sim({"--state", state, "--seconds", "2"});
    EXPECT_EQ(done.status, kUpdateFailed) << done.err;
    EXPECT_TRUE(has(done.err, "kestrum-sim: running after 2.000 s")) << done.err;
  }
  EXPECT_GT(std::filesystem::file_size(state), 0u);
  EXPECT_FALSE(std::filesystem::exists(state + ".new"));
}

// A power cut ends the run at its time with exit status 5; the record says what the run
// did, and the next power-on starts from the state the cut left.
TEST(SimTool, APowerCutEndsTheRunAndTheNextPowerOnGoesOn) {
  ScratchDir scratch("sim-tool");
  const std::string state = scratch.file("state.bin");
  const std::string record = scratch.file("record.txt");
  const ToolRun cut = sim({"--state", state, "--power-cut-at", "150ms", "--record", record});
  EXPECT_EQ(cut.status, 5) << cut.err;
  EXPECT_TRUE(has(cut.err, "kestrum-sim: power cut after 0.150 s of virtual time")) << cut.err;
  const std::string text = kestrum::test::read_file(record);
  EXPECT_TRUE(has(text, "outcome power-cut 150000000\nflash ")) << text;
  EXPECT_TRUE(has(text, "\n917-radio none\n917-m4 none\n")) << text;
  EXPECT_TRUE(std::filesystem::exists(state));
  // Without a card the update fails again on the next power-on.
  const ToolRun next = sim({"--state", state, "--seconds", "1"});
  EXPECT_EQ(next.status, kUpdateFailed) << next.err;
  // A cut after the run's end changes nothing: the run ends first (before the update has
  // looked for a card).
  const ToolRun late = sim({"--seconds", "0.1", "--power-cut-at", "1"});
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_TRUE(has(late.err, "kestrum-sim: running after 0.100 s")) << late.err;
}

TEST(SimTool, TheLogIsColouredOnlyOnATerminal) {
  const ToolRun plain = sim({"--seconds", "1"});
  EXPECT_EQ(plain.status, kUpdateFailed);
  EXPECT_TRUE(has(plain.out, "[I][Kestrum] Boot mode 0")) << plain.out;
  EXPECT_FALSE(has(plain.out, "\x1b")) << plain.out;
  ToolRunOptions terminal;
  terminal.terminal = true;
  const ToolRun coloured = sim({"--seconds", "1"}, terminal);
  EXPECT_TRUE(has(coloured.err, "\x1b[0;32m[I][Kestrum] \x1b[0mBoot mode 0")) << coloured.err;
}

// The panels above the log: laid out when the terminal has room for them, refused when
// it has not; the log still scrolls below them.
TEST(SimTool, LiveDrawsThePanelsAboveTheLog) {
  ::setenv("COLUMNS", "240", 1);
  ::setenv("LINES", "20", 1);
  const ToolRun cramped = sim({"--seconds", "1", "--live"});
  EXPECT_EQ(cramped.status, 1);
  EXPECT_TRUE(has(cramped.err, "kestrum-sim: --live: the panels need a terminal of at least")) << cramped.err;
  ::setenv("LINES", "100", 1);
  const ToolRun live = sim({"--seconds", "1", "--live"});
  ::unsetenv("LINES");
  ::unsetenv("COLUMNS");
  EXPECT_EQ(live.status, kUpdateFailed);
  EXPECT_TRUE(has(live.out, "\x1b[1mback\x1b[0m 160 x 80")) << live.out;
  EXPECT_TRUE(has(live.out, ";100r")) << live.out;  // the log's scrolling region, to the last line
  EXPECT_TRUE(has(live.out, "Boot mode 0")) << live.out;
  EXPECT_TRUE(has(live.out, "\x1b[r\x1b[100;1H\n")) << live.out;  // the whole terminal given back
}

TEST(SimTool, ScreensNeedsAFolderItCanWrite) {
  ScratchDir scratch("sim_screens");
  std::ofstream(scratch.file("plain")) << "x";
  const ToolRun refused = sim({"--seconds", "1", "--screens", scratch.file("plain")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kestrum-sim: --screens: cannot write pictures into '" + scratch.file("plain") +
                             "': not a folder\n");
  const ToolRun made = sim({"--seconds", "1", "--screens", scratch.file("new")});
  EXPECT_EQ(made.status, kUpdateFailed) << made.err;
  EXPECT_TRUE(std::filesystem::is_directory(scratch.file("new")));
}

// A package of only a manifest (no firmware, 917 images or resources) installs at once:
// the device resets. The same package built for another board is refused, with its error.
TEST(SimTool, TheUpdatesOutcomeIsTheExitStatus) {
  ScratchDir scratch("sim-tool-update");
  const std::string card = scratch.file("card.img");
  ASSERT_EQ(run_tool({KESTRUM_CARD, "make", card, "--size", "300"}).status, 0);
  const std::string stage = "stage file";
  const std::string crc = std::to_string(crc32_calc_buffer(0, stage.data(), stage.size()));
  std::filesystem::create_directories(scratch / "pkg");
  std::ofstream(scratch / "pkg" / "stage.bin") << stage;
  std::ofstream(scratch / "pointer") << "/ext/pkg/update.json";
  ASSERT_EQ(run_tool({KESTRUM_CARD, "put", card, scratch.file("pointer"), "/ext/.sys_update.txt"}).status, 0);
  struct Case {
    int target;
    int status;
    std::string said;
  };
  for (const Case& c : {Case{7, 3, "[UpdaterSvc] Restarting...: 100%"},
                        Case{8, 4, "[UpdaterSvc] Update failed: HW Target mismatch #[1-41], at 1%"}}) {
    std::ofstream(scratch / "pkg" / "update.json", std::ios::trunc)
        << "{\"version\": 1, \"target\": " << c.target << ", \"updater_stage\": \"stage.bin\", "
        << "\"updater_stage_crc32\": " << crc << "}";
    ASSERT_EQ(run_tool({KESTRUM_CARD, "put", card, scratch.file("pkg"), "/ext/pkg"}).status, 0);
    const ToolRun run = sim({"--card", card, "--until-update-ends"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(has(run.out, c.said)) << run.out;
  }
}

}  // namespace

// The log port's line in the signal trace, decoded by sigrok's UART decoder, is the log
// the tool printed.
TEST(SimTool, TheSignalTraceOfTheLogPortDecodesAsTheLog) {
  ScratchDir scratch("sim-tool");
  const std::string vcd = scratch.file("boot.vcd");
  const ToolRun done = sim({"--seconds", "1", "--vcd", vcd, "--signals", "usart6_tx"});
  ASSERT_TRUE(has(done.err, "kestrum-sim: running after 1.000 s")) << done.err;
  const ToolRun decoded = run_tool({"/usr/bin/sigrok-cli", "-i", vcd, "-I", "vcd:compress=100000", "-P",
                                    "uart:rx=usart6_tx:baudrate=230400", "-A", "uart=rx-data"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  std::string text;
  for (size_t at = decoded.out.find(": "); at != std::string::npos; at = decoded.out.find(": ", at + 1)) {
    text.push_back(static_cast<char>(std::stoi(decoded.out.substr(at + 2, 2), nullptr, 16)));
  }
  EXPECT_TRUE(has(text, "[Kestrum] \033[0mStartup complete\r\n")) << text;
  // What the tool shows is the same text, less its colours.
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033') {
      i = text.find('m', i);
    } else {
      shown.push_back(text[i]);
    }
  }
  EXPECT_EQ(shown, done.out);
}
