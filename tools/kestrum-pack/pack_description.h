// What kestrum-pack builds a package from: a small JSON file naming the parts, read
// and checked on the host so that a package the device would reject is never built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/kestrum-pack/dfuse_writer.h"

namespace kestrum::pack {

struct FirmwareInput {
  std::filesystem::path file;
  uint32_t address = 0;
};

struct Compression {
  int window = 8;     // log2 of the window, 4 to 15
  int lookahead = 4;  // log2 of the look-ahead, 3 to window - 1
};

struct PackDescription {
  uint8_t target = 0;
  std::string name;
  std::filesystem::path stage;
  std::vector<FirmwareInput> firmware;
  DfuseIds dfu_ids;
  std::filesystem::path radio;      // the 917's radio (network processor) image
  std::filesystem::path m4;         // the 917's M4 application image
  std::filesystem::path resources;  // folder
  std::optional<Compression> compression;
  std::string resource_version = "0";
  uint64_t timestamp = 0;
};

// The internal flash the device can program through its 8-bit page index.
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashPageSize = 8192;
constexpr uint32_t kFlashPages = 256;

// Reads and checks the description; file names are relative to its folder. Throws
// std::runtime_error with a message naming the key for a bad description: not JSON,
// an unknown key, a value of the wrong type or range, a missing or unreadable file,
// a firmware address that is not page-aligned, images that overlap or reach beyond
// the flash pages the device can write.
PackDescription pack_description_read(const std::filesystem::path& file);

}  // namespace kestrum::pack
