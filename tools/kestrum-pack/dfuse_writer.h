// DfuSe files on the host: one target of raw images at their load addresses, with the
// DFU suffix and its CRC, in the layout the device's DfuSe reader validates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrum::pack {

struct DfuseImage {
    uint32_t address = 0;
    std::vector<uint8_t> data;
};

struct DfuseIds {
    uint16_t vendor = 0x0483;
    uint16_t product = 0xDF11;
    uint16_t device = 0xFFFF;
};

// The file's bytes. The prefix's image size counts the file without its suffix; the
// target is named "ST..." on alternate setting 0, as dfuse-pack names it.
std::vector<uint8_t> dfuse_build(const std::vector<DfuseImage>& images, const DfuseIds& ids);

}  // namespace kestrum::pack
