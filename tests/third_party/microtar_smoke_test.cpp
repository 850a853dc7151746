// microtar walks an archive that GNU tar made.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/third_party/tool_runner.h"

extern "C" {
#include "microtar.h"
}

namespace {

TEST(MicrotarSmoke, ReadsEntriesOfAGnuTarArchive) {
  kestrum::test::ScratchDir dir("microtar");
  // The nested folders give the archive two directory entries, tree and tree/fonts.
  std::filesystem::create_directories(dir / "tree/fonts");
  const std::map<std::string, std::string> files = {
      {"tree/fonts/small.bin", std::string(1500, 'f')},
      {"tree/readme.txt", "resources\n"},
  };
  // The 1500-byte file spans more than one 512-byte tar block, so reading its data crosses block
  // boundaries.
  for (const auto& [name, data] : files) kestrum::test::write_file(dir / name, data);
  const auto archive = (dir / "resources.tar").string();
  // -C makes the stored names begin with "tree/", matching the keys of `files`.
  const auto tar = kestrum::test::run_tool(
      {"tar", "--format=ustar", "-C", dir.path().string(), "-cf", archive, "tree"});
  ASSERT_EQ(tar.exit_code, 0) << tar.output;

  mtar_t reader;
  ASSERT_EQ(mtar_open(&reader, archive.c_str(), "r"), MTAR_ESUCCESS);
  std::map<std::string, std::string> seen;
  int directories = 0;
  mtar_header_t header;
  // The header read fails at the end of the archive, which ends the loop. mtar_next moves past the
  // entry's data to the next header.
  while (mtar_read_header(&reader, &header) == MTAR_ESUCCESS) {
    if (header.type == MTAR_TDIR) {
      ++directories;
    } else {
      std::string data(header.size, '\0');
      ASSERT_EQ(mtar_read_data(&reader, data.data(), header.size), MTAR_ESUCCESS);
      seen[header.name] = data;
    }
    mtar_next(&reader);
  }
  mtar_close(&reader);
  EXPECT_EQ(seen, files);
  // The two directories are tree and tree/fonts.
  EXPECT_EQ(directories, 2);
}

}  // namespace
