// kestrum-pack's package: the folder the device installs from, built from a checked
// description. Its manifest.json names the parts by file name (version 1, the target,
// the stage file's CRC-32), next to them the DfuSe file, the 917's radio and M4
// images, and the resource archive: a ustar tar (GNU tar) of the resource folder with
// the resource manifest "Manifest" as its first entry, plain or in the HSDS container
// compressed with heatshrink. Every file name the device reads (in the manifest, the
// archive and the resource manifest) is written as the card holds it, in code page 850.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/kestrum-pack/pack_description.h"

namespace kestrum::pack {

// File names inside the package.
constexpr const char* kManifestName = "manifest.json";
constexpr const char* kDfuName = "firmware.dfu";
constexpr const char* kPlainArchiveName = "resources.tar";
constexpr const char* kCompressedArchiveName = "resources.hsds";
constexpr const char* kResourceManifestName = "Manifest";

// Builds the package in `folder`, which must be new or empty. Throws
// std::runtime_error with a message; a package that fails half-way is removed again.
// Returns one line per part, for the user.
std::vector<std::string> package_build(const PackDescription& description, const std::filesystem::path& folder);

// The resource manifest of `folder`: "V:" and "T:" lines, then every folder ("D:") and
// file ("F:" MD5 digest, size, path) below it in name order, each folder before what
// is in it. Paths are relative, with "/" between components, in the card's code page;
// `entries` gets them as the host names them (UTF-8).
std::string resource_manifest_text(const std::filesystem::path& folder, const std::string& version,
                                   uint64_t timestamp, std::vector<std::string>* entries);

}  // namespace kestrum::pack
