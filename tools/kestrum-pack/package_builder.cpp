/*
 * Turns a checked PackDescription into a package folder: the updater stage and any 917 images
 * copied in, the firmware images packed into one DfuSe file, the resource folder archived with tar
 * and optionally heatshrink-compressed, and a JSON manifest naming the parts. package_build guards
 * the output folder and calls build_into, which fills it part by part and collects one summary
 * line per part. Every part's file name is checked against the card's naming rules and entered in
 * one PartNames map, seeded with the fixed names, so no two parts collide as the card matches
 * names. Any failure throws, and package_build then empties the folder.
 */
#include "tools/kestrum-pack/package_builder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

// The library's header declares plain C functions without saying so.
extern "C" {
#include <heatshrink_encoder.h>
}

#include "lib/toolbox/crc32_calc.h"
#include "tools/common/card_image.h"
#include "tools/common/card_path.h"
#include "tools/common/cp850.h"
#include "tools/kestrum-pack/dfuse_writer.h"
#include "tools/common/md5.h"

namespace kestrum::pack {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& message) {
  throw std::runtime_error(message);
}

std::vector<uint8_t> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const void* data, size_t size) {
  std::ofstream out(file, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // The stream is closed before its state is checked, so an error while flushing the last bytes
  // also fails.
  out.close();
  if (!out) fail("cannot write " + file.string());
}

void write_text(const fs::path& file, const std::string& text) {
  write_bytes(file, text.data(), text.size());
}

std::string json_text(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Runs a tool; its output ends up in the message when it fails.
void run(const std::vector<std::string>& argv) {
  std::string output;
  if (kestrum::card::run_program(argv, &output) != 0) fail(argv[0] + " failed: " + output);
}

void add_entries(const fs::path& root, const fs::path& folder, std::vector<fs::path>* entries) {
  std::vector<fs::directory_entry> children;
  for (const fs::directory_entry& child : fs::directory_iterator(folder)) children.push_back(child);
  // Children are sorted so the entry order, and with it the manifest and archive, does not depend
  // on the order the file system lists them.
  std::sort(children.begin(), children.end());
  for (const fs::directory_entry& child : children) {
    const fs::path relative = fs::relative(child.path(), root);
    // Links are checked first because is_directory and is_regular_file follow a link and would let
    // it through as its target.
    if (child.is_symlink()) fail("resources: " + child.path().string() + " is a link; copy what it points to");
    if (child.is_directory()) {
      // A folder is listed before its contents, so anything creating entries in this order finds
      // the parent already made.
      entries->push_back(relative);
      add_entries(root, child.path(), entries);
    } else if (child.is_regular_file()) {
      entries->push_back(relative);
    } else {
      fail("resources: " + child.path().string() + " is neither a file nor a folder");
    }
  }
}

// `name` (UTF-8, already checked to be a card name) as the card will hold it.
std::string on_card(const std::string& name) {
  // A name with no code-page form is kept as UTF-8.
  return card::cp850_from_utf8(name).value_or(name);
}

// `name` (UTF-8) as the card's volume matches names.
std::u32string card_key(const std::string& name) {
  return card::card_name_key(on_card(name));
}

// Refuses resources the card would mangle or merge: a name it cannot hold, two names
// that differ only in letter case, or one that the resource manifest would replace.
void check_card_names(const std::vector<fs::path>& paths) {
  std::map<std::u32string, std::string> keys;
  for (const fs::path& path : paths) {
    const std::string name = path.generic_string();
    // Every component is checked, so a bad folder name is reported even through a file inside it.
    for (const fs::path& part : path) {
      const std::string problem = card::card_name_problem(part.string());
      if (!problem.empty()) fail("resources: " + card::quoted(name) + ": " + problem);
    }
    const std::u32string key = card_key(name);
    if (key == card_key(kResourceManifestName)) {
      fail("resources: " + card::quoted(name) + " would be the card's resource manifest (" +
           kResourceManifestName + ")");
    }
    // On a clash emplace keeps the first name and returns it, so the message names both, such as
    // "Icons/a.bin" and "icons/A.bin".
    const auto [other, added] = keys.emplace(key, name);
    if (!added) {
      fail("resources: " + card::quoted(other->second) + " and " + card::quoted(name) +
           " differ only in letter case, and the card holds them as one");
    }
  }
}

std::vector<uint8_t> heatshrink_compress(const std::vector<uint8_t>& input, const Compression& compression) {
  // A null encoder means the library rejected the window and look-ahead pair.
  heatshrink_encoder* encoder = heatshrink_encoder_alloc(static_cast<uint8_t>(compression.window),
                                                         static_cast<uint8_t>(compression.lookahead));
  if (!encoder) fail("heatshrink refused window " + std::to_string(compression.window));
  // The output opens with a seven-byte header, "HSDS", the byte 1, then window and look-ahead, so
  // a reader can set up a matching decoder.
  std::vector<uint8_t> out = {'H', 'S', 'D', 'S', 1, static_cast<uint8_t>(compression.window),
                              static_cast<uint8_t>(compression.lookahead)};
  uint8_t chunk[4096];
  const auto drain = [&] {
    HSE_poll_res polled;
    do {
      size_t produced = 0;
      polled = heatshrink_encoder_poll(encoder, chunk, sizeof chunk, &produced);
      out.insert(out.end(), chunk, chunk + produced);
    } while (polled == HSER_POLL_MORE);
  };
  // sink may take fewer bytes than offered when the encoder's buffer is full, so the position
  // moves by what was taken and output is drained after every call to make room; finish is then
  // repeated until the encoder reports nothing more to flush.
  for (size_t position = 0; position < input.size();) {
    size_t sunk = 0;
    heatshrink_encoder_sink(encoder, const_cast<uint8_t*>(input.data()) + position, input.size() - position, &sunk);
    position += sunk;
    drain();
  }
  while (heatshrink_encoder_finish(encoder) == HSER_FINISH_MORE) drain();
  heatshrink_encoder_free(encoder);
  return out;
}

// The resource folder as the card will hold it, in `stage`: every entry under its name
// in the card's code page (a hard link where the host allows one, else a copy), so that
// tar writes into the archive the names the device puts onto the card as they are.
// Returns those names, in the order of `entries`.
std::vector<std::string> stage_resources(const fs::path& resources, const std::vector<std::string>& entries,
                                         const fs::path& stage) {
  std::vector<std::string> names;
  // Entries arrive parents first from add_entries, so each create_directory finds its parent
  // already there.
  fs::create_directory(stage);
  for (const std::string& entry : entries) {
    names.push_back(on_card(entry));
    const fs::path from = resources / entry;
    const fs::path to = stage / names.back();
    if (fs::is_directory(from)) {
      fs::create_directory(to);
      continue;
    }
    std::error_code not_linked;
    // A hard link that cannot be made, for example across file systems, is reported through the
    // error code instead of thrown, and the file is copied instead.
    fs::create_hard_link(from, to, not_linked);
    if (not_linked) fs::copy_file(from, to);
  }
  return names;
}

// The resource archive in `folder`; its file name.
std::string build_archive(const PackDescription& description, const fs::path& folder, size_t* entry_count) {
  // The working folder lives inside the output folder, so if anything below throws,
  // package_build's cleanup removes it along with the rest.
  const fs::path work = folder / ".resources";
  fs::create_directory(work);
  std::vector<std::string> entries;
  // resource_manifest_text fills `entries` in the order it writes manifest lines, and that order
  // drives both the staging and the tar list.
  write_text(work / kResourceManifestName, resource_manifest_text(description.resources, description.resource_version,
                                                                  description.timestamp, &entries));
  std::string list;
  // The list is NUL-separated and read with --null and --verbatim-files-from, so names with
  // spaces, leading dashes or other odd characters are taken literally.
  for (const std::string& name : stage_resources(description.resources, entries, work / "tree")) list += name + '\0';
  write_text(work / "list", list);
  const fs::path tar = folder / kPlainArchiveName;
  // Files that are hard links of each other go in whole, each: the device installs no links.
  const std::vector<std::string> common = {"--format=ustar", "--owner=0", "--group=0", "--numeric-owner",
                                           "--mtime=@" + std::to_string(description.timestamp), "--no-recursion",
                                           "--hard-dereference"};
  std::vector<std::string> create = {"tar", "--create", "--file", tar.string()};
  create.insert(create.end(), common.begin(), common.end());
  // The resource manifest goes in first, alone; the entries are appended after it, and for an
  // empty folder the append is skipped, leaving an archive holding only the manifest.
  create.insert(create.end(), {"-C", work.string(), kResourceManifestName});
  run(create);
  if (!entries.empty()) {
    std::vector<std::string> append = {"tar", "--append", "--file", tar.string()};
    append.insert(append.end(), common.begin(), common.end());
    append.insert(append.end(), {"-C", (work / "tree").string(), "--null", "--verbatim-files-from", "-T",
                                 (work / "list").string()});
    run(append);
  }
  fs::remove_all(work);
  *entry_count = entries.size();
  // Without compression the plain tar is the part; with it, the tar is compressed into its own
  // file and removed, so one archive remains.
  if (!description.compression) return kPlainArchiveName;
  const std::vector<uint8_t> compressed = heatshrink_compress(read_bytes(tar), *description.compression);
  write_bytes(folder / kCompressedArchiveName, compressed.data(), compressed.size());
  fs::remove(tar);
  return kCompressedArchiveName;
}

std::string size_text(const fs::path& file) {
  return std::to_string(fs::file_size(file)) + " bytes";
}

// The package's file names as the card matches them, with the name each came from.
using PartNames = std::map<std::u32string, std::string>;

// Copies `input` into the package under its own name, which must be a name the card can
// hold and, as the card matches names, no other part's.
std::string copy_part(const fs::path& input, const fs::path& folder, PartNames* names) {
  const std::string name = input.filename().string();
  const std::string problem = card::card_name_problem(name);
  if (!problem.empty()) fail("the part " + card::quoted(name) + ": names on the card cannot hold " + problem);
  // The map is shared by all parts and seeded with the fixed names, so a part named like the
  // manifest or the DfuSe file, or two parts the card would hold under one name, fail; the message
  // adds the earlier spelling when it differs.
  const auto [other, added] = names->emplace(card_key(name), name);
  if (!added) {
    fail("two parts of the package would be named " + name +
         (other->second == name ? "" : " (and " + other->second + ", the same name on the card)"));
  }
  fs::copy_file(input, folder / name);
  return name;
}

// The manifest's value for a part: its name as the card holds it.
std::string json_name(const std::string& name) {
  return json_text(on_card(name));
}

std::vector<std::string> build_into(const PackDescription& description, const fs::path& folder) {
  std::vector<std::string> lines;
  PartNames names;
  // The fixed part names are entered first so no copied part can take one of them.
  for (const char* name : {kManifestName, kDfuName, kPlainArchiveName, kCompressedArchiveName}) {
    names.emplace(card_key(name), name);
  }
  const std::string stage = copy_part(description.stage, folder, &names);
  const std::vector<uint8_t> stage_bytes = read_bytes(description.stage);
  // The CRC-32 covers the whole stage file from initial value 0; the manifest holds it in decimal
  // and the summary line as eight hex digits.
  const uint32_t stage_crc = crc32_calc_buffer(0, stage_bytes.data(), stage_bytes.size());
  char crc_text[16];
  std::snprintf(crc_text, sizeof crc_text, "%08X", stage_crc);
  lines.push_back("stage " + stage + ": " + size_text(folder / stage) + ", CRC-32 " + crc_text);

  // The manifest JSON is assembled by hand; each optional part adds its key only when present, and
  // the closing brace is added when the text is written.
  std::string json = "{\n  \"version\": 1,\n  \"target\": " + std::to_string(description.target) +
                     ",\n  \"update_name\": " + json_text(description.name) + ",\n  \"updater_stage\": " +
                     json_name(stage) + ",\n  \"updater_stage_crc32\": " + std::to_string(stage_crc);
  if (!description.firmware.empty()) {
    std::vector<DfuseImage> images;
    // All images go into one DfuSe file, each at the address from the description.
    for (const FirmwareInput& input : description.firmware) images.push_back({input.address, read_bytes(input.file)});
    const std::vector<uint8_t> dfu = dfuse_build(images, description.dfu_ids);
    write_bytes(folder / kDfuName, dfu.data(), dfu.size());
    json += ",\n  \"updater_dfu\": " + json_text(kDfuName);
    lines.push_back(std::string("firmware ") + kDfuName + ": " + std::to_string(images.size()) + " image(s), " +
                    size_text(folder / kDfuName));
  }
  if (!description.radio.empty()) {
    const std::string name = copy_part(description.radio, folder, &names);
    json += ",\n  \"updater_sil_radio_fw\": " + json_name(name);
    lines.push_back("917 radio image " + name + ": " + size_text(folder / name));
  }
  if (!description.m4.empty()) {
    const std::string name = copy_part(description.m4, folder, &names);
    json += ",\n  \"updater_sil_fw\": " + json_name(name);
    lines.push_back("917 M4 image " + name + ": " + size_text(folder / name));
  }
  if (!description.resources.empty()) {
    size_t entries = 0;
    const std::string name = build_archive(description, folder, &entries);
    json += ",\n  \"updater_resources\": " + json_text(name);
    lines.push_back("resources " + name + ": " + std::to_string(entries) + " entries and the resource manifest, " +
                    size_text(folder / name));
  }
  // The manifest is written last, after every part it names exists.
  write_text(folder / kManifestName, json + "\n}\n");
  lines.push_back(std::string("manifest ") + kManifestName + ": version 1, target " + std::to_string(description.target));
  return lines;
}

}  // namespace

std::string resource_manifest_text(const fs::path& folder, const std::string& version, uint64_t timestamp,
                                   std::vector<std::string>* entries) {
  std::vector<fs::path> paths;
  add_entries(folder, folder, &paths);
  check_card_names(paths);
  // The resource manifest is line-based: a V: and a T: line, then per entry in walk order either
  // D: and the name for a folder, or F:, the MD5 in hex, the size and the name, colon-separated,
  // for a file; names are in the card's code page.
  std::string text = "V:" + version + "\nT:" + std::to_string(timestamp) + "\n";
  for (const fs::path& path : paths) {
    const std::string name = path.generic_string();
    // A line break would split the entry's manifest line, so such names are refused.
    if (name.find('\n') != std::string::npos || name.find('\r') != std::string::npos) {
      fail("resources: the name " + name + " has a line break");
    }
    // `entries` keeps the UTF-8 name with forward slashes; only the manifest text uses the card
    // form.
    entries->push_back(name);
    if (fs::is_directory(folder / path)) {
      text += "D:" + on_card(name) + "\n";
      continue;
    }
    Md5 md5;
    std::ifstream in(folder / path, std::ios::binary);
    char buffer[65536];
    uint64_t size = 0;
    // The last read returns false with a short count, so gcount still supplies those bytes; the
    // loop ends once a read yields none.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      md5.update(buffer, static_cast<size_t>(in.gcount()));
      size += static_cast<uint64_t>(in.gcount());
    }
    // A file size must fit in 32 bits.
    if (size > UINT32_MAX) fail("resources: " + name + " is larger than 4 GiB");
    text += "F:" + md5_hex(md5.digest()) + ":" + std::to_string(size) + ":" + on_card(name) + "\n";
  }
  return text;
}

std::vector<std::string> package_build(const PackDescription& description, const fs::path& folder) {
  // Whether the folder existed decides the cleanup: a folder made here is removed on failure, one
  // that was given is only emptied.
  const bool existed = fs::exists(folder);
  // A non-empty folder is refused, so the cleanup never deletes files the build did not write.
  if (existed && (!fs::is_directory(folder) || !fs::is_empty(folder))) {
    fail(folder.string() + " exists and is not an empty folder");
  }
  fs::create_directories(folder);
  try {
    return build_into(description, folder);
  } catch (...) {
    // Nothing half-built stays behind.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    if (!existed) fs::remove(folder);
    throw;
  }
}

}  // namespace kestrum::pack
