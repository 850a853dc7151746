// Runs the real tools (fsck.exfat, tar, heatshrink) that the smoke tests compare against.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch_files.h"

namespace kestrum::test {

struct ToolResult {
  int exit_code;
  std::string output;  // standard output and standard error together
};

// Runs `argv` without a shell; the arguments are passed as they are.
ToolResult run_tool(const std::vector<std::string>& argv);

}  // namespace kestrum::test
