/*
 * Runs the device's own update library against a package on the simulated card. job_check_package
 * reads the pointer file and loads the manifest it names. It then checks each part the manifest
 * names in a fixed order: DfuSe file, radio image, M4 image, resources. It stops at the first
 * failure, and every failure goes through fail into the JobOutcome. check_resources unpacks the
 * archive into a scratch folder on /ext, collecting its entries through the tar callback, then
 * compares them with the resource manifest and with the package's own paths. The DfuSe page count
 * lives in the global g_walk because the page task gets no context, so it is reset before each
 * walk and two walks must not overlap.
 */
#include "tools/kestrum-pack/package_check.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "hal/vexo_hal_flash.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "lib/toolbox/update_lib/dfu_file.h"
#include "lib/toolbox/update_lib/resources/resource_manifest.h"
#include "lib/toolbox/update_lib/update_config.h"
#include "tools/common/card_path.h"
#include "tools/kestrum-pack/package_builder.h"

namespace kestrum::pack {

namespace {

namespace card = kestrum::card;
using kestrum::card::JobOutcome;

// The reference triple the device's firmware stage checks DfuSe files against.
constexpr DfuValidationParams kDeviceDfuIds = {0x0483, 0xDF11, 0xFFFF};
// Longest manifest path job_write_pointer accepts; a 256-byte path is refused before the card is
// touched.
constexpr size_t kPointerLimit = 255;
// Scratch folder on the card the archive is unpacked into, so sizes can be read back with a stat
// of each unpacked file.
constexpr const char* kUnpackFolder = "/ext/.kestrum-check";
// The volume the resource stage unpacks into.
const std::string kExtFolder = "/ext";

// Text that follows "manifest: " in the failure message; any value not listed here reads
// "unexpected result".
const char* validation_text(UpdateConfigValidation validation) {
  switch (validation) {
    case UpdateConfigValidationOK: return "OK";
    case UpdateConfigValidationManifestPathInvalid: return "the manifest cannot be opened";
    case UpdateConfigValidationManifestInvalid: return "the manifest cannot be read";
    case UpdateConfigValidationStageMissing: return "the stage file is missing";
    case UpdateConfigValidationStageIntegrityError: return "the stage file's CRC-32 does not match";
    case UpdateConfigValidationTargetMismatch: return "the package is for another hardware target";
    case UpdateConfigValidationOutdatedManifestVersion: return "the manifest's version is not 1";
    default: return "unexpected result";
  }
}

// What the page task saw: the walk's page task has no context of its own.
struct WalkCount {
  // Number of times the walk handed a page to count_page.
  size_t pages = 0;
  // Sum of the page lengths, reported as the firmware's byte count.
  size_t bytes = 0;
};
// Zeroed by check_dfu before every walk so counts from an earlier check never add up.
WalkCount g_walk;

// Stands in for the flash write: it only counts, and returning true lets the walk go on to the
// next page.
bool count_page(uint8_t, const uint8_t*, uint16_t length) {
  ++g_walk.pages;
  g_walk.bytes += length;
  return true;
}

// Progress callback for the CRC pass and the walk; progress is not reported.
void no_progress(uint8_t, void*) {}

// The firmware stage's address filter: elements start and end inside the flash.
bool inside_flash(uint32_t address) {
  // Half-open range: an address equal to the free end address is already outside.
  return address >= vexo_hal_flash_get_base() && address < vexo_hal_flash_get_free_end_address();
}

// Returns false so callers can write "return fail(...)". board_log starts true; callers whose
// message already says everything clear it afterwards.
bool fail(JobOutcome* outcome, const std::string& message) {
  outcome->ok = false;
  outcome->message = message;
  outcome->board_log = true;
  return false;
}

// Runs the firmware stage's steps in its order: the CRC over the whole file, then the
// prefix/suffix headers against kDeviceDfuIds, which give the target count (0 means rejected),
// then the element walk. The file is freed on every path, and ok is set only on the last success
// branch.
bool check_dfu(Storage* storage, const char* path, std::vector<std::string>* report, JobOutcome* outcome) {
  File* file = storage_file_alloc(storage);
  bool ok = false;
  if (!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
    fail(outcome, std::string("firmware: cannot open ") + path);
  } else if (!dfu_file_validate_crc(file, no_progress, nullptr)) {
    fail(outcome, "firmware: the DfuSe file's CRC is wrong");
  } else {
    const uint8_t targets = dfu_file_validate_headers(file, &kDeviceDfuIds);
    g_walk = {};
    // count_page takes the place of the flash write and inside_flash is the address filter, so
    // elements are walked but nothing is written.
    const DfuUpdateTask task = {count_page, no_progress, inside_flash, nullptr};
    if (targets == 0) {
      fail(outcome, "firmware: the DfuSe prefix or suffix is wrong (the device wants vendor 0x0483, product 0xDF11, "
                    "device 0xFFFF)");
    } else if (!dfu_file_process_targets(&task, file, targets)) {
      fail(outcome, "firmware: an element of the DfuSe file cannot be written (see the log)");
    } else {
      report->push_back("firmware: CRC and headers OK, " + std::to_string(targets) + " target(s), " +
                        std::to_string(g_walk.pages) + " flash page(s), " + std::to_string(g_walk.bytes) + " bytes");
      ok = true;
    }
  }
  storage_file_free(file);
  return ok;
}

// Only stats the image: it must exist, not be a folder and be non-empty; its contents are not
// read.
bool check_image(Storage* storage, const char* what, const char* path, std::vector<std::string>* report,
                 JobOutcome* outcome) {
  FileInfo info{};
  if (storage_common_stat(storage, path, &info) != FSE_OK || file_info_is_dir(&info) || info.size == 0) {
    return fail(outcome, std::string(what) + ": " + path + " is missing or empty");
  }
  report->push_back(std::string(what) + ": " + std::to_string(info.size) + " bytes");
  return true;
}

// An entry of the archive or of its resource manifest: a path below /ext in the card's
// form, without a trailing "/".
struct ResourceEntry {
  // Path relative to /ext, without a trailing "/".
  std::string name;
  bool folder = false;
  // For manifest entries, the size the F: line gives. For archive entries, it is filled in after
  // unpacking; folders keep 0.
  uint64_t size = 0;
};

// The resource stage's walk meets every entry: its filter notes them all.
bool note_archive_entry(const char* name, bool is_directory, void* context) {
  std::string path = name;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path != ".") {
    static_cast<std::vector<ResourceEntry>*>(context)->push_back({path, is_directory, 0});
  }
  return true;
}

// Card name turned back into UTF-8 and quoted for messages, e.g. 'group0/asset000.bin'.
std::string shown(const std::string& cp850) {
  return card::quoted(card::card_name_to_utf8(cp850));
}

// What the archive and its resource manifest disagree on: entries missing from either
// (the next update's clean-up deletes only what the manifest lists), a folder against a
// file, a size; and two files of the archive that the card would hold as one.
void compare_with_manifest(const std::vector<ResourceEntry>& archive, const std::vector<ResourceEntry>& manifest,
                           std::vector<std::string>* problems) {
  // Keyed by the card's folded name, so the first entry of each card name wins and later ones are
  // reported.
  std::map<std::u32string, const ResourceEntry*> in_archive;
  for (const ResourceEntry& entry : archive) {
    const auto [other, added] = in_archive.emplace(card::card_name_key(entry.name), &entry);
    // An exact repeat of a name is not reported, nor are two folders differing only in case, since
    // they merge into one folder. "Group0/ASSET000.bin" against "group0/asset000.bin" is reported.
    if (!added && other->second->name != entry.name && !(entry.folder && other->second->folder)) {
      problems->push_back(shown(other->second->name) + " and " + shown(entry.name) +
                          " in the archive are one name on the card, which keeps the last");
    }
  }
  // The resource manifest is not listed inside itself, so it is taken out before the comparison.
  in_archive.erase(card::card_name_key(kResourceManifestName));
  for (const ResourceEntry& listed : manifest) {
    // Lookup by folded key: a listed name that differs from the archive's only in case still
    // counts as found.
    const auto found = in_archive.find(card::card_name_key(listed.name));
    if (found == in_archive.end()) {
      problems->push_back("the resource manifest lists " + shown(listed.name) + ", which the archive does not hold");
      continue;
    }
    const ResourceEntry& held = *found->second;
    if (held.folder != listed.folder) {
      problems->push_back(shown(listed.name) + " is a " + (listed.folder ? "folder" : "file") +
                          " in the resource manifest and a " + (held.folder ? "folder" : "file") + " in the archive");
    } else if (!held.folder && held.size != listed.size) {
      problems->push_back("the resource manifest gives " + shown(listed.name) + " " + std::to_string(listed.size) +
                          " bytes, the archive " + std::to_string(held.size));
    }
    // Each match is erased, so whatever is left after this loop is in the archive but unlisted.
    in_archive.erase(found);
  }
  // Walks the archive again to report the leftovers in archive order and under the archive's
  // spelling. Erase returns 0 for a key already reported, so each name appears once.
  for (const ResourceEntry& entry : archive) {
    if (in_archive.erase(card::card_name_key(entry.name)) > 0) {
      problems->push_back(shown(entry.name) +
                          " is in the archive but not in the resource manifest: the next update would leave it behind");
    }
  }
}

// Resources that the card would put where the package itself is: over one of its files
// (the manifest, a part, the pointer file) or, as a file, over a folder of its, under
// the card's case folding. The resource stage would write over the package it reads.
void compare_with_package(const std::vector<ResourceEntry>& archive, const std::vector<std::string>& package_files,
                          std::vector<std::string>* problems) {
  // Package paths and every folder above them, both keyed by the card's folded name.
  std::map<std::u32string, std::string> files;
  std::map<std::u32string, std::string> folders;
  for (const std::string& file : package_files) {
    files[card::card_name_key(file)] = file;
    // Adds each parent folder, working up from the last slash. The loop stops at the slash right
    // after "/ext", so "/ext" itself is never added. For "/ext/update/resources.tar", the slash at
    // index 11 adds "/ext/update"; the next slash is at index 4 and ends the loop.
    for (size_t slash = file.rfind('/'); slash != std::string::npos && slash > kExtFolder.size();
         slash = file.rfind('/', slash - 1)) {
      folders[card::card_name_key(file.substr(0, slash))] = file.substr(0, slash);
    }
  }
  for (const ResourceEntry& entry : archive) {
    // The resource stage unpacks into /ext, so each entry is compared as "/ext/" + its name.
    const std::u32string key = card::card_name_key(kExtFolder + "/" + entry.name);
    if (const auto file = files.find(key); file != files.end()) {
      problems->push_back(shown(entry.name) + " would be written over the package's own " + shown(file->second));
    } else if (const auto folder = folders.find(key); !entry.folder && folder != folders.end()) {
      problems->push_back(shown(entry.name) + " would be a file where the package's folder " +
                          shown(folder->second) + " is");
    }
  }
}

// Unpacks the archive as the resource stage does, then walks its resource manifest
// forwards (every entry, compared with the archive's and with the package's own files)
// and backwards (every entry once).
bool check_resources(Storage* storage, const char* path, const std::vector<std::string>& package_files,
                     std::vector<std::string>* report, JobOutcome* outcome) {
  // Reads the first 4 bytes to choose the mode. If the open fails, magic stays zero and the
  // archive is tried as plain, failing below as "cannot be unpacked".
  File* probe = storage_file_alloc(storage);
  char magic[4] = {};
  if (storage_file_open(probe, path, FSAM_READ, FSOM_OPEN_EXISTING)) storage_file_read(probe, magic, sizeof magic);
  storage_file_free(probe);
  const bool compressed = std::string(magic, 4) == "HSDS";
  TarArchive* archive = tar_archive_alloc(storage);
  std::vector<ResourceEntry> in_archive;
  // Every entry seen while unpacking is noted into in_archive through note_archive_entry.
  tar_archive_set_file_callback(archive, note_archive_entry, &in_archive);
  storage_simply_mkdir(storage, kUnpackFolder);
  bool ok = tar_archive_open(archive, path, compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead) &&
            tar_archive_unpack_to(archive, kUnpackFolder, nullptr);
  tar_archive_free(archive);
  if (!ok) return fail(outcome, std::string("resources: ") + path + " cannot be unpacked (see the log)");
  // The callback gets no size, so each file's size comes from its unpacked copy. A failed stat
  // leaves 0, which then shows as a size mismatch.
  for (ResourceEntry& entry : in_archive) {
    const std::string unpacked = std::string(kUnpackFolder) + "/" + entry.name;
    FileInfo info{};
    if (!entry.folder && storage_common_stat(storage, unpacked.c_str(), &info) == FSE_OK) entry.size = info.size;
  }
  ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
  const std::string manifest = std::string(kUnpackFolder) + "/" + kResourceManifestName;
  std::vector<ResourceEntry> listed;
  size_t backwards = 0;
  // A failed open sets ok to false, which keeps both manifest walks from running.
  if (!resource_manifest_reader_open(reader, manifest.c_str())) {
    ok = fail(outcome, "resources: the archive has no resource manifest (Manifest)");
  }
  // Only F: and D: entries are kept; other entry types are not compared.
  for (const ResourceManifestEntry* entry; ok && (entry = resource_manifest_reader_next(reader));) {
    if (entry->type == ResourceManifestEntryTypeFile || entry->type == ResourceManifestEntryTypeDirectory) {
      listed.push_back({vexo_string_get_cstr(entry->name), entry->type == ResourceManifestEntryTypeDirectory,
                        entry->size});
    }
  }
  while (ok && resource_manifest_reader_previous(reader)) ++backwards;
  resource_manifest_reader_free(reader);
  // The reader is freed before this return.
  if (!ok) return false;
  // Folders counted among the listed entries; the rest are reported as files.
  const auto folders = static_cast<size_t>(
      std::count_if(listed.begin(), listed.end(), [](const ResourceEntry& entry) { return entry.folder; }));
  report->push_back(std::string("resources: ") + (compressed ? "compressed" : "plain") +
                    " archive unpacked, manifest lists " + std::to_string(listed.size() - folders) + " file(s) and " +
                    std::to_string(folders) + " folder(s), " + std::to_string(backwards) + " entries walking back");
  std::vector<std::string> problems;
  compare_with_manifest(in_archive, listed, &problems);
  compare_with_package(in_archive, package_files, &problems);
  // Every problem goes into one message, one per indented line. board_log is cleared because the
  // message names them all.
  if (!problems.empty()) {
    std::string message = "resources: " + std::to_string(problems.size()) + " problem(s) in " + path + ":";
    for (const std::string& problem : problems) message += "\n  " + problem;
    fail(outcome, message);
    outcome->board_log = false;
    return false;
  }
  // A compressed archive is still unpacked and compared first, so its report line and any problems
  // come out before this refusal.
  if (compressed) {
    return fail(outcome, "resources: the archive is compressed, and the device's resource stage reads a plain tar");
  }
  return true;
}

}  // namespace

// The pointer's text is copied into a std::string before the VexoString is freed, so manifest_path
// outlives it.
void job_check_package(Storage* storage, std::vector<std::string>* report, JobOutcome* outcome) {
  VexoString* pointer = vexo_string_alloc();
  const bool read = update_config_read_pointer_file(storage, pointer);
  const std::string manifest_path = vexo_string_get_cstr(pointer);
  vexo_string_free(pointer);
  if (!read) {
    fail(outcome, std::string("the pointer file ") + UPDATE_POINTER_FILE_PATH + " cannot be read");
    return;
  }
  report->push_back("pointer: " + manifest_path);
  UpdateConfig* config = update_config_alloc();
  // The manifest is fetched whatever the result, but it is read only in the OK branch.
  const UpdateConfigValidation validation = update_config_load(config, manifest_path.c_str());
  const UpdateManifest* manifest = update_config_get_manifest(config);
  if (validation != UpdateConfigValidationOK) {
    fail(outcome, std::string("manifest: ") + validation_text(validation));
  } else {
    // snprintf truncates rather than overflows if the line exceeds 96 bytes.
    char line[96];
    std::snprintf(line, sizeof line, "manifest: version %lu, target %u, stage CRC-32 %08lX OK",
                  static_cast<unsigned long>(manifest->version), manifest->target,
                  static_cast<unsigned long>(manifest->updater_stage_crc32));
    report->push_back(line);
    // An empty path means the manifest does not name that part; the part is then skipped rather
    // than failed.
    const auto path = [manifest](UpdateManifestPath field) {
      return vexo_string_get_cstr(updater_manifest_get_path(manifest, field));
    };
    bool ok = true;
    if (*path(UpdateManifestPathDfu)) ok = check_dfu(storage, path(UpdateManifestPathDfu), report, outcome);
    if (ok && *path(UpdateManifestPath917Radio)) {
      ok = check_image(storage, "917 radio image", path(UpdateManifestPath917Radio), report, outcome);
    }
    if (ok && *path(UpdateManifestPath917)) ok = check_image(storage, "917 M4 image", path(UpdateManifestPath917), report, outcome);
    if (ok && *path(UpdateManifestPathResources)) {
      // Every card path the package occupies: the pointer file, the manifest, and each named part
      // including the stage. Resources must not land on any of them.
      std::vector<std::string> package_files = {UPDATE_POINTER_FILE_PATH, manifest_path};
      for (const UpdateManifestPath part : {UpdateManifestPathStage, UpdateManifestPathDfu, UpdateManifestPath917Radio,
                                            UpdateManifestPath917, UpdateManifestPathResources}) {
        if (*path(part)) package_files.push_back(path(part));
      }
      // Its result is not needed: it is the last check, and it fills outcome itself.
      check_resources(storage, path(UpdateManifestPathResources), package_files, report, outcome);
    }
  }
  update_config_free(config);
}

// The length check comes first, so nothing is written for a path that is too long. The file is
// created or truncated, and it holds exactly the path's bytes, with no line end. written is true
// only if the open, the full write and the close all succeed, and the file is freed either way.
void job_write_pointer(Storage* storage, const std::string& manifest, JobOutcome* outcome) {
  if (manifest.size() > kPointerLimit) {
    fail(outcome, "the manifest's card path is longer than the pointer file may be (255 bytes)");
    outcome->board_log = false;
    return;
  }
  File* file = storage_file_alloc(storage);
  const bool written = storage_file_open(file, UPDATE_POINTER_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                       storage_file_write(file, manifest.data(), manifest.size()) == manifest.size() &&
                       storage_file_close(file);
  storage_file_free(file);
  if (!written) fail(outcome, std::string("cannot write the pointer file ") + UPDATE_POINTER_FILE_PATH);
}

}  // namespace kestrum::pack
