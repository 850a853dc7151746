// FatFs with the image's configuration: partition a card image, format both volumes as
// exFAT, write a long-named file, and let fsck.exfat judge the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/exfat_check.h"
#include "tests/third_party/tool_runner.h"

extern "C" {
#include "ff.h"
#include "diskio.h"
}

namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kCardSectors = 160 * 1024;     // 80 MiB
constexpr uint32_t kBackupSectors = 32 * 1024;    // 16 MiB first partition
// The test's in-memory card while it runs. While this is null, the disk glue reports no drive.
std::vector<uint8_t>* card = nullptr;

}  // namespace

// Disk glue: one physical drive backed by memory.
extern "C" {
// Logical drive 0 is partition 1 and drive 1 is partition 2 of physical drive 0. This is why "0:"
// and "1:" are formatted one by one.
PARTITION VolToPart[FF_VOLUMES] = {{0, 1}, {0, 2}};

// Only drive 0 is ready, and only while a card is set; disk_initialize reports the same status.
DSTATUS disk_status(BYTE pdrv) { return pdrv == 0 && card ? 0 : STA_NOINIT; }
DSTATUS disk_initialize(BYTE pdrv) { return disk_status(pdrv); }

DRESULT disk_read(BYTE pdrv, BYTE* buff, LBA_t sector, UINT count) {
  // Refuses any transfer that ends past the image. With 163840 sectors, a 2-sector read at sector
  // 163839 would end at byte 163841 × 512 and fails.
  if (disk_status(pdrv) || (sector + count) * kSectorSize > card->size()) return RES_PARERR;
  std::memcpy(buff, card->data() + sector * kSectorSize, count * kSectorSize);
  return RES_OK;
}

DRESULT disk_write(BYTE pdrv, const BYTE* buff, LBA_t sector, UINT count) {
  if (disk_status(pdrv) || (sector + count) * kSectorSize > card->size()) return RES_PARERR;
  std::memcpy(card->data() + sector * kSectorSize, buff, count * kSectorSize);
  return RES_OK;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
  if (disk_status(pdrv)) return RES_NOTRDY;
  switch (cmd) {
    case CTRL_SYNC: return RES_OK;
    case GET_SECTOR_COUNT: *static_cast<LBA_t*>(buff) = kCardSectors; return RES_OK;
    case GET_BLOCK_SIZE: *static_cast<DWORD*>(buff) = 1; return RES_OK;
    default: return RES_PARERR;
  }
}
}

namespace {

// Reads a little-endian 32-bit field of MBR entry `index`. The entries are 16 bytes each, starting
// at byte 446. For example, index 1 with offset 12 reads bytes 474 to 477, that entry's sector
// count.
uint32_t partition_field(int index, int offset) {
  const uint8_t* entry = card->data() + 446 + 16 * index + offset;
  return entry[0] | entry[1] << 8 | entry[2] << 16 | uint32_t(entry[3]) << 24;
}

TEST(FatFsSmoke, FormatsTwoExfatPartitionsThatFsckAccepts) {
  std::vector<uint8_t> image(size_t(kCardSectors) * kSectorSize);
  card = &image;
  std::vector<uint8_t> work(FF_MAX_SS);

  // f_fdisk takes an entry above 100 as a sector count. The first partition therefore gets 32768
  // sectors and the second the rest.
  LBA_t table[4] = {kBackupSectors, kCardSectors - kBackupSectors, 0, 0};
  ASSERT_EQ(f_fdisk(0, table, work.data()), FR_OK);
  // Zeros beside FM_EXFAT leave the other format parameters to FatFs's defaults.
  MKFS_PARM exfat = {FM_EXFAT, 0, 0, 0, 0};
  ASSERT_EQ(f_mkfs("0:", &exfat, work.data(), work.size()), FR_OK);
  ASSERT_EQ(f_mkfs("1:", &exfat, work.data(), work.size()), FR_OK);

  FATFS volume;
  // Option 1 mounts at once, so fs_type can be checked right away.
  ASSERT_EQ(f_mount(&volume, "1:", 1), FR_OK);
  EXPECT_EQ(volume.fs_type, FS_EXFAT);
  ASSERT_EQ(f_setlabel("1:Kestrum SD"), FR_OK);
  ASSERT_EQ(f_mkdir("1:/resources"), FR_OK);
  // A 200-character name cannot fit a short name, so the file needs exFAT's long-name directory
  // entries.
  const std::string long_name = "1:/resources/" + std::string(200, 'n') + ".txt";
  FIL file;
  ASSERT_EQ(f_open(&file, long_name.c_str(), FA_CREATE_NEW | FA_WRITE), FR_OK);
  const std::string text = "exFAT from the image's FatFs\n";
  UINT written = 0;
  ASSERT_EQ(f_write(&file, text.data(), text.size(), &written), FR_OK);
  ASSERT_EQ(f_close(&file), FR_OK);
  FILINFO info;
  ASSERT_EQ(f_stat(long_name.c_str(), &info), FR_OK);
  EXPECT_EQ(info.fsize, text.size());
  // No clock: every change carries 2024-02-23 00:00:00.
  EXPECT_EQ(info.fdate, ((2024 - 1980) << 9) | (2 << 5) | 23);
  // Unregisters the volume before the test reads the MBR and the partitions straight from the
  // image.
  ASSERT_EQ(f_mount(nullptr, "1:", 0), FR_OK);

  // The MBR holds the two partitions; fsck.exfat checks each one as its own image.
  kestrum::test::ScratchDir dir("fatfs");
  for (int index = 0; index < 2; ++index) {
    const uint32_t start = partition_field(index, 8);
    const uint32_t count = partition_field(index, 12);
    // Byte 4 of each MBR entry is its partition type.
    ASSERT_EQ(card->data()[446 + 16 * index + 4], 0x07) << "exFAT partition type";
    if (index == 0) {
      // Only the first size is exact; the second partition takes what f_fdisk leaves.
      EXPECT_EQ(count, kBackupSectors);
    }
    const auto part = dir / ("part" + std::to_string(index + 1) + ".img");
    // Each partition's sectors become a file of their own, and the test expects exfat_problems to
    // report nothing for each.
    kestrum::test::write_file(part, std::string(reinterpret_cast<const char*>(card->data()) + size_t(start) * kSectorSize,
                                                size_t(count) * kSectorSize));
    EXPECT_EQ(kestrum::test::exfat_problems(part.string()), "");
  }
  // Reading the label back with the system tool shows that f_setlabel wrote it into partition 2.
  const auto label = kestrum::test::run_tool({"exfatlabel", (dir / "part2.img").string()});
  EXPECT_NE(label.output.find("Kestrum SD"), std::string::npos) << label.output;
  // Clears the shared pointer before `image` goes out of scope, so the disk glue stops reporting a
  // drive.
  card = nullptr;
}

}  // namespace
