// kestrum-sim as people use it: arguments, the board state it keeps, and its log on a
// terminal or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tests/tool_process.h"

namespace {

using kestrum::test::run_tool;
using kestrum::test::ScratchDir;
using kestrum::test::ToolRun;
using kestrum::test::ToolRunOptions;

// True when part occurs anywhere in text.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Puts KESTRUM_SIM in front of args as the program to run.
ToolRun sim(std::vector<std::string> args, const ToolRunOptions& options = {}) {
  args.insert(args.begin(), KESTRUM_SIM);
  return run_tool(args, options);
}

// Table-driven: each case gives arguments, the expected exit status and text the tool must print.
// The cases cover help, state and card paths, bad values, unknown arguments, `--uart2` and
// `--917`.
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
      {{"--state", scratch.file("folder"), "--until-idle"}, 1,
       "kestrum-sim: the board state '" + scratch.file("folder") + "' is a folder; give a file\n"},
      {{"--until-idle", "--state", scratch.file("missing/state.bin")}, 1,
       "kestrum-sim: cannot keep the board state in '" + scratch.file("missing/state.bin") + "': no folder '" +
           scratch.file("missing") + "'\n"},
      {{"--card"}, 1, "kestrum-sim: --card needs IMAGE\nusage: kestrum-sim"},
      {{"--card", scratch.file("none.img"), "--until-idle"}, 1,
       "kestrum-sim: card image '" + scratch.file("none.img") + "': No such file or directory\n"},
      {{"--card", scratch.file("folder"), "--until-idle"}, 1, "Is a directory"},
      {{"--seconds", "2s"}, 1, "--seconds takes a positive number"},
      {{"--until-idle", "--frob"}, 1, "unknown argument '--frob'"},
      {{}, 1, "say how long: --seconds N or --until-idle"},
      {{"--uart2"}, 1, "kestrum-sim: --uart2 needs PATH\nusage: kestrum-sim"},
      {{"--uart2", scratch.file("plain"), "--seconds", "1"}, 1,
       "kestrum-sim: --uart2: " + scratch.file("plain") + " exists and is not a link: give another name\n"},
      {{"--917", "frob", "--until-idle"}, 1, "unknown 917 behaviour 'frob'"},
      {{"--917", "nak=x", "--until-idle"}, 1, "--917 nak=N takes a number"},
  };
  // Written before the loop runs the cases, so the `--uart2` case finds "plain" already there as
  // an ordinary file.
  kestrum::test::write_file(scratch / "plain", "keep me");
  for (const Case& c : cases) {
    // Labels failures with the first argument, or with nothing for the case that has no arguments.
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    const ToolRun run = sim(c.args);
    EXPECT_EQ(run.status, c.status);
    // Status 0 checks standard output, any other status checks standard error; both streams are
    // shown on failure.
    EXPECT_TRUE(has(c.status == 0 ? run.out : run.err, c.said)) << run.out << run.err;
  }
}

// USART2 on a pseudo-terminal: the link is there while the board runs, in step with the
// wall clock, and gone afterwards.
TEST(SimTool, Usart2OnAPseudoTerminal) {
  ScratchDir scratch("sim-tool");
  const std::string link = scratch.file("usart2");
  // Wall-clock time is measured around the whole run.
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = sim({"--uart2", link, "--seconds", "1"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.err, "kestrum-sim: USART2 is on " + link + " (/dev/pts/")) << run.err;
  // One second of virtual time must take at least one second of wall time.
  EXPECT_GE(took, std::chrono::seconds(1));
  // symlink_status counts a dangling link as existing too, so this checks that the link itself was
  // removed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// Two runs with one state file: the second starts from what the first saved.
TEST(SimTool, BoardStateIsKeptAcrossRuns) {
  ScratchDir scratch("sim-tool");
  const std::string state = scratch.file("state.bin");
  for (int run = 0; run < 2; ++run) {
    const ToolRun done = sim({"--state", state, "--until-idle"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(has(done.err, "kestrum-sim: idle after")) << done.err;
  }
  EXPECT_GT(std::filesystem::file_size(state), 0u);
  // No file named "state.bin.new" is left beside the state after the saves.
  EXPECT_FALSE(std::filesystem::exists(state + ".new"));
}

TEST(SimTool, TheLogIsColouredOnlyOnATerminal) {
  const ToolRun plain = sim({"--until-idle"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_TRUE(has(plain.out, "[I][Kestrum] Boot mode 0")) << plain.out;
  // Without a terminal, standard output holds no escape byte at all.
  EXPECT_FALSE(has(plain.out, "\x1b")) << plain.out;
  ToolRunOptions terminal;
  terminal.terminal = true;
  const ToolRun coloured = sim({"--until-idle"}, terminal);
  // On a terminal the log goes to standard error, with the level and tag in green and the colour
  // reset before the message.
  EXPECT_TRUE(has(coloured.err, "\x1b[0;32m[I][Kestrum] \x1b[0mBoot mode 0")) << coloured.err;
}

}  // namespace
