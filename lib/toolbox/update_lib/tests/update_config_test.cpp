// The pointer file and the update manifest on the simulated board: the pointer's
// 255-byte rule, the manifest's keys and number conversions, and the load's checks in
// their order with their results and log lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "lib/toolbox/update_lib/update_config.h"

namespace {

using toolbox_scenario::put;
using toolbox_scenario::record;

class UpdateConfigTest : public toolbox_scenario::CardTest {};

// Whether the board's log shows `line`.
bool logged(const SimResult& result, const std::string& line) {
    // Searches the whole console output, so a line counts as logged wherever it appears.
    return result.console.find(line) != std::string::npos;
}

TEST_F(UpdateConfigTest, PointerFileIsReadAsStoredUpToItsFirst255Bytes) {
    // run_result keeps the console next to the records, so the log lines can be checked after the
    // run.
    const SimResult result = run_result([](Storage* storage) {
        struct Case {
            const char* name;
            std::string content;
            bool present;
        };
        // "long" is 5 + 300 = 305 bytes, of which 255 come back; "exactly 255" is 5 + 250. A
        // trailing newline is kept as read.
        const Case cases[] = {{"plain", "/ext/pkg/manifest.json", true},
                              {"newline", "/ext/pkg/manifest.json\n", true},
                              {"long", "/ext/" + std::string(300, 'a'), true},
                              {"exactly 255", "/ext/" + std::string(250, 'b'), true},
                              {"empty", "", true},
                              {"absent", "", false}};
        for (const Case& c : cases) {
            // Cleared first so the absent case finds nothing left from the previous case.
            storage_common_remove(storage, UPDATE_POINTER_FILE_PATH);
            if (c.present) put(storage, UPDATE_POINTER_FILE_PATH, c.content);
            // Starts as "stale" to show the read replaces it; both failing cases leave it empty.
            VexoString* path = vexo_string_alloc_set_str("stale");
            const bool ok = update_config_read_pointer_file(storage, path);
            const std::string text = vexo_string_get_cstr(path);
            // The prefix check shows the stored text comes back unchanged up to the cut.
            record("%s: %d size %zu prefix %d newline %d", c.name, ok, text.size(),
                   text == c.content.substr(0, text.size()), !text.empty() && text.back() == '\n');
            vexo_string_free(path);
        }
    });
    const std::vector<std::string> expected = {"plain: 1 size 22 prefix 1 newline 0",
                                               "newline: 1 size 23 prefix 1 newline 1",
                                               "long: 1 size 255 prefix 1 newline 0",
                                               "exactly 255: 1 size 255 prefix 1 newline 0",
                                               "empty: 0 size 0 prefix 1 newline 0",
                                               "absent: 0 size 0 prefix 1 newline 0",
                                               "end"};
    EXPECT_EQ(storage_scenario::records(result), expected);
    // The empty file opens but yields 0 bytes; the absent one fails to open and logs its path.
    EXPECT_TRUE(logged(result, "Ptr read failed: OK, Bytes: 0")) << result.console;
    EXPECT_TRUE(logged(result, "Ptr open failed: /ext/.sys_update.txt, Err: ")) << result.console;
}

TEST_F(UpdateConfigTest, ManifestKeysAndNumberConversions) {
    const auto lines = run([](Storage*) {
        // Keys match in any case, and of duplicate stage keys the first, S, wins over second.
        const char* cases[] = {
            R"({"version": 1, "target": 7, "updater_stage_crc32": 3735928559, "updater_stage": "s.bin",
                "updater_resources": "r.tar", "updater_sil_fw": "m4.rps", "updater_sil_radio_fw": "nwp.rps",
                "updater_dfu": "fw.dfu", "update_name": "Demo", "other": [1, 2]})",
            R"({"VERSION": 1.9, "Target": 261, "UPDATER_STAGE": "S", "updater_stage": "second"})",
            R"({"version": "1", "target": -1, "updater_stage_crc32": -5, "updater_dfu": 12})",
            R"({"version": 4294967296, "updater_stage_crc32": 1e300, "target": 255.99})",
            R"({"version": -1e999, "target": 1e999})",
            R"([1, 2, 3])",
            "{\"version\": 1, \"updater_stage\": \"tr",
            R"(no json)",
            R"([[[[[[[[[1]]]]]]]]])",
            R"({"a": [[[[[[[1]]]]]]], "version": 1})",
        };
        for (const char* json : cases) {
            UpdateManifest* manifest = updater_manifest_alloc();
            // Set before the parse: successful parses leave the name from the JSON or empty, and
            // failed ones leave "kept".
            vexo_string_set_str(manifest->update_name, "kept");
            const bool ok = updater_manifest_init_from_memory(manifest, reinterpret_cast<const uint8_t*>(json),
                                                              std::strlen(json));
            std::string paths;
            for (int field = 0; field <= 5; ++field) {
                const VexoString* path = updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(field));
                paths += std::string(" ") + (path ? vexo_string_get_cstr(path) : "<none>");
            }
            record("%d v%lu t%u c%lu%s [%s]", ok, static_cast<unsigned long>(updater_manifest_get_version(manifest)),
                   updater_manifest_get_target(manifest),
                   static_cast<unsigned long>(updater_manifest_get_updater_stage_crc32(manifest)), paths.c_str(),
                   vexo_string_get_cstr(manifest->update_name));
            updater_manifest_free(manifest);
        }
        // Freeing a null manifest must not crash.
        updater_manifest_free(nullptr);
    });
    // 1.9 gives 1, and target 261 gives 5 (261 - 256). Target -1, 255.99 and infinity give 255.
    // 4294967296 and 1e300 give 4294967295, and negative versions and CRCs give 0. A string
    // version and a number in a path field count as absent. A top-level array parses with
    // defaults, truncated or non-JSON text fails, and nine nested arrays fail while an object
    // holding seven passes.
    const std::vector<std::string> expected = {
        "1 v1 t7 c3735928559 s.bin r.tar m4.rps nwp.rps fw.dfu <none> [Demo]",
        "1 v1 t5 c0 S     <none> []",
        "1 v0 t255 c0      <none> []",
        "1 v4294967295 t255 c4294967295      <none> []",
        "1 v0 t255 c0      <none> []",
        "1 v0 t0 c0      <none> []",
        "0 v0 t0 c0      <none> [kept]",
        "0 v0 t0 c0      <none> [kept]",
        "0 v0 t0 c0      <none> [kept]",
        "1 v1 t0 c0      <none> []",
        "end"};
    EXPECT_EQ(lines, expected);
}

// A package on the card and the pointer naming its manifest, then the load.
struct Package {
    const char* name;
    // Without "{crc}" the manifest is used as written.
    std::string manifest;          // "{crc}" stands for the stage file's CRC-32
    // Where the load looks. The manifest itself is always written to update.json, so a different
    // path tests opening.
    std::string manifest_path = "/ext/pkg/update.json";
    // False leaves the stage file off the card.
    bool stage_file = true;
};

// Stage file body; its CRC-32 is what "{crc}" becomes.
constexpr const char* kStage = "stage contents";

std::string with_crc(std::string text) {
    // Only the first "{crc}" is replaced, by the decimal CRC-32 of kStage, since the manifest
    // takes the CRC as a JSON number.
    const size_t at = text.find("{crc}");
    if (at != std::string::npos) {
        text.replace(at, 5, std::to_string(crc32_calc_buffer(0, kStage, std::strlen(kStage))));
    }
    return text;
}

TEST_F(UpdateConfigTest, LoadChecksVersionTargetAndStageInOrder) {
    const SimResult result = run_result([](Storage* storage) {
        storage_common_mkdir(storage, "/ext/pkg");
        // Stage named relative to the manifest's folder with its right CRC.
        const std::string good = R"("updater_stage": "stage.bin", "updater_stage_crc32": {crc})";
        const Package cases[] = {
            {"ok", R"({"version": 1, "target": 7, )" + good + R"(, "updater_dfu": "/fw.dfu"})"},
            {"upper case, 1.9, 263", R"({"Version": 1.9, "TARGET": 263, "Updater_Stage": "stage.bin",
                                        "UPDATER_STAGE_CRC32": {crc}})"},
            {"version string", R"({"version": "1", "target": 7, )" + good + "}"},
            {"version 2", R"({"version": 2, "target": 7, )" + good + "}"},
            {"target 261", R"({"version": 1, "target": 261, )" + good + "}"},
            {"stage empty", R"({"version": 1, "target": 7, "updater_stage": "", "updater_dfu": "fw.dfu",
                               "updater_resources": "r.tar", "updater_sil_fw": "a", "updater_sil_radio_fw": "b"})"},
            {"stage absent", R"({"version": 1, "target": 7, )" + good + "}", "/ext/pkg/update.json", false},
            {"stage crc", R"({"version": 1, "target": 7, "updater_stage": "stage.bin", "updater_stage_crc32": 1})"},
            {"zero length", ""},
            {"not json", "version = 1"},
            // The file system ends a name at a control character, so the newline a
            // pointer file may end in does not keep the manifest from opening.
            {"path with newline", R"({"version": 1})", "/ext/pkg/update.json\n"},
            {"path absent", R"({"version": 1})", "/ext/pkg/other.json"},
            {"climbing path", R"({"version": 1, "target": 7, )" + good + R"(, "updater_resources": "../../bkp/x"})"},
            {"deep", std::string(100, '[') + std::string(100, ']')},
            {"too large", R"({"version": 1, "pad": ")" + std::string(UPDATE_MANIFEST_MAX_SIZE, 'x') + "\"}"},
        };
        for (const Package& c : cases) {
            // Removed, then written back unless stage_file is false, so each case starts from a
            // known card.
            storage_common_remove(storage, "/ext/pkg/stage.bin");
            if (c.stage_file) put(storage, "/ext/pkg/stage.bin", kStage);
            put(storage, "/ext/pkg/update.json", with_crc(c.manifest));
            UpdateConfig* config = update_config_alloc();
            // The load reads the manifest at c.manifest_path and runs its checks.
            const UpdateConfigValidation validation = update_config_load(config, c.manifest_path.c_str());
            const UpdateManifest* manifest = update_config_get_manifest(config);
            record("%s: %d stage '%s' dfu '%s'", c.name, validation, vexo_string_get_cstr(manifest->updater_stage),
                   vexo_string_get_cstr(manifest->updater_dfu));
            update_config_free(config);
        }
    });
    // Names are joined below the manifest's folder, a leading slash included. The device's target
    // is 7, so 263 passes (263 - 256 = 7) and 261 gives 8. A manifest holding only version 1 fails
    // the target. Failed parses, reads or a climbing resources path give 3, the climbing case
    // leaving the stage name unjoined. A missing manifest gives 1, a missing or empty stage 4, a
    // wrong CRC 5 and a wrong version 9.
    const std::vector<std::string> expected = {
        "ok: 0 stage '/ext/pkg/stage.bin' dfu '/ext/pkg/fw.dfu'",
        "upper case, 1.9, 263: 0 stage '/ext/pkg/stage.bin' dfu ''",
        "version string: 9 stage '/ext/pkg/stage.bin' dfu ''",
        "version 2: 9 stage '/ext/pkg/stage.bin' dfu ''",
        "target 261: 8 stage '/ext/pkg/stage.bin' dfu ''",
        "stage empty: 4 stage '' dfu '/ext/pkg/fw.dfu'",
        "stage absent: 4 stage '/ext/pkg/stage.bin' dfu ''",
        "stage crc: 5 stage '/ext/pkg/stage.bin' dfu ''",
        "zero length: 3 stage '' dfu ''",
        "not json: 3 stage '' dfu ''",
        "path with newline: 8 stage '' dfu ''",
        "path absent: 1 stage '' dfu ''",
        "climbing path: 3 stage 'stage.bin' dfu ''",
        "deep: 3 stage '' dfu ''",
        "too large: 3 stage '' dfu ''",
        "end"};
    EXPECT_EQ(storage_scenario::records(result), expected);
    // One log line per failing check, plus the resolved stage path on success.
    for (const char* line : {"[Updater] \033[0mUpdater stage from manifest: /ext/pkg/stage.bin",
                             "Manifest version mismatch: expected 1, got 0",
                             "Manifest version mismatch: expected 1, got 2",
                             "Target mismatch: manifest for '5', device is '7'", "Stage path is empty in manifest",
                             "Failed to open stage file /ext/pkg/stage.bin",
                             "Stage /ext/pkg/stage.bin CRC mismatch: expected 00000001, got ",
                             "Failed to read manifest '/ext/pkg/update.json'",
                             "Failed to open manifest '/ext/pkg/other.json'",
                             "Manifest path leaves the package folder: '../../bkp/x'"}) {
        EXPECT_TRUE(logged(result, line)) << line << "\n" << result.console;
    }
}

}  // namespace
