// Card images for the simulated board's SD slot: an MBR with the backup partition
// (partition 1) and the external partition (partition 2), both exFAT, as the device
// expects. Host code, for kestrum-card and for tests.
#ifndef KESTRUM_TOOLS_COMMON_CARD_IMAGE_H
#define KESTRUM_TOOLS_COMMON_CARD_IMAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace kestrum::card {

constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kBackupSectors = 524288;  // 256 MiB, the device's backup volume
constexpr uint32_t kFirstSector = 2048;      // partitions start on 1 MiB boundaries

struct Partition {
  uint8_t type = 0;
  uint32_t first = 0;  // sector
  uint32_t count = 0;  // sectors
};

// A blank (sparse, all-zero) image of `sectors` sectors.
void create_blank(const std::string& image, uint64_t sectors);
// Writes an MBR with the two partitions: backup_sectors, then the rest of the image.
void write_mbr(const std::string& image, uint32_t backup_sectors = kBackupSectors);
// Partition `index` (0 or 1) as the MBR describes it.
Partition read_partition(const std::string& image, int index);
// The partition's bytes into a file of their own / back into the image (holes kept).
void extract_partition(const std::string& image, int index, const std::string& out);
void insert_partition(const std::string& image, int index, const std::string& in);
// With the system tools: blank image, MBR, mkfs.exfat on both partitions. Throws
// std::runtime_error with the tool's output when a tool fails.
void make_with_tools(const std::string& image, uint64_t sectors, const std::string& label = "Kestrum SD");
// Runs a program (searched in PATH, /usr/sbin and /sbin); returns its exit code and
// puts its standard output and error into `output`.
int run_program(const std::vector<std::string>& argv, std::string* output);

}  // namespace kestrum::card

#endif
