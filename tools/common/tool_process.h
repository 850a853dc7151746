// Runs a built tool as a person would, in a child process, and keeps what it printed;
// plus the small disk and the card checks the tool tests share.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_files.h"

namespace kestrum::test {

struct ToolRun {
  int status = -1;      // exit status; 128 + signal when a signal ended it
  std::string out;      // standard output
  std::string err;      // standard error
  long max_rss_kib = 0;  // the child's peak resident memory
};

struct ToolRunOptions {
  std::optional<rlim_t> file_size_limit;  // bytes (ulimit -f)
  bool terminal = false;                  // standard error (and output) on a pseudo-terminal
  std::optional<uid_t> user;              // run as this user (when run as root)
};

ToolRun run_tool(const std::vector<std::string>& argv, const ToolRunOptions& options = {});

// A small disk (a tmpfs of `kib` KiB) mounted on the folder `path` while the object
// lives. Mounting needs root: mounted() says whether it worked.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, size_t kib);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A copy that keeps the holes of a sparse card image.
void copy_image(const std::string& from, const std::string& to);
// fsck.exfat's verdict on partition `index` of a card image: empty when clean,
// else its output.
std::string fsck_problems(const std::string& image, int index = 1);

}  // namespace kestrum::test
