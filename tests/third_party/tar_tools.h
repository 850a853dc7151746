// The tar writers people build resource archives with, each in the formats it offers:
// GNU tar, bsdtar (libarchive) and Python's tarfile. Tests build the same folder with
// each and check that the device installs every one of them completely.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kestrum::test {

struct TarWriter {
  const char* name;  // as a test name: letters, digits and '_'
  // The longest path the format holds: v7 keeps 99 bytes, ustar 255 split at a '/'
  // (at most 155 before it, 100 after), the others any length.
  size_t path_limit;
  std::vector<std::string> argv;  // before the archive's path, the folder and the entry
  // How names beyond ASCII travel: a pax path is UTF-8; the other formats carry the file
  // name's bytes as they are, so names meant for the card are its code page's bytes.
  bool utf8_names;
};

constexpr size_t kTarPathUnlimited = 0;

// The script that packs with Python's tarfile: argv[1] the format's name, then the
// archive, the folder and the entry to add; a PAX archive gets a global header too.
inline const char* kPythonTarfile =
    "import sys, tarfile\n"
    "fmt = getattr(tarfile, sys.argv[1] + '_FORMAT')\n"
    "extra = {'comment': 'resources'} if sys.argv[1] == 'PAX' else {}\n"
    "with tarfile.open(sys.argv[2], 'w', format=fmt, pax_headers=extra) as t:\n"
    "    t.add(sys.argv[3] + '/' + sys.argv[4], sys.argv[4])\n";

inline std::vector<TarWriter> tar_writers() {
  const std::vector<std::string> gnu = {"tar", "--sort=name", "--owner=0", "--group=0"};
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // bsdtar writes a name as UTF-8 only in a UTF-8 locale; in the C locale it marks the
  // name's bytes as binary (hdrcharset=BINARY), to be taken as they are.
  const std::vector<std::string> bsdtar = {"env", "LC_ALL=C.UTF-8", "bsdtar"};
  return {
      {"gnu_v7", 99, with(gnu, {"--format=v7"}), false},
      {"gnu_ustar", 255, with(gnu, {"--format=ustar"}), false},
      {"gnu_gnu", kTarPathUnlimited, with(gnu, {"--format=gnu"}), false},
      {"gnu_posix", kTarPathUnlimited, with(gnu, {"--format=posix"}), true},
      // A global header, which only says something about the archive.
      {"gnu_posix_global", kTarPathUnlimited, with(gnu, {"--format=posix", "--pax-option=comment=resources"}), true},
      {"bsdtar", kTarPathUnlimited, bsdtar, true},
      {"bsdtar_pax", kTarPathUnlimited, with(bsdtar, {"--format=pax"}), true},
      {"python_pax", kTarPathUnlimited, {"python3", "-c", kPythonTarfile, "PAX"}, true},
      {"python_gnu", kTarPathUnlimited, {"python3", "-c", kPythonTarfile, "GNU"}, false},
      {"python_ustar", 255, {"python3", "-c", kPythonTarfile, "USTAR"}, false},
  };
}

// The command that packs `entry` of `folder` into `archive` with `writer`.
inline std::vector<std::string> tar_command(const TarWriter& writer, const std::string& archive,
                                            const std::string& folder, const std::string& entry) {
  std::vector<std::string> argv = writer.argv;
  if (argv[0] == "python3") {
    argv.insert(argv.end(), {archive, folder, entry});
  } else {
    argv.insert(argv.end(), {"-C", folder, "-cf", archive, entry});
  }
  return argv;
}

// Paths of the resource tree that test long names, as far as `limit` allows: one over
// 100 bytes split at a '/' for ustar, and for the unlimited formats a deep one whose last
// component is nearly as long as the card takes (255).
inline std::vector<std::string> long_tar_paths(const std::string& top, size_t limit) {
  std::vector<std::string> paths = {top + "/" + std::string(60, 'd') + "/" + std::string(30, 'f')};
  if (limit == kTarPathUnlimited || limit >= 255) {
    paths.push_back(top + "/" + std::string(90, 'p') + "/" + std::string(90, 'q') + ".bin");
  }
  if (limit == kTarPathUnlimited) {
    paths.push_back(top + "/" + std::string(200, 'l') + "/" + std::string(120, 'm') + "/" + std::string(250, 'n') +
                    ".txt");
  }
  return paths;
}

}  // namespace kestrum::test
