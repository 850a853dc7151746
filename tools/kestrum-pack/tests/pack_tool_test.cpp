// kestrum-pack as people use it: the built tool in a child process on the demo inputs
// (tools/kestrum-pack/demo-package --small), the package it builds read back by the real tools
// (GNU tar, md5sum, dfu-suffix, dfuse-pack, heatshrink), its check on the simulated
// board, the card it writes, and its messages for descriptions it must refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "tools/common/tool_process.h"

namespace {

namespace fs = std::filesystem;
using kestrum::test::read_file;
using kestrum::test::run_tool;
using kestrum::test::ScratchDir;
using kestrum::test::ToolRun;
using kestrum::test::write_file;

// True when part occurs anywhere in text.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class PackTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the demo inputs into in/ (description.json, stage.bin, firmware.bin, radio.rps,
    // m4.rps and the resources folder) before each test.
    const ToolRun made = run_tool({KESTRUM_SOURCE "/tools/kestrum-pack/demo-package", dir_.file("in"), "--small"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  // Runs the built tool with args, the tool's path put first.
  ToolRun pack(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRUM_PACK);
    return run_tool(args);
  }
  ToolRun shell(const std::string& command) { return run_tool({"/bin/sh", "-c", command}); }
  // The demo's description, on one line, with `from` replaced by `to`.
  std::string description(const std::string& from, const std::string& to) {
    // Written out rather than read from in/description.json so that from can be found and replaced
    // on one line. Only the first occurrence is replaced: "\"stage.bin\"" first occurs as the
    // value of "stage", so that is what a case changes.
    std::string text =
        R"({"target": 7, "name": "Demo update", "stage": "stage.bin", "firmware": [{"file": "firmware.bin", )"
        R"("address": "0x08000000"}], "radio": "radio.rps", "m4": "m4.rps", "resources": {"folder": "resources", )"
        R"("version": "0", "timestamp": 1700000000}})";
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    const std::string path = dir_.file("in/changed.json");
    write_file(path, text);
    return path;
  }
  ScratchDir dir_{"pack-tool"};
};

TEST_F(PackTool, BuildsAPackageThatTheRealToolsAndTheDeviceRead) {
  const ToolRun built = pack({"build", dir_.file("in/description.json"), dir_.file("pkg")});
  ASSERT_EQ(built.status, 0) << built.err;
  const std::string stage = read_file(dir_ / "in/stage.bin");
  const std::string manifest = read_file(dir_ / "pkg/manifest.json");
  // The manifest is expected to carry the stage's CRC-32 as crc32_calc_buffer computes it from 0,
  // and the plain archive name, since this description asks for no compression.
  for (const std::string& line :
       {std::string("\"version\": 1,"), std::string("\"target\": 7,"), std::string("\"updater_stage\": \"stage.bin\""),
        "\"updater_stage_crc32\": " + std::to_string(crc32_calc_buffer(0, stage.data(), stage.size())),
        std::string("\"updater_dfu\": \"firmware.dfu\""), std::string("\"updater_sil_radio_fw\": \"radio.rps\""),
        std::string("\"updater_sil_fw\": \"m4.rps\""), std::string("\"updater_resources\": \"resources.tar\"")}) {
    EXPECT_TRUE(has(manifest, line)) << line << "\n" << manifest;
  }
  EXPECT_TRUE(read_file(dir_ / "pkg/radio.rps") == read_file(dir_ / "in/radio.rps"));

  // The DfuSe file: dfu-suffix reads its suffix, dfuse-pack gives back the image.
  const ToolRun suffix = run_tool({"/usr/bin/dfu-suffix", "-c", dir_.file("pkg/firmware.dfu")});
  EXPECT_EQ(suffix.status, 0) << suffix.err;
  EXPECT_TRUE(has(suffix.out, "Vendor ID:\t0x0483")) << suffix.out;
  const ToolRun dumped = shell("cd " + dir_.file("pkg") + " && dfuse-pack -d firmware.dfu");
  EXPECT_EQ(dumped.status, 0) << dumped.err;
  EXPECT_TRUE(has(dumped.out, "address: 0x08000000")) << dumped.out;
  EXPECT_TRUE(read_file(dir_ / "pkg/firmware.dfu.target0.image0.bin") == read_file(dir_ / "in/firmware.bin"));
  // The dumped image is removed so the package folder holds only what the build wrote before it is
  // checked below.
  fs::remove(dir_ / "pkg/firmware.dfu.target0.image0.bin");

  // The archive: GNU tar lists the resource manifest first and unpacks the folder as it
  // was; every F line carries md5sum's digest and the file's size.
  const ToolRun listed = run_tool({"/usr/bin/tar", "-tf", dir_.file("pkg/resources.tar")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // "Manifest\n" is 9 characters, so this checks that the resource manifest is the archive's first
  // entry.
  EXPECT_EQ(listed.out.substr(0, 9), "Manifest\n");
  fs::create_directory(dir_ / "out");
  ASSERT_EQ(run_tool({"/usr/bin/tar", "-xf", dir_.file("pkg/resources.tar"), "-C", dir_.file("out")}).status, 0);
  // diff's own status: 0 only when nothing but the manifest differs (a diff that could not
  // run says nothing on standard output either).
  const ToolRun compared =
      run_tool({"/usr/bin/diff", "-r", "--exclude=Manifest", dir_.file("in/resources"), dir_.file("out")});
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "out/Manifest"));
  std::istringstream lines(read_file(dir_ / "out/Manifest"));
  std::string line;
  size_t files = 0;
  while (std::getline(lines, line)) {
    // F lines read "F:" + 32 hex digits + ":" + size + ":" + path. The digest is at index 2 to 33,
    // its colon at 34, and the size runs from 35 to the next colon; for "F:<digest>:5:a.txt" the
    // size is "5" and the path "a.txt".
    if (line.rfind("F:", 0) != 0) continue;
    ++files;
    const std::string digest = line.substr(2, 32);
    const size_t size_end = line.find(':', 35);
    const std::string path = line.substr(size_end + 1);
    EXPECT_EQ(shell("md5sum < " + dir_.file("out/" + path)).out.substr(0, 32), digest) << path;
    EXPECT_EQ(line.substr(35, size_end - 35), std::to_string(fs::file_size(dir_ / "out" / path))) << path;
  }
  // The demo built with --small has 30 resource files, matching the count the check reports below.
  EXPECT_EQ(files, 30U);

  const ToolRun checked = pack({"check", dir_.file("pkg")});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_TRUE(has(checked.out, "manifest: version 1, target 7")) << checked.out;
  // The counts come from the check's element walk over the one firmware image at 0x08000000.
  EXPECT_TRUE(has(checked.out, "firmware: CRC and headers OK, 1 target(s), 2 flash page(s)")) << checked.out;
  EXPECT_TRUE(has(checked.out, "manifest lists 30 file(s)")) << checked.out;
  EXPECT_TRUE(has(checked.out, "the device accepts this package")) << checked.out;
}

TEST_F(PackTool, WritesThePackageAndThePointerIntoACard) {
  const std::string image = dir_.file("card.img");
  ASSERT_EQ(run_tool({KESTRUM_CARD, "make", image, "--size", "300", "--tools"}).status, 0);
  const ToolRun built = pack({"build", dir_.file("in/description.json"), dir_.file("pkg"), "--card", image,
                              "--card-folder", "/ext/updates/demo"});
  ASSERT_EQ(built.status, 0) << built.err;
  ASSERT_EQ(run_tool({KESTRUM_CARD, "get", image, "/ext/.sys_update.txt", dir_.file("pointer")}).status, 0);
  // The pointer holds the manifest's card path exactly, with no trailing line end.
  EXPECT_EQ(read_file(dir_ / "pointer"), "/ext/updates/demo/manifest.json");
  const ToolRun checked = pack({"check", "--card", image});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  EXPECT_TRUE(has(checked.out, "pointer: /ext/updates/demo/manifest.json")) << checked.out;
  EXPECT_TRUE(has(checked.out, "the device accepts this package")) << checked.out;
  EXPECT_EQ(kestrum::test::fsck_problems(image), "");

  // A card folder whose manifest path the pointer file cannot hold is refused.
  const ToolRun long_folder = pack({"put", dir_.file("pkg"), image, "--card-folder", "/ext/" + std::string(240, 'x')});
  EXPECT_EQ(long_folder.status, 1);
  EXPECT_TRUE(has(long_folder.err, "longer than the pointer file may be (255 bytes)")) << long_folder.err;
}

TEST_F(PackTool, CheckSaysWhatTheDeviceWouldRefuse) {
  ASSERT_EQ(pack({"build", dir_.file("in/description.json"), dir_.file("pkg")}).status, 0);
  struct Case {
    const char* file;
    size_t offset;
    const char* message;
  };
  // One bit is flipped at each offset. The stage's CRC-32 is recorded in the manifest, so the
  // manifest load fails; the DfuSe file carries its own CRC, so check_dfu fails first.
  const Case cases[] = {{"stage.bin", 10, "manifest: the stage file's CRC-32 does not match"},
                        {"firmware.dfu", 400, "firmware: the DfuSe file's CRC is wrong"}};
  for (const Case& c : cases) {
    // A fresh copy for each case, so only that one byte differs from the good package.
    ASSERT_EQ(shell("rm -rf " + dir_.file("bad") + " && cp -r " + dir_.file("pkg") + " " + dir_.file("bad")).status, 0);
    std::string bytes = read_file(dir_ / "bad" / c.file);
    bytes[c.offset] = static_cast<char>(bytes[c.offset] ^ 1);
    write_file(dir_ / "bad" / c.file, bytes);
    const ToolRun checked = pack({"check", dir_.file("bad")});
    EXPECT_EQ(checked.status, 1) << c.file;
    EXPECT_TRUE(has(checked.err, c.message)) << checked.err;
  }

  // A folder's header whose size would wrap the next header's position in 32 bits:
  // the check ends with the archive refused instead of walking forever.
  std::string tar = read_file(dir_ / "pkg" / "resources.tar");
  size_t at = 0;
  // Walks the tar headers until the first whose type flag (byte 156) is '5', a folder. Each step
  // skips the 512-byte header plus the data rounded up to 512; a size of 700 skips 512 + 1024
  // bytes.
  while (at + 512 <= tar.size() && tar[at + 156] != '5') {
    at += 512 + (std::stoul(tar.substr(at + 124, 11), nullptr, 8) + 511) / 512 * 512;
  }
  ASSERT_LE(at + 512, tar.size());
  // Overwrites the 11 octal digits of the size field at offset 124 of that folder's header.
  tar.replace(at + 124, 11, "37777776777");
  // The ustar checksum is the byte sum of the header with its 8-byte checksum field (offset 148)
  // taken as spaces, so the field is blanked before summing.
  tar.replace(at + 148, 8, 8, ' ');
  unsigned sum = 0;
  for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[at + i]);
  char field[8];
  // Six octal digits plus the terminating NUL fill 7 bytes; the eighth stays a space.
  std::snprintf(field, sizeof field, "%06o", sum);
  tar.replace(at + 148, 7, field, 7);
  write_file(dir_ / "bad" / "resources.tar", tar);
  // The loop's last case left bad/firmware.dfu corrupted. The good stage and DfuSe file are copied
  // back so the check gets past them to the resources.
  ASSERT_EQ(shell("cp " + dir_.file("pkg/stage.bin") + " " + dir_.file("pkg/firmware.dfu") + " " + dir_.file("bad")).status, 0);
  const ToolRun checked = pack({"check", dir_.file("bad")});
  EXPECT_EQ(checked.status, 1);
  EXPECT_TRUE(has(checked.err, "resources.tar cannot be unpacked")) << checked.err << checked.out;
}

TEST_F(PackTool, CompressesTheResourcesInTheContainer) {
  // Window 9 and look-ahead 5 are inserted into the resources object after its version.
  const std::string changed = description("\"version\": \"0\"", "\"version\": \"0\", \"compress\": {\"window\": 9, \"lookahead\": 5}");
  ASSERT_EQ(pack({"build", changed, dir_.file("pkg")}).status, 0);
  const std::string container = read_file(dir_ / "pkg/resources.hsds");
  ASSERT_GT(container.size(), 7U);
  // Seven header bytes: "HSDS", the byte 1, then the window and look-ahead given above; the
  // heatshrink stream follows.
  EXPECT_EQ(container.substr(0, 7), std::string("HSDS\x01\x09\x05", 7));
  write_file(dir_ / "stream.hs", container.substr(7));
  // The stream decodes with the same window and look-ahead the header records.
  ASSERT_EQ(run_tool({HEATSHRINK_TOOL, "-d", "-w", "9", "-l", "5", dir_.file("stream.hs"), dir_.file("out.tar")}).status, 0);
  const ToolRun unpacked_list = run_tool({"/usr/bin/tar", "-tf", dir_.file("out.tar")});
  ASSERT_EQ(unpacked_list.status, 0) << unpacked_list.err;
  EXPECT_EQ(unpacked_list.out.substr(0, 9), "Manifest\n");
  EXPECT_TRUE(has(read_file(dir_ / "pkg/manifest.json"), "\"updater_resources\": \"resources.hsds\""));
  const ToolRun checked = pack({"check", dir_.file("pkg")});
  // The check unpacks and compares the compressed archive, reporting it on standard output, then
  // refuses it on standard error.
  EXPECT_EQ(checked.status, 1);
  EXPECT_TRUE(has(checked.out, "resources: compressed archive unpacked")) << checked.out;
  EXPECT_TRUE(has(checked.err, "the device's resource stage reads a plain tar")) << checked.err;
}

// Names beyond ASCII (UTF-8 on the host) go into the manifest, the archive and the
// resource manifest as the card holds them, in code page 850, and the device finds each.
TEST_F(PackTool, WritesNamesAsTheCardHoldsThem) {
  // String literals are split after hex escapes because a following hex digit ('f', 'e', 'b')
  // would otherwise be read as part of the escape.
  fs::copy_file(dir_ / "in/stage.bin", dir_ / "in/st\xC3\xBC" "fe.bin");
  write_file(dir_ / "in/resources/Gr\xC3\xBC\xC3\x9F" "e.txt", "gruss");
  fs::create_directories(dir_ / "in/resources/caf\xC3\xA9");
  write_file(dir_ / "in/resources/caf\xC3\xA9/\xC3\xBC" "ber.bin", "ueber");
  // Two names of one file on the host are two files in the archive: the device
  // installs no links.
  fs::create_hard_link(dir_ / "in/resources/caf\xC3\xA9/\xC3\xBC" "ber.bin", dir_ / "in/resources/also.bin");
  const ToolRun built = pack({"build", description("\"stage.bin\"", "\"st\xC3\xBC" "fe.bin\""), dir_.file("pkg")});
  ASSERT_EQ(built.status, 0) << built.err;
  // The expected bytes here and below are the code-page-850 forms of the UTF-8 names written
  // above.
  EXPECT_TRUE(has(read_file(dir_ / "pkg/manifest.json"), "\"updater_stage\": \"st\x81" "fe.bin\""));
  // Literal quoting makes tar print the name bytes as they are rather than as escapes.
  const ToolRun listed = run_tool({"/usr/bin/tar", "--quoting-style=literal", "-tf", dir_.file("pkg/resources.tar")});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(has(listed.out, "\nGr\x81\xE1" "e.txt\n")) << listed.out;
  EXPECT_TRUE(has(listed.out, "\ncaf\x82/\n")) << listed.out;
  EXPECT_TRUE(has(listed.out, "\ncaf\x82/\x81" "ber.bin\n")) << listed.out;
  // -O extracts the resource manifest to standard output.
  const ToolRun manifest = run_tool({"/usr/bin/tar", "-xOf", dir_.file("pkg/resources.tar"), "Manifest"});
  EXPECT_TRUE(has(manifest.out, "\nD:caf\x82\n")) << manifest.out;
  EXPECT_TRUE(has(manifest.out, ":5:Gr\x81\xE1" "e.txt\n")) << manifest.out;
  EXPECT_TRUE(has(manifest.out, ":5:caf\x82/\x81" "ber.bin\n")) << manifest.out;
  const ToolRun checked = pack({"check", dir_.file("pkg")});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // 33 = the demo's 30 files + "Grüße.txt" + "über.bin" + "also.bin"; the new folder is not
  // counted among files.
  EXPECT_TRUE(has(checked.out, "manifest lists 33 file(s)")) << checked.out;
}

// check names, entry by entry, what the archive and its resource manifest disagree on
// and which resources the card would put over the package's own files (at /ext/update)
// as it matches names, without regard to case.
TEST_F(PackTool, CheckNamesWhereTheArchiveDisagreesWithItsManifestOrThePackage) {
  ASSERT_EQ(pack({"build", dir_.file("in/description.json"), dir_.file("pkg")}).status, 0);
  const std::string asset = "group0/asset000.bin";
  const std::string asset_size = std::to_string(fs::file_size(dir_ / "in/resources" / asset));
  struct Case {
    std::string change;  // a shell command in the unpacked archive
    std::string message;
  };
  // Each change is made in an unpacked copy, which is then repacked with GNU tar. "printf more"
  // appends 4 bytes, hence asset_size + 4. "mkdir Update" is not reported itself: a folder over
  // the package's folder only merges.
  const Case cases[] = {
      {"echo extra > extra.bin", "'extra.bin' is in the archive but not in the resource manifest"},
      {"rm " + asset, "the resource manifest lists '" + asset + "', which the archive does not hold"},
      {"printf more >> " + asset,
       "the resource manifest gives '" + asset + "' " + asset_size + " bytes, the archive " +
           std::to_string(std::stoul(asset_size) + 4)},
      {"rm -r group1/set1 && echo x > group1/set1", "'group1/set1' is a folder in the resource manifest and a file"},
      {"mkdir Group0 && echo x > Group0/ASSET000.bin",
       "'Group0/ASSET000.bin' and '" + asset + "' in the archive are one name on the card"},
      {"echo x > manifest", "'Manifest' and 'manifest' in the archive are one name on the card"},
      {"mkdir Update && echo x > Update/Resources.TAR",
       "'Update/Resources.TAR' would be written over the package's own '/ext/update/resources.tar'"},
      {"echo x > .SYS_update.txt", "'.SYS_update.txt' would be written over the package's own '/ext/.sys_update.txt'"},
      {"echo x > UPDATE", "'UPDATE' would be a file where the package's folder '/ext/update' is"},
  };
  for (const Case& c : cases) {
    const std::string bad = dir_.file("bad");
    const std::string tree = dir_.file("tree");
    // Starts each case from a fresh copy of the package, with the archive rebuilt from the changed
    // tree in name order.
    ASSERT_EQ(shell("rm -rf " + bad + " " + tree + " && cp -r " + dir_.file("pkg") + " " + bad + " && mkdir " + tree +
                    " && tar -xf " + bad + "/resources.tar -C " + tree + " && cd " + tree + " && " + c.change +
                    " && tar --format=gnu --sort=name -cf " + bad + "/resources.tar .")
                  .status,
              0)
        << c.change;
    const ToolRun checked = pack({"check", bad});
    EXPECT_EQ(checked.status, 1) << c.change;
    // The check places the package at /ext/update, so that is the path every problem message
    // names.
    EXPECT_TRUE(has(checked.err, "problem(s) in /ext/update/resources.tar:")) << checked.err;
    EXPECT_TRUE(has(checked.err, "\n  " + c.message)) << c.message << "\n" << checked.err;
  }
}

TEST_F(PackTool, RefusesBadDescriptionsWithAClearMessage) {
  fs::create_directories(dir_ / "in/other");
  // radio.rps and RADIO.RPS are two files on a case-sensitive host, but one name on the card.
  for (const char* name : {"radio.rps", "RADIO.RPS", "snow\xE2\x98\x83.bin"}) write_file(dir_ / "in/other" / name, "x");
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  // 134225920 is 0x08002000, one 8192-byte page after the first image starts and so inside it. A
  // window of 4 allows a look-ahead of at most 3, so 4 is refused.
  const Case cases[] = {
      {"{", "[", "is not a JSON object"},
      {"\"radio\"", "\"raido\"", "unknown key \"raido\""},
      {"\"target\": 7,", "", "\"target\" is missing"},
      {"\"target\": 7", "\"target\": 300", "\"target\" must be a whole number from 0 to 255"},
      {"\"stage\": \"stage.bin\",", "", "\"stage\" is missing"},
      {"\"stage.bin\"", "\"nothing.bin\"", "\"stage\": cannot read the file"},
      {"0x08000000", "0x08001000", "address 0x08001000 is not a multiple of the flash page size (8192)"},
      {"0x08000000", "0x09000000", "lies outside the flash the device writes, 0x08000000 to 0x08200000"},
      {"\"address\": \"0x08000000\"", "\"address\": -1", "must be a whole number from 0 to 4294967295"},
      {"{\"file\": \"firmware.bin\", \"address\": \"0x08000000\"}",
       "{\"file\": \"firmware.bin\", \"address\": \"0x08000000\"}, {\"file\": \"m4.rps\", \"address\": 134225920}",
       "overlaps another image"},
      {"\"m4.rps\"", "\"other/radio.rps\"", "two parts of the package would be named radio.rps"},
      {"\"m4.rps\"", "\"other/RADIO.RPS\"",
       "two parts of the package would be named RADIO.RPS (and radio.rps, the same name on the card)"},
      {"\"stage.bin\"", "\"other/snow\xE2\x98\x83.bin\"",
       "the part 'snow\xE2\x98\x83.bin': names on the card cannot hold the character \xE2\x98\x83"},
      {"\"version\": \"0\"", "\"version\": \"0\", \"compress\": {\"window\": 4, \"lookahead\": 4}",
       "window from 4 to 15 and look-ahead from 3 to window - 1"},
      {"\"folder\": \"resources\"", "\"folder\": \"missing\"", "is not a folder"},
  };
  for (const Case& c : cases) {
    const ToolRun built = pack({"build", description(c.from, c.to), dir_.file("pkg")});
    EXPECT_EQ(built.status, 1) << c.message;
    EXPECT_TRUE(has(built.err, c.message)) << c.message << "\n" << built.err;
    // A refused build leaves no package folder behind.
    EXPECT_FALSE(fs::exists(dir_ / "pkg")) << c.message;
  }
  // A resource of its own named Manifest would clash with the resource manifest the build writes
  // first.
  write_file(dir_ / "in/resources/Manifest", "V:0\n");
  const ToolRun own_manifest = pack({"build", dir_.file("in/description.json"), dir_.file("pkg")});
  EXPECT_EQ(own_manifest.status, 1);
  EXPECT_TRUE(has(own_manifest.err, "has a file named Manifest")) << own_manifest.err;
  fs::remove(dir_ / "in/resources/Manifest");
  // What the card would merge or could not hold is refused, naming the entry.
  const struct {
    std::vector<std::string> files;
    const char* message;
  } card_names[] = {
      {{"manifest"}, "'manifest' would be the card's resource manifest (Manifest)"},
      {{"Dup.txt", "dup.TXT"}, "'Dup.txt' and 'dup.TXT' differ only in letter case"},
      {{"Sub/a", "sub/b"}, "'Sub' and 'sub' differ only in letter case"},
      {{"caf\xC3\xA9/\xC3\x89t\xC3\xA9", "CAF\xC3\x89/\xC3\xA9T\xC3\xA9"}, "differ only in letter case"},
      {{"snow\xE2\x98\x83.txt"}, "snow"},
  };
  for (const auto& c : card_names) {
    for (const std::string& file : c.files) {
      fs::create_directories((dir_ / "in/resources" / file).parent_path());
      write_file(dir_ / "in/resources" / file, "x");
    }
    const ToolRun built = pack({"build", dir_.file("in/description.json"), dir_.file("pkg")});
    EXPECT_EQ(built.status, 1) << c.message;
    EXPECT_TRUE(has(built.err, c.message)) << c.message << "\n" << built.err;
    EXPECT_FALSE(fs::exists(dir_ / "pkg")) << c.message;
    for (const std::string& file : c.files) {
      fs::path top = file;
      // Removes each file's top component, so nested cases such as "Sub/a" leave no folders behind
      // for the next case.
      fs::remove_all(dir_ / "in/resources" / *top.begin());
    }
  }
  fs::create_directories(dir_ / "full");
  write_file(dir_ / "full/keep", "mine");
  // A folder that already holds a file is refused, and its file is left as it was.
  const ToolRun not_empty = pack({"build", dir_.file("in/description.json"), dir_.file("full")});
  EXPECT_EQ(not_empty.status, 1);
  EXPECT_TRUE(has(not_empty.err, "exists and is not an empty folder")) << not_empty.err;
  EXPECT_EQ(read_file(dir_ / "full/keep"), "mine");
}

}  // namespace
