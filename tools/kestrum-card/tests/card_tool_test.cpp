// kestrum-card as people use it: the built tool in a child process, its exit status,
// what it says, and the card afterwards (read back with the tool itself, and checked
// by fsck.exfat or mtools where the card's own structure matters).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/common/card_image.h"
#include "tools/common/tool_process.h"

namespace {

using kestrum::test::copy_image;
using kestrum::test::fsck_problems;
using kestrum::test::read_file;
using kestrum::test::run_tool;
using kestrum::test::ScratchDir;
using kestrum::test::SmallDisk;
using kestrum::test::ToolRun;
using kestrum::test::ToolRunOptions;
using kestrum::test::write_file;

// End of the backup partition's area, in sectors. make_card_with puts the external volume after it
// at two sectors per KiB, so a 512 KiB volume makes an image of kBackupEnd + 1024 sectors.
constexpr uint64_t kBackupEnd = kestrum::card::kFirstSector + kestrum::card::kBackupSectors;

// An empty `part` is found in any text, so a case whose expected message is empty would pass
// whatever the tool said.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Lists the entries of a host folder.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // directory_iterator gives no fixed order; sorting lets callers compare the result against a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets its own scratch folder holding the card image and every host file it makes. The
// helpers run the built tool and record a gtest failure when a step that should work does not.
class CardTool : public ::testing::Test {
 protected:
  // Takes `args` by value, so the tool's path can be put in front without touching the caller's
  // vector.
  ToolRun card(std::vector<std::string> args, const ToolRunOptions& options = {}) {
    args.insert(args.begin(), KESTRUM_CARD);
    return run_tool(args, options);
  }
  // A card as `make` makes it, with "/ext/a.txt" holding "old".
  void make_card() {
    // 300 MiB is the smallest size make accepts (see ArgumentsAreCheckedAndHelpIsThere).
    const ToolRun made = card({"make", image_, "--size", "300"});
    // An ASSERT inside a helper returns from the helper only; the test goes on with the failure
    // already recorded.
    ASSERT_EQ(made.status, 0) << made.err;
    put_text("/ext/a.txt", "old");
  }
  // A card of 256 MiB backup and `ext_kib` KiB external volume, formatted by the
  // system's tools: mkfs.exfat for the backup, `ext_mkfs` (its arguments before the
  // file) for the external one.
  void make_card_with(uint32_t ext_kib, const std::vector<std::string>& ext_mkfs) {
    // The image is sized and given its partition table first, so read_partition can report each
    // partition's size before it is formatted.
    kestrum::card::create_blank(image_, kBackupEnd + ext_kib * 2);
    kestrum::card::write_mbr(image_);
    for (int index = 0; index < 2; ++index) {
      const std::string part = scratch_.file("part");
      // Each file system is made in a separate file of exactly the partition's size and then
      // copied in, so the mkfs tools never see the whole image.
      kestrum::card::create_blank(part, kestrum::card::read_partition(image_, index).count);
      // Copies ext_mkfs, so the file name pushed below does not grow the caller's list.
      std::vector<std::string> mkfs = index == 0 ? std::vector<std::string>{"mkfs.exfat"} : ext_mkfs;
      mkfs.push_back(part);
      std::string output;
      ASSERT_EQ(kestrum::card::run_program(mkfs, &output), 0) << output;
      kestrum::card::insert_partition(image_, index, part);
      // Removed so the next pass starts from a fresh file under the same name.
      std::filesystem::remove(part);
    }
  }
  void put_text(const std::string& card_path, const std::string& text) {
    // Goes through a host file that is removed afterwards, so tests that list the scratch folder
    // with names_in see only the files they made.
    write_file(scratch_.file("text"), text);
    const ToolRun run = card({"put", image_, scratch_.file("text"), card_path});
    ASSERT_EQ(run.status, 0) << run.err;
    std::filesystem::remove(scratch_.file("text"));
  }
  std::string ls(const std::string& card_path = "/ext") {
    const ToolRun run = card({"ls", image_, card_path});
    // EXPECT rather than ASSERT: the output is still returned after a failure, so the caller's
    // comparison shows what came back.
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  std::string get(const std::string& card_path) {
    const std::string host = scratch_.file("got");
    const ToolRun run = card({"get", image_, card_path, host});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string text = read_file(host);
    // Removed after reading, for the same reason as in put_text.
    std::filesystem::remove(host);
    return text;
  }
  bool same_image(const std::string& other) {
    std::string output;
    // cmp -s exits with 0 only when both files have the same bytes; its output is not needed.
    return kestrum::card::run_program({"cmp", "-s", image_, other}, &output) == 0;
  }

  ScratchDir scratch_{"card-tool"};
  // Declared after scratch_, so the scratch folder exists when this path is made from it; members
  // are initialised in declaration order.
  const std::string image_ = scratch_.file("card.img");
};

TEST_F(CardTool, PutOfASourceItCannotReadFailsAndLeavesTheCardFileAsItWas) {
  make_card();
  // A link whose target does not exist: the expected message is the same as for a missing file.
  ASSERT_EQ(::symlink("nowhere", (scratch_.file("dangling")).c_str()), 0);
  ASSERT_EQ(::mkfifo((scratch_.file("fifo")).c_str(), 0644), 0);
  write_file(scratch_.file("secret"), "new");
  // Mode 0 makes the file unreadable to every user but root.
  ASSERT_EQ(::chmod((scratch_.file("secret")).c_str(), 0), 0);
  // Root reads any file: the tool then runs as another user.
  ToolRunOptions other_user;
  // As root, the tool is started under another user id, and the image is opened to all users so
  // that user can still write the card.
  if (::geteuid() == 0) {
    other_user.user = 65534;
    ASSERT_EQ(::chmod(image_.c_str(), 0666), 0);
  }
  struct Case {
    std::string host;
    std::string message;
    ToolRunOptions options;
  };
  // Every case puts onto the same card file, so a case that changed it would show in the checks
  // after the loop.
  const Case cases[] = {
      {scratch_.file("typo.txt"), "cannot read '" + scratch_.file("typo.txt") + "': No such file or directory", {}},
      {"", "no host path given (an empty path)", {}},
      {scratch_.file("dangling"), "cannot read '" + scratch_.file("dangling") + "': No such file or directory", {}},
      {scratch_.file("secret"), "cannot read '" + scratch_.file("secret") + "': Permission denied", other_user},
      {scratch_.file("fifo"), "is a FIFO: put copies files and folders", {}},
      // Opens, then fails to read: the card has its temporary file by then.
      {"/proc/self/mem", "cannot read '/proc/self/mem': Input/output error", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const ToolRun run = card({"put", image_, c.host, "/ext/a.txt"}, c.options);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.err, "kestrum-card: ") && has(run.err, c.message)) << run.err;
  }
  // One entry, still 3 bytes: no temporary file from the /proc/self/mem case is left on the card.
  EXPECT_EQ(ls(), "a.txt\t3\n");
  EXPECT_EQ(get("/ext/a.txt"), "old");
  // The image's structure must pass the checker after all the failures.
  EXPECT_EQ(fsck_problems(image_), "");
}

TEST_F(CardTool, GetIntoAPathItCannotWriteFailsAndLeavesTheHostAsItWas) {
  make_card();
  write_file(scratch_.file("keep.txt"), "host");
  struct Case {
    std::string card_path;
    std::string host;
    std::string message;
  };
  // Four cases fail over the host path and two over the card path. /dev/full opens but refuses
  // every write with ENOSPC, so that case fails only after copying has begun.
  const Case cases[] = {
      {"/ext/a.txt", scratch_.file("missing/out.txt"), "cannot write '" + scratch_.file("missing/out.txt") + "': no folder"},
      {"/ext/a.txt", scratch_.path(), "it is a folder; name the file to write"},
      {"/ext/a.txt", "/dev/full", "cannot write '/dev/full': No space left on device"},
      {"/ext/a.txt", "", "no host file given"},
      {"/ext/none.txt", scratch_.file("keep.txt"), "'/ext/none.txt': no such file or folder on the card"},
      {"/ext", scratch_.file("keep.txt"), "'/ext' is a folder; get copies one file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.card_path);
    const ToolRun run = card({"get", image_, c.card_path, c.host});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.err, c.message)) << run.err;
  }
  // keep.txt still holds its own text, and nothing such as the folder missing/ was left in the
  // scratch folder.
  EXPECT_EQ(read_file(scratch_.file("keep.txt")), "host");
  EXPECT_EQ(names_in(scratch_.path()), (std::vector<std::string>{"card.img", "keep.txt"}));
  // Over an existing file, a get that works replaces it.
  EXPECT_EQ(card({"get", image_, "/ext/a.txt", scratch_.file("keep.txt")}).status, 0);
  EXPECT_EQ(read_file(scratch_.file("keep.txt")), "old");
}

TEST_F(CardTool, LsAndGetSayWhatAPathIs) {
  make_card();
  ASSERT_EQ(::mkdir((scratch_.file("tree")).c_str(), 0755), 0);
  // An empty host folder gives an empty card folder, which the cases below use as a folder that is
  // not a file.
  ASSERT_EQ(card({"put", image_, scratch_.file("tree"), "/ext/sub"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each command gets a path of the wrong kind: a file where a folder is needed, a folder where a
  // file is, a volume's top folder, or one that does not exist.
  const Case cases[] = {
      {{"ls", image_, "/ext/a.txt"}, "'/ext/a.txt' is a file (3 bytes), not a folder"},
      {{"ls", image_, "/ext/none"}, "'/ext/none': no such file or folder on the card"},
      {{"get", image_, "/ext/sub", scratch_.file("out")}, "'/ext/sub' is a folder; get copies one file"},
      {{"put", image_, scratch_.file("tree"), "/ext/a.txt"}, "'/ext/a.txt' is a file on the card, not a folder"},
      {{"put", image_, image_, "/ext/sub"}, "'/ext/sub' is a folder on the card; name the file"},
      {{"put", image_, image_, "/ext"}, "card path '/ext' is a volume's top folder: name the file, e.g. /ext/NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const ToolRun run = card(c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.err, c.message)) << run.err;
  }
  // Folders are listed with a trailing slash and size 0; the failed puts added nothing.
  EXPECT_EQ(ls(), "a.txt\t3\nsub/\t0\n");
}

TEST_F(CardTool, PutOfAFolderCopiesFilesAndFoldersAndSkipsWhatIsNeither) {
  make_card();
  const std::string tree = scratch_.file("tree");
  std::filesystem::create_directories(tree + "/sub");
  write_file(tree + "/f1", "one");
  write_file(tree + "/sub/f2", "two");
  write_file(tree + "/.kestrum-put.tmp", "mine");                      // the name put writes under first
  ASSERT_EQ(::symlink("..", (tree + "/sub/loop").c_str()), 0);          // a loop
  ASSERT_EQ(::symlink("/etc/hostname", (tree + "/out").c_str()), 0);    // out of the folder
  ASSERT_EQ(::symlink("../f1", (tree + "/sub/in").c_str()), 0);        // a file inside: copied
  ASSERT_EQ(::symlink("gone", (tree + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0644), 0);             // would block a reader
  // Skipped entries become warnings but do not make the put fail: the status is still 0.
  const ToolRun run = card({"put", image_, tree, "/ext/tree"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The warnings come in path order, with sub/loop after the top-level entries.
  EXPECT_EQ(run.err, "kestrum-card: warning: skipped '" + tree + "/dangling': a link that leads nowhere\n" +
                         "kestrum-card: warning: skipped '" + tree + "/fifo': a FIFO\n" +
                         "kestrum-card: warning: skipped '" + tree + "/out': a link out of the folder\n" +
                         "kestrum-card: warning: skipped '" + tree + "/sub/loop': a link to a folder\n");
  // The host file under put's own temporary name is copied like any other file, and it sorts
  // first.
  EXPECT_EQ(ls("/ext/tree"), ".kestrum-put.tmp\t4\nf1\t3\nsub/\t0\n");
  EXPECT_EQ(get("/ext/tree/.kestrum-put.tmp"), "mine");
  // The link inside the folder is copied as a file holding its target's contents, "one".
  EXPECT_EQ(ls("/ext/tree/sub"), "f2\t3\nin\t3\n");
  EXPECT_EQ(get("/ext/tree/sub/in"), "one");
  EXPECT_EQ(fsck_problems(image_), "");
}

// sums: every folder and file below a card folder, with sizes and MD5s, in path order.
TEST_F(CardTool, SumsListEverythingBelowAFolderWithItsDigest) {
  make_card();
  const std::string tree = scratch_.file("tree");
  std::filesystem::create_directories(tree + "/sub/deeper");
  write_file(tree + "/f1", "one");
  // An empty file, whose digest is the MD5 of nothing.
  write_file(tree + "/sub/deeper/f2", "");
  ASSERT_EQ(card({"put", image_, tree, "/ext/tree"}).status, 0);
  // Summing /ext also covers a.txt from make_card, which sorts before the tree.
  const ToolRun run = card({"sums", image_, "/ext"});
  EXPECT_EQ(run.status, 0) << run.err;
  // MD5 of "old", of "one" and of nothing.
  EXPECT_EQ(run.out,
            "a.txt\t3\t149603e6c03516362a8da23f624db945\n"
            "tree/\n"
            "tree/f1\t3\tf97c5d29941bfb1b2fdab0874906ab82\n"
            "tree/sub/\n"
            "tree/sub/deeper/\n"
            "tree/sub/deeper/f2\t0\td41d8cd98f00b204e9800998ecf8427e\n");
  // A missing folder fails with the same message as ls gives.
  EXPECT_TRUE(has(card({"sums", image_, "/ext/none"}).err, "'/ext/none': no such file or folder on the card"));
}

// The external volume is a 512 KiB FAT volume here: filling it stays quick (a full
// volume is a short write without an error in FatFs, on FAT as on exFAT).
TEST_F(CardTool, FullVolumeSaysNoSpaceLeftKeepsTheOldFileAndLeavesNoPart) {
  // 512 KiB, formatted as FAT12 by mkfs.fat.
  make_card_with(512, {"mkfs.fat", "-F", "12"});
  put_text("/ext/a.txt", "old");
  // The memory use of a plain ls, the yardstick for the large put below.
  const ToolRun baseline = card({"ls", image_, "/ext"});
  // A sparse host file far larger than the volume: streamed, never held in memory.
  const std::string big = scratch_.file("big.bin");
  write_file(big, "");
  // 64 << 20 bytes is 64 MiB, 128 times the volume's size.
  ASSERT_EQ(::truncate(big.c_str(), 64 << 20), 0);
  const ToolRun over = card({"put", image_, big, "/ext/a.txt"});
  EXPECT_EQ(over.status, 1);
  EXPECT_TRUE(has(over.err, "kestrum-card: '/ext/a.txt': no space left on '/ext'")) << over.err;
  // max_rss_kib is in KiB, so 16 * 1024 allows 16 MiB more than the ls used; holding the 64 MiB
  // file in memory would go past that.
  EXPECT_LT(over.max_rss_kib, baseline.max_rss_kib + 16 * 1024);
  // A folder that runs out of space: what the put made is removed again.
  std::filesystem::create_directories(scratch_.file("tree"));
  write_file(scratch_.file("tree/first.txt"), "first");
  write_file(scratch_.file("tree/second.bin"), "");
  // 2 << 20 bytes is 2 MiB, four times the volume, so first.txt fits and second.bin cannot.
  ASSERT_EQ(::truncate((scratch_.file("tree/second.bin")).c_str(), 2 << 20), 0);
  const ToolRun folder = card({"put", image_, scratch_.file("tree"), "/ext/tree"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_TRUE(has(folder.err, "'/ext/tree/second.bin': no space left on '/ext'; "
                              "what this put had made is removed again"))
      << folder.err;
  // No /ext/tree is left, and a.txt is still the old file.
  EXPECT_EQ(ls(), "a.txt\t3\n");
  EXPECT_EQ(get("/ext/a.txt"), "old");
  const std::string part = scratch_.file("ext");
  // Partition 1, the external volume, is taken out and checked with fsck.fat -n, which reports
  // problems without changing anything.
  kestrum::card::extract_partition(image_, 1, part);
  std::string output;
  EXPECT_EQ(kestrum::card::run_program({"fsck.fat", "-n", part}, &output), 0) << output;
}

TEST_F(CardTool, CardNamesAreUtf8OnTheHostAndRefusedWhenTheCardCannotHoldThem) {
  make_card();
  write_file(scratch_.file("new.txt"), "new");
  struct Case {
    std::string card_path;
    std::string why;
  };
  // Each card path is refused for one reason. Only that reason is matched, except in the first
  // case, which also shows how the path is quoted with its escapes.
  const Case cases[] = {
      {"/ext/tab\tname", "card path '/ext/tab\\tname': names on the card cannot hold a control character (\\t)"},
      {"/ext/line\nbreak", "a control character (\\n)"},
      {"/ext/esc\x1b[31m", "a control character (\\x1B)"},
      {"/ext/日本.txt", "the character 日 (code page 850 has no place for it)"},
      {"/ext/smile\xF0\x9F\x98\x80", "the character \xF0\x9F\x98\x80 (code page 850 has no place for it)"},
      {"/ext/latin1-caf\xE9", "the byte \\xE9, which is not UTF-8"},
      {"/ext/a:b", "the character :"},
      {"/ext/back\\slash", "the character \\"},
      {"/ext/trailing.", "a name that ends in a dot or a space"},
      {"/ext/" + std::string(256, 'n'), "a name of 256 characters (255 at most)"},
      {"/ext/../bkp/x", "the name '..', which would climb out of its folder"},
      {"ext/relative", "begin it with /ext or /bkp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card_path);
    const ToolRun run = card({"put", image_, scratch_.file("new.txt"), c.card_path});
    EXPECT_EQ(run.status, 1);
    // Both the common prefix and the case's reason must appear.
    EXPECT_TRUE(has(run.err, "kestrum-card: card path '") && has(run.err, c.why)) << run.err;
  }
  // A folder with one name the card cannot hold is refused before anything is copied.
  std::filesystem::create_directories(scratch_.file("tree"));
  write_file(scratch_.file("tree/fine.txt"), "fine");
  // \a is the control character 0x07, here inside the host name.
  write_file(scratch_.file("tree/bell\a.txt"), "bell");
  const ToolRun folder = card({"put", image_, scratch_.file("tree"), "/ext/tree"});
  EXPECT_EQ(folder.status, 1);
  // In the message, the host path shows that character escaped as \x07.
  EXPECT_TRUE(has(folder.err, "cannot put '" + scratch_.file("tree/bell\\x07.txt") +
                                  "': names on the card cannot hold a control character (\\x07)"))
      << folder.err;
  // The refusal came before any copying, so /ext holds only a.txt.
  EXPECT_EQ(ls(), "a.txt\t3\n");
  // What code page 850 holds goes onto the card and comes back as it was written.
  std::filesystem::remove(scratch_.file("tree/bell\a.txt"));
  std::filesystem::rename(scratch_.file("tree/fine.txt"), scratch_.file("tree/naïve ½.txt"));
  EXPECT_EQ(card({"put", image_, scratch_.file("new.txt"), "/ext/café.txt"}).status, 0);
  EXPECT_EQ(card({"put", image_, scratch_.file("tree"), "/ext/Übung"}).status, 0);
  // The names come back in UTF-8, as they were given.
  EXPECT_EQ(ls(), "a.txt\t3\ncafé.txt\t3\nÜbung/\t0\n");
  EXPECT_EQ(ls("/ext/Übung"), "naïve ½.txt\t4\n");
  EXPECT_EQ(get("/ext/café.txt"), "new");
  EXPECT_EQ(get("/ext/ÜBUNG/NAÏVE ½.TXT"), "fine");  // the card's names ignore case, as on the device
}

// The names as the card keeps them, read and written by an independent implementation:
// mtools on a FAT32 external volume.
TEST_F(CardTool, NamesOnAFat32CardAreTheOnesMtoolsSees) {
  // 40 << 10 KiB is 40 MiB, formatted as FAT32 with one sector per cluster.
  make_card_with(40 << 10, {"mkfs.fat", "-F", "32", "-s", "1"});
  ::setenv("LC_ALL", "C.UTF-8", 1);
  write_file(scratch_.file("host.txt"), "from the host");
  ASSERT_EQ(card({"put", image_, scratch_.file("host.txt"), "/ext/café.txt"}).status, 0);
  const std::string part = scratch_.file("ext");
  kestrum::card::extract_partition(image_, 1, part);
  std::string output;
  // mdir -b lists bare names; the name kestrum-card wrote must read back as café.txt.
  EXPECT_EQ(kestrum::card::run_program({"mdir", "-b", "-i", part, "::/"}, &output), 0) << output;
  EXPECT_EQ(output, "::/café.txt\n");
  // mcopy writes into the extracted partition a name that kestrum-card did not make.
  EXPECT_EQ(kestrum::card::run_program({"mcopy", "-i", part, scratch_.file("host.txt"), "::/Ærø ±.txt"}, &output), 0)
      << output;
  // The changed partition goes back into the image, so kestrum-card can read mtools' entry.
  kestrum::card::insert_partition(image_, 1, part);
  EXPECT_EQ(ls(), "café.txt\t13\nÆrø ±.txt\t13\n");
  EXPECT_EQ(get("/ext/Ærø ±.txt"), "from the host");
}

TEST_F(CardTool, AnImageInUseByAnotherToolIsRefused) {
  make_card();
  write_file(scratch_.file("new.txt"), "new");
  // This process holds an exclusive flock on the image, the way another tool would.
  const int fd = ::open(image_.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const std::string in_use = "card image '" + image_ + "': in use by another kestrum-card or kestrum-sim";
  // kestrum-sim is refused as well, so both programs heed the same lock.
  const std::vector<std::vector<std::string>> runs = {
      {KESTRUM_CARD, "put", image_, scratch_.file("new.txt"), "/ext/a.txt"},
      {KESTRUM_CARD, "ls", image_, "/ext"},
      {KESTRUM_SIM, "--card", image_, "--seconds", "1"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1]);
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(has(run.err, in_use)) << run.err;
  }
  // Readers share the image; a writer still waits its turn.
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  EXPECT_EQ(ls(), "a.txt\t3\n");
  EXPECT_TRUE(has(card({"put", image_, scratch_.file("new.txt"), "/ext/a.txt"}).err, in_use));
  ::close(fd);
  // After close the lock is gone; a.txt is still "old" because every put was refused.
  EXPECT_EQ(get("/ext/a.txt"), "old");
}

TEST_F(CardTool, WritesTheHostCannotTakeAreRefusedBeforeTheCardChanges) {
  make_card();
  const std::string before = scratch_.file("before.img");
  // A byte copy of the card made before any attempt, for the comparison at the end.
  copy_image(image_, before);
  write_file(scratch_.file("new.txt"), "new");
  ToolRunOptions limited;
  // 64 << 20 bytes is 64 MiB, less than the 300 MiB image, so neither the put nor the make may go
  // ahead.
  limited.file_size_limit = 64 << 20;
  const ToolRun put = card({"put", image_, scratch_.file("new.txt"), "/ext/a.txt"}, limited);
  EXPECT_EQ(put.status, 1);
  EXPECT_TRUE(has(put.err, "larger (300 MiB) than the file-size limit of 64 MiB (ulimit -f)")) << put.err;
  const ToolRun make = card({"make", scratch_.file("new.img"), "--size", "300"}, limited);
  EXPECT_EQ(make.status, 1);
  EXPECT_TRUE(has(make.err, "larger (300 MiB) than the file-size limit")) << make.err;
  EXPECT_FALSE(std::filesystem::exists(scratch_.file("new.img")));
  // The refused put left the image byte for byte as it was.
  EXPECT_TRUE(same_image(before));

  const std::string disk = scratch_.file("disk");
  std::filesystem::create_directories(disk);
  SmallDisk small(disk, 1024);
  ASSERT_TRUE(small.mounted()) << "mounting a small disk (a tmpfs in a mount namespace of its own) needs root";
  copy_image(image_, disk + "/card.img");
  // The card fits on the small disk, but the room a put may need does not.
  const ToolRun full = card({"put", disk + "/card.img", scratch_.file("new.txt"), "/ext/a.txt"});
  EXPECT_EQ(full.status, 1);
  EXPECT_TRUE(has(full.err, "not enough space on the disk that holds it: this may need up to")) << full.err;
  std::string output;
  // cmp without -s, so any difference is printed into `output`.
  EXPECT_EQ(kestrum::card::run_program({"cmp", disk + "/card.img", before}, &output), 0) << output;
}

TEST_F(CardTool, AWriteIntoTheImageThatFailsEndsInAMessageAndRemovesAnUnfinishedCard) {
  const std::string disk = scratch_.file("disk");
  std::filesystem::create_directories(disk);
  SmallDisk tiny(disk, 64);  // less than the file systems of a new card take
  ASSERT_TRUE(tiny.mounted()) << "mounting a small disk (a tmpfs in a mount namespace of its own) needs root";
  // Making a 300 MiB card on a disk too small for it fails partway through the writing.
  const ToolRun run = card({"make", disk + "/card.img", "--size", "300"});
  EXPECT_EQ(run.status, 1);
  // The exact text: first the write error, then the note that the partial image was removed.
  EXPECT_EQ(run.err,
            "kestrum-card: card image write failed (No space left on device)\n"
            "kestrum-card: removed the unfinished card image\n");
  EXPECT_FALSE(std::filesystem::exists(disk + "/card.img"));
}

TEST_F(CardTool, AHostileImageFailsCleanlyAndStaysAsItWas) {
  // An MBR whose partitions point at noise.
  kestrum::card::create_blank(image_, 300 * 2048);
  kestrum::card::write_mbr(image_);
  // 4 << 20 bytes, 4 MiB of noise at the start of each partition.
  std::string noise(4 << 20, '\0');
  uint32_t state = 12345;
  // A fixed seed and a linear congruential step, so every run writes the same noise.
  for (char& c : noise) c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
  for (int index = 0; index < 2; ++index) {
    const int fd = ::open(image_.c_str(), O_WRONLY);
    // The first sector is widened to off_t before the multiply, so the byte offset is computed in
    // off_t.
    const off_t at = off_t{kestrum::card::read_partition(image_, index).first} * kestrum::card::kSectorSize;
    ASSERT_EQ(::pwrite(fd, noise.data(), noise.size(), at), static_cast<ssize_t>(noise.size()));
    ::close(fd);
  }
  const std::string before = scratch_.file("before.img");
  copy_image(image_, before);
  write_file(scratch_.file("new.txt"), "new");
  const std::vector<std::vector<std::string>> runs = {
      {"ls", image_, "/ext"},
      {"get", image_, "/ext/a.txt", scratch_.file("out")},
      {"put", image_, scratch_.file("new.txt"), "/ext/a.txt"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    const ToolRun run = card(args);
    EXPECT_EQ(run.status, 1);
    // Each command fails on the unreadable volume with the same message, put included.
    EXPECT_TRUE(has(run.err, "the card's volume is not ready")) << run.err;
  }
  // Not even the put changed a byte of the image.
  EXPECT_TRUE(same_image(before));
}

TEST_F(CardTool, ArgumentsAreCheckedAndHelpIsThere) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // on standard output for status 0, on standard error otherwise
  };
  // Help goes to standard output with status 0; every other case is an error on standard error
  // with status 1.
  const Case cases[] = {
      {{"--help"}, 0, "usage: kestrum-card [-v] make IMAGE --size MIB [--tools]\n"},
      {{"ls", "-h"}, 0, "  put    copies a host file"},
      {{"put", image_, "a"}, 1,
       "kestrum-card: put takes IMAGE HOST_PATH CARD_PATH\nusage: kestrum-card [-v] put IMAGE HOST_PATH CARD_PATH\n"},
      {{"ls", image_}, 1, "usage: kestrum-card [-v] ls IMAGE CARD_DIR\n"},
      {{"make", image_, "--size", "300abc"}, 1, "--size takes a whole number of MiB from 300 to 1048576, not '300abc'"},
      {{"make", image_, "--size", "299"}, 1, "--size takes a whole number of MiB from 300 to 1048576, not '299'"},
      {{"make", image_}, 1, "make needs --size MIB, once"},
      {{"get", image_, "/ext/a", "b", "--tools"}, 1, "--size and --tools go with make"},
      {{"frob", image_}, 1, "unknown command 'frob'"},
      {{}, 1, "kestrum-card: say what to do"},
      {{"ls", image_, "/ext", "--bogus"}, 1, "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    const ToolRun run = card(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(has(c.status == 0 ? run.out : run.err, c.said)) << run.out << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
  }
  // None of these runs created the image.
  EXPECT_FALSE(std::filesystem::exists(image_));
}

TEST_F(CardTool, TheBoardLogShowsWhenAskedOrWhenTheCardFailsInColourOnlyOnATerminal) {
  make_card();
  // A line expected in the board's log, used to tell whether the log was shown.
  const std::string probe = "[E][VexoHalSDMMC] MMC init failed, trying SD card";
  const ToolRun quiet = card({"ls", image_, "/ext"});
  EXPECT_EQ(quiet.status, 0);
  // Without -v and without a failure, nothing at all goes to standard error.
  EXPECT_EQ(quiet.err, "");
  const ToolRun verbose = card({"-v", "ls", image_, "/ext"});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_TRUE(has(verbose.err, probe)) << verbose.err;
  // No escape character is written when standard error is not a terminal.
  EXPECT_FALSE(has(verbose.err, "\x1b")) << verbose.err;
  ToolRunOptions terminal;
  terminal.terminal = true;
  // --verbose given after the operands works like -v given before them.
  const ToolRun coloured = card({"ls", image_, "/ext", "--verbose"}, terminal);
  EXPECT_TRUE(has(coloured.err, "\x1b[0;31m[E][VexoHalSDMMC]")) << coloured.err;
  // A card without file systems: the log says what the board found.
  const std::string blank = scratch_.file("blank.img");
  // 300 MiB made by create_blank alone, with no write_mbr and no file systems.
  kestrum::card::create_blank(blank, 300 * 2048);
  const ToolRun failed = card({"ls", blank, "/ext"});
  EXPECT_EQ(failed.status, 1);
  // On failure the log is shown without -v, under a heading and followed by the error, and still
  // without colour.
  EXPECT_TRUE(has(failed.err, "kestrum-card: the board's log:\n") && has(failed.err, probe)) << failed.err;
  EXPECT_TRUE(has(failed.err, "kestrum-card: '/ext': the card's volume is not ready")) << failed.err;
  EXPECT_FALSE(has(failed.err, "\x1b")) << failed.err;
}

}  // namespace
