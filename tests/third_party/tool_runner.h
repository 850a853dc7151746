// Runs the real tools (fsck.exfat, tar, heatshrink) that the smoke tests compare against.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrum::test {

struct ToolResult {
  int exit_code;
  std::string output;  // standard output and standard error together
};

// Runs `argv` without a shell; the arguments are passed as they are.
ToolResult run_tool(const std::vector<std::string>& argv);

// A fresh directory under the test's working directory, removed on destruction.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& name);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& data);

}  // namespace kestrum::test
