/*
 * Reads the package description, a JSON object, into a PackDescription and rejects what the rest
 * of the tool or the device could not use. pack_description_read drives it: it parses through
 * HostJson, checks the top-level keys against a fixed set, then hands each section to a helper
 * that checks its own keys, types and ranges and resolves file names against the description's
 * folder. Each check throws std::runtime_error through fail, so the first problem ends the read.
 * Firmware layout is judged only after every image is read, since overlap needs the whole list.
 */
#include "tools/kestrum-pack/pack_description.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <cjson/cJSON.h>

namespace kestrum::pack {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message) {
  throw std::runtime_error(message);
}

// cJSON is image code that allocates from the board's heap; the description is read
// on the host, before any board runs, with the host's allocator.
class HostJson {
 public:
  // Hooks are installed before parsing so every node of the tree is allocated with the host's
  // malloc; text that is not valid JSON leaves root_ null, which the caller's object check
  // rejects.
  explicit HostJson(const std::string& text) {
    cJSON_Hooks hooks = {std::malloc, std::free};
    cJSON_InitHooks(&hooks);
    root_ = cJSON_ParseWithLength(text.data(), text.size());
  }
  // The tree is freed while the host hooks are still installed, so free matches the malloc that
  // made it; the hooks are reset only afterwards.
  ~HostJson() {
    cJSON_Delete(root_);
    cJSON_InitHooks(nullptr);
  }
  // Copies are refused because two copies would each delete the same tree.
  HostJson(const HostJson&) = delete;
  HostJson& operator=(const HostJson&) = delete;
  const cJSON* root() const { return root_; }

 private:
  cJSON* root_ = nullptr;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read the description " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each member's key must equal one of `keys` exactly, matching the case-sensitive lookups used
// later; a misspelled or differently cased key fails here instead of being ignored.
void only_keys(const cJSON* object, const std::string& where, std::initializer_list<const char*> keys) {
  for (const cJSON* item = object->child; item; item = item->next) {
    if (std::none_of(keys.begin(), keys.end(), [item](const char* key) { return std::string(key) == item->string; })) {
      fail(where + ": unknown key \"" + item->string + "\"");
    }
  }
}

// A whole number, written as a JSON number or as text ("0x08000000" too).
uint64_t whole_number(const cJSON* item, const std::string& key, uint64_t max) {
  uint64_t value = 0;
  // A JSON number arrives as a double, so fractions, negatives and values above `max` are caught
  // before the cast: 3.5 and -1 fail, 8192 passes.
  if (cJSON_IsNumber(item)) {
    const double number = item->valuedouble;
    if (number < 0 || number != std::floor(number) || number > static_cast<double>(max)) {
      fail("\"" + key + "\" must be a whole number from 0 to " + std::to_string(max));
    }
    value = static_cast<uint64_t>(number);
  } else if (cJSON_IsString(item)) {
    const char* text = item->valuestring;
    char* end = nullptr;
    errno = 0;
    // Base 0 lets strtoull take decimal, hex with 0x and octal with a leading 0: "0x08000000"
    // gives 134217728, "010" gives 8.
    value = std::strtoull(text, &end, 0);
    // A minus sign is refused up front, as are empty text, trailing characters such as "12k", and
    // a value past the range that sets errno.
    if (text[0] == '\0' || text[0] == '-' || *end != '\0' || errno != 0 || value > max) {
      fail("\"" + key + "\" must be a whole number from 0 to " + std::to_string(max) + ", not \"" + text + "\"");
    }
  } else {
    fail("\"" + key + "\" must be a number");
  }
  return value;
}

std::string text(const cJSON* item, const std::string& key) {
  if (!cJSON_IsString(item)) fail("\"" + key + "\" must be a text");
  return item->valuestring;
}

// A regular file that can be read, named relative to the description's folder.
fs::path input_file(const cJSON* item, const std::string& key, const fs::path& base) {
  // The name is joined to the description's folder; an absolute name replaces that folder, as
  // std::filesystem's operator/ does.
  const fs::path file = base / text(item, key);
  std::ifstream in(file, std::ios::binary);
  // The open stream shows the file can be read now; is_regular_file keeps folders and missing
  // paths out.
  if (!fs::is_regular_file(file) || !in) fail("\"" + key + "\": cannot read the file " + file.string());
  return file;
}

void read_firmware(const cJSON* list, const fs::path& base, PackDescription* description) {
  if (!cJSON_IsArray(list)) fail("\"firmware\" must be a list of {\"file\", \"address\"}");
  for (const cJSON* item = list->child; item; item = item->next) {
    if (!cJSON_IsObject(item)) fail("\"firmware\" must be a list of {\"file\", \"address\"}");
    // Each entry may hold only "file" and "address"; the file is checked first, so an unreadable
    // file is reported before a missing address.
    only_keys(item, "firmware", {"file", "address"});
    FirmwareInput input;
    input.file = input_file(cJSON_GetObjectItemCaseSensitive(item, "file"), "firmware.file", base);
    const cJSON* address = cJSON_GetObjectItemCaseSensitive(item, "address");
    if (!address) fail("firmware " + input.file.string() + ": \"address\" is missing");
    input.address = static_cast<uint32_t>(whole_number(address, "firmware.address", UINT32_MAX));
    description->firmware.push_back(input);
  }
}

void check_firmware_layout(const PackDescription& description) {
  char range[64];
  // The end of writable flash is 0x08000000 + 256 * 8192 = 0x08200000, shown in the error
  // messages.
  std::snprintf(range, sizeof range, "0x%08X to 0x%08X", kFlashBase, kFlashBase + kFlashPages * kFlashPageSize);
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const FirmwareInput& input : description.firmware) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", input.address);
    const uint64_t size = fs::file_size(input.file);
    // Each image starts on a page boundary because the device programs whole pages by index:
    // 0x08004000 passes, 0x08001000 fails.
    if (input.address % kFlashPageSize != 0) {
      fail("firmware " + input.file.string() + ": address " + address + " is not a multiple of the flash page size (8192)");
    }
    if (size == 0) fail("firmware " + input.file.string() + " is empty");
    // The end is computed in 64 bits so an address near the top of the 32-bit range plus the file
    // size cannot wrap below the flash limit.
    const uint64_t end = uint64_t{input.address} + size;
    if (input.address < kFlashBase || end > uint64_t{kFlashBase} + kFlashPages * kFlashPageSize) {
      fail("firmware " + input.file.string() + " at " + address + " (" + std::to_string(size) +
           " bytes) lies outside the flash the device writes, " + range);
    }
    // Spans are half-open, [start, stop): 0x2000 bytes at 0x08000000 and an image at 0x08002000
    // touch without overlapping. Each image is compared with every earlier one, so list order does
    // not matter.
    for (const auto& [start, stop] : spans) {
      if (input.address < stop && end > start) fail("firmware " + input.file.string() + " overlaps another image");
    }
    spans.emplace_back(input.address, end);
  }
}

void read_resources(const cJSON* item, const fs::path& base, PackDescription* description) {
  if (!cJSON_IsObject(item)) fail("\"resources\" must be an object with \"folder\"");
  only_keys(item, "resources", {"folder", "compress", "version", "timestamp"});
  // "folder" is required: when absent the lookup gives null and text rejects it.
  description->resources = base / text(cJSON_GetObjectItemCaseSensitive(item, "folder"), "resources.folder");
  if (!fs::is_directory(description->resources)) {
    fail("\"resources.folder\": " + description->resources.string() + " is not a folder");
  }
  // Only the top level of the folder is checked, where the package puts its own resource manifest.
  if (fs::exists(description->resources / "Manifest")) {
    fail("\"resources.folder\": " + description->resources.string() +
         " has a file named Manifest; the package writes its own resource manifest under that name");
  }
  if (const cJSON* version = cJSON_GetObjectItemCaseSensitive(item, "version")) {
    description->resource_version = text(version, "resources.version");
  }
  if (const cJSON* timestamp = cJSON_GetObjectItemCaseSensitive(item, "timestamp")) {
    description->timestamp = whole_number(timestamp, "resources.timestamp", UINT32_MAX);
  }
  if (const cJSON* compress = cJSON_GetObjectItemCaseSensitive(item, "compress")) {
    if (!cJSON_IsObject(compress)) fail("\"resources.compress\" must be an object with \"window\" and \"lookahead\"");
    only_keys(compress, "resources.compress", {"window", "lookahead"});
    Compression compression;
    // Window and look-ahead keep the Compression defaults (8 and 4) when absent, and the combined
    // check runs after both are set: a window of 4 alone fails because the default look-ahead 4 is
    // not below it, while a window of 5 alone passes.
    if (const cJSON* window = cJSON_GetObjectItemCaseSensitive(compress, "window")) {
      compression.window = static_cast<int>(whole_number(window, "resources.compress.window", 15));
    }
    if (const cJSON* lookahead = cJSON_GetObjectItemCaseSensitive(compress, "lookahead")) {
      compression.lookahead = static_cast<int>(whole_number(lookahead, "resources.compress.lookahead", 15));
    }
    if (compression.window < 4 || compression.lookahead < 3 || compression.lookahead >= compression.window) {
      fail("\"resources.compress\": window from 4 to 15 and look-ahead from 3 to window - 1");
    }
    description->compression = compression;
  }
}

}  // namespace

PackDescription pack_description_read(const fs::path& file) {
  const std::string json = read_text(file);
  HostJson parsed(json);
  const cJSON* root = parsed.root();
  // This also catches text that failed to parse, since root is then null.
  if (!cJSON_IsObject(root)) fail(file.string() + " is not a JSON object");
  only_keys(root, file.string(), {"target", "name", "stage", "firmware", "dfu_ids", "radio", "m4", "resources"});
  const fs::path base = file.parent_path();
  PackDescription description;
  // The current time is the default stamp; resources.timestamp, when given, replaces it and makes
  // the stamp repeatable.
  description.timestamp = static_cast<uint64_t>(std::time(nullptr));
  const cJSON* target = cJSON_GetObjectItemCaseSensitive(root, "target");
  if (!target) fail("\"target\" is missing: the hardware target number the package is for");
  // Only target and stage are required; the other keys keep their defaults when absent.
  description.target = static_cast<uint8_t>(whole_number(target, "target", 255));
  if (const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "name")) description.name = text(name, "name");
  const cJSON* stage = cJSON_GetObjectItemCaseSensitive(root, "stage");
  if (!stage) fail("\"stage\" is missing: the file whose CRC-32 the device checks first");
  description.stage = input_file(stage, "stage", base);
  if (const cJSON* firmware = cJSON_GetObjectItemCaseSensitive(root, "firmware")) {
    read_firmware(firmware, base, &description);
    // Layout is checked once all images are read, so overlap is judged across the whole list.
    check_firmware_layout(description);
  }
  if (const cJSON* ids = cJSON_GetObjectItemCaseSensitive(root, "dfu_ids")) {
    if (!cJSON_IsObject(ids)) fail("\"dfu_ids\" must be an object with \"vendor\", \"product\", \"device\"");
    only_keys(ids, "dfu_ids", {"vendor", "product", "device"});
    // Each id is optional; a missing one keeps the value DfuseIds starts with.
    if (const cJSON* vendor = cJSON_GetObjectItemCaseSensitive(ids, "vendor")) {
      description.dfu_ids.vendor = static_cast<uint16_t>(whole_number(vendor, "dfu_ids.vendor", 0xFFFF));
    }
    if (const cJSON* product = cJSON_GetObjectItemCaseSensitive(ids, "product")) {
      description.dfu_ids.product = static_cast<uint16_t>(whole_number(product, "dfu_ids.product", 0xFFFF));
    }
    if (const cJSON* device = cJSON_GetObjectItemCaseSensitive(ids, "device")) {
      description.dfu_ids.device = static_cast<uint16_t>(whole_number(device, "dfu_ids.device", 0xFFFF));
    }
  }
  if (const cJSON* radio = cJSON_GetObjectItemCaseSensitive(root, "radio")) description.radio = input_file(radio, "radio", base);
  if (const cJSON* m4 = cJSON_GetObjectItemCaseSensitive(root, "m4")) description.m4 = input_file(m4, "m4", base);
  if (const cJSON* resources = cJSON_GetObjectItemCaseSensitive(root, "resources")) {
    read_resources(resources, base, &description);
  }
  return description;
}

}  // namespace kestrum::pack
