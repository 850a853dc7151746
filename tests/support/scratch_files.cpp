#include "tests/support/scratch_files.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace kestrum::test {

ScratchDir::ScratchDir(const std::string& name)
    : path_(std::filesystem::current_path() / ("scratch-" + name + "-" + std::to_string(getpid()))) {
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

// Gives tests a per-process scratch folder under the working directory, created empty and removed
// on destruction, plus whole-file binary read and write helpers.
ScratchDir::~ScratchDir() {
  std::error_code ignored;  // a test may have left a folder it cannot enter
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened yields an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  return data.str();
}

void write_file(const std::filesystem::path& path, const std::string& data) {
  // The default open mode truncates any existing content.
  std::ofstream out(path, std::ios::binary);
  out << data;
}

}  // namespace kestrum::test
