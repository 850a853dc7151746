// The resource manifest reader on the simulated board: every line rule forwards, and
// the backward walk, which returns each entry once and ends also when empty and
// ignored lines lie between the entries. Paths that would leave "/ext" are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/toolbox/path.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "lib/toolbox/update_lib/resources/resource_manifest.h"
#include "platform/sim/chip/sdmmc_model.h"

namespace {

using toolbox_scenario::put;
using toolbox_scenario::record;

// 32 hex digits for 16 bytes. The lines below show its first and last byte as 00..ff.
const std::string kDigest = "00112233445566778899aabbccddeeff";

// Types print as numbers; the cases show V lines as 1, T as 2, D as 3 and F as 4. Only file
// entries add size and hash. A null entry prints as null and marks a walk's end.
std::string describe(const ResourceManifestEntry* entry) {
    if (!entry) return "null";
    std::string text = std::to_string(entry->type) + ":" + vexo_string_get_cstr(entry->name);
    if (entry->type == ResourceManifestEntryTypeFile) {
        char hash[8];
        // "%02x..%02x" is 6 characters plus the terminator, so it fits the 8-byte buffer.
        std::snprintf(hash, sizeof hash, "%02x..%02x", entry->hash[0], entry->hash[15]);
        text += ":" + std::to_string(entry->size) + ":" + hash;
    }
    return text;
}

struct WalkCase {
    const char* name;
    std::string content;
};
// Cases reach run's capture-free lambda through this global.
std::vector<WalkCase> g_cases;

class ResourceManifestTest : public toolbox_scenario::CardTest {
   protected:
    // Each case: everything forwards up to the first null, then everything backwards.
    static std::vector<std::string> walk_both_ways(const std::vector<WalkCase>& cases);
};

// Each case is put at /ext/Manifest anew and read with a fresh reader. Each direction stops at 20
// entries or the first null, so a walk that never ends shows as 20 entries rather than a hang.
std::vector<std::string> ResourceManifestTest::walk_both_ways(const std::vector<WalkCase>& cases) {
    g_cases = cases;
    return run([](Storage* storage) {
        for (const WalkCase& c : g_cases) {
            put(storage, "/ext/Manifest", c.content);
            ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
            // Open reports 1 for any file that exists, the empty one included.
            record("%s open %d", c.name, resource_manifest_reader_open(reader, "/ext/Manifest"));
            std::string line = "  >";
            for (int i = 0; i < 20; ++i) {
                const ResourceManifestEntry* entry = resource_manifest_reader_next(reader);
                line += " " + describe(entry);
                if (!entry) break;
            }
            record("%s", line.c_str());
            // The backward walk goes on from where the forward one stopped, not from the file's
            // end.
            line = "  <";
            for (int i = 0; i < 20; ++i) {
                const ResourceManifestEntry* entry = resource_manifest_reader_previous(reader);
                line += " " + describe(entry);
                if (!entry) break;
            }
            record("%s", line.c_str());
            resource_manifest_reader_free(reader);
        }
    });
}

TEST_F(ResourceManifestTest, LinesForwardsAndBackwards) {
    // The 2000-character line and the tab and space lines sit between real entries to test
    // skipping in both directions.
    const auto lines = walk_both_ways({
        {"example", "V:0\nT:1700000000\nD:apps\nF:" + kDigest + ":1234:apps/a.txt\n"},
        {"colon in path, CRs, no final feed", "D:dir\r\nF:" + kDigest + ":5:dir/a:b.txt\r\nD:x\r"},
        {"skipped lines", "X:something\n   \nF:" + kDigest.substr(1) + ":1:short\nD:a\n\t\n" +
                              "F:" + kDigest + ":7\n" + std::string(2000, 'D') + "\nD:b\nV:1"},
        {"digest with a bad pair", "F:0011zz33445566778899aabbccddeeff:3:z\n"},
        {"unparsable size ends the forward walk", "D:a\nF:" + kDigest + ":-4:b\nD:c\n"},
        {"empty lines everywhere", "\n\nD:a\n\n\nX\nD:b\n\n \nD:c\n\n\n"},
        {"empty file", ""},
        {"only ignored lines", "\n\nX:1\n\n"},
    });
    // The path runs from after the size's colon to the line end, so a:b.txt keeps its colon. A CR
    // before the feed is dropped, and a last line without a feed is still read. Unknown tags,
    // blank lines, a 31-digit digest and a file line without a path are passed over.
    const std::vector<std::string> expected = {
        "example open 1",
        "  > 1:0 2:1700000000 3:apps 4:apps/a.txt:1234:00..ff null",
        "  < 4:apps/a.txt:1234:00..ff 3:apps 2:1700000000 1:0 null",
        "colon in path, CRs, no final feed open 1",
        "  > 3:dir 4:dir/a:b.txt:5:00..ff 3:x null",
        "  < 3:x 4:dir/a:b.txt:5:00..ff 3:dir null",
        "skipped lines open 1",
        "  > 3:a 3:b 1:1 null",
        "  < 1:1 3:b 3:a null",
        "digest with a bad pair open 1",
        "  > 4:z:3:00..00 null",
        "  < 4:z:3:00..00 null",
        "unparsable size ends the forward walk open 1",
        "  > 3:a null",
        "  < 3:a null",
        "empty lines everywhere open 1",
        "  > 3:a 3:b 3:c null",
        "  < 3:c 3:b 3:a null",
        "empty file open 1",
        "  > null",
        "  < null",
        "only ignored lines open 1",
        "  > null",
        "  < null",
        "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ResourceManifestTest, PreviousStepsBackFromWhereNextStoppedAndRewindStartsOver) {
    // Entries are separated by a blank line and an X line, so stepping either way must skip both.
    const auto lines = run([](Storage* storage) {
        put(storage, "/ext/Manifest", "D:one\n\nD:two\nX\nD:three\n");
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        resource_manifest_reader_open(reader, "/ext/Manifest");
        std::string line;
        for (int i = 0; i < 2; ++i) line += " " + describe(resource_manifest_reader_next(reader));
        line += " |";
        // After next returned two, previous gives one, the entry before the last one returned, and
        // then null.
        for (int i = 0; i < 2; ++i) line += " " + describe(resource_manifest_reader_previous(reader));
        // Rewind returns 1, and next then starts again at the top and runs to null.
        line += " | rewind " + std::to_string(resource_manifest_rewind(reader));
        for (int i = 0; i < 4; ++i) line += " " + describe(resource_manifest_reader_next(reader));
        record("%s", line.c_str());
        resource_manifest_reader_free(reader);
        reader = resource_manifest_reader_alloc(storage);
        // A missing manifest makes open return 0.
        record("missing %d", resource_manifest_reader_open(reader, "/ext/NoManifest"));
        resource_manifest_reader_free(reader);
    });
    const std::vector<std::string> expected = {
        " 3:one 3:two | 3:one null | rewind 1 3:one 3:two 3:three null", "missing 0", "end"};
    EXPECT_EQ(lines, expected);
}

// A card that stops answering mid-walk ends the walk in either direction, told apart
// from the manifest's end; the device goes on.
TEST_F(ResourceManifestTest, ACardErrorEndsTheWalkAndIsReported) {
    const auto lines = run([](Storage* storage) {
        std::string text;
        // 100 entries, so far more remain than the 5 read before the fault.
        for (int i = 0; i < 100; ++i) text += "F:" + kDigest + ":1:dir/file" + std::to_string(i) + ".bin\n";
        put(storage, "/ext/Manifest", text);
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        resource_manifest_reader_open(reader, "/ext/Manifest");
        int entries = 0;
        for (; entries < 5 && resource_manifest_reader_next(reader); ++entries) {
        }
        record("read error %d", resource_manifest_reader_read_error(reader));
        // Turns on a data-CRC fault in the simulated card's transfers.
        sim_sdmmc_fault_transfers(SimSdFault::DataCrc, SimSdFault::None);
        while (resource_manifest_reader_next(reader)) ++entries;
        // entries < 100 shows the walk stopped early, and the error flag separates that stop from
        // the manifest's end.
        record("forwards %d of 100, read error %d", entries < 100, resource_manifest_reader_read_error(reader));
        // The card answers normally again from here.
        sim_sdmmc_fault_transfers(SimSdFault::None, SimSdFault::None);
        // Even with the card back, previous gives null and the flag stays set, so the reader does
        // not resume after a failed read.
        record("backwards %s, read error %d", describe(resource_manifest_reader_previous(reader)).c_str(),
               resource_manifest_reader_read_error(reader));
        resource_manifest_reader_free(reader);
    });
    const std::vector<std::string> expected = {"read error 0", "forwards 1 of 100, read error 1",
                                               "backwards null, read error 1", "end"};
    EXPECT_EQ(lines, expected);
}

TEST_F(ResourceManifestTest, PathsOutsideExtAreRefusedWithALogLine) {
    // Among the directory and file lines, only keep, keep/a.txt and ./ok stay within /ext; each of
    // the others climbs, starts at the root, is empty or is only dots.
    g_cases = {{"hostile",
                "D:../up\nD:/bkp\nD:keep\nF:" + kDigest + ":1:../../bkp/secret\nD:a/../../b\nD:\nD:./.\n" +
                    "F:" + kDigest + ":2:keep/a.txt\nD:.. \nF:" + kDigest + ":3:/bkp/x\nD:a\\..\\..\\b\nD:./ok\n"}};
    const SimResult result = run_result([](Storage* storage) {
        put(storage, "/ext/Manifest", g_cases[0].content);
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        resource_manifest_reader_open(reader, "/ext/Manifest");
        std::string line = ">";
        const ResourceManifestEntry* entry = nullptr;
        for (int i = 0; i < 20 && (entry = resource_manifest_reader_next(reader)); ++i) line += " " + describe(entry);
        line += " <";
        for (int i = 0; i < 20 && (entry = resource_manifest_reader_previous(reader)); ++i) {
            line += " " + describe(entry);
        }
        record("%s", line.c_str());
        resource_manifest_reader_free(reader);
    });
    // The walk back returns the same three accepted entries. ./ok passes while ./. is refused.
    const std::vector<std::string> expected = {
        "> 3:keep 4:keep/a.txt:2:00..ff 3:./ok < 3:./ok 4:keep/a.txt:2:00..ff 3:keep", "end"};
    EXPECT_EQ(storage_scenario::records(result), expected);
    // Each refused path is logged as written, except that "D:.. " is logged as '..'. Backslash
    // climbs and the empty name are refused too.
    for (const char* path : {"../up", "/bkp", "../../bkp/secret", "a/../../b", "", "./.", "..", "/bkp/x",
                             "a\\..\\..\\b"}) {
        EXPECT_NE(result.console.find(std::string("Path outside /ext refused: '") + path + "'"), std::string::npos)
            << path << "\n" << result.console;
    }
}

// The clean-up of an old resource set as the updater runs it (files forwards, folders
// backwards, each joined below "/ext") over a hostile manifest, with the backup volume
// writable: only what the manifest rightly lists below "/ext" goes.
TEST_F(ResourceManifestTest, CleanupOverAHostileManifestTouchesNothingOutsideExt) {
    g_cases = {{"hostile", "F:" + kDigest + ":1:../bkp/secret.txt\nF:" + kDigest + ":1:/bkp/secret.txt\nD:../bkp\n" +
                               "D:/bkp\nD:keep\nF:" + kDigest + ":1:keep/a.txt\nD:..\nD:.\nD:\nF:" + kDigest +
                               ":1:../ext/outside.txt\n"}};
    const auto lines = run([](Storage* storage) {
        // The backup volume is writable, so any path that slipped through would really delete
        // /bkp/secret.txt.
        storage_backup_set_readonly(storage, false);
        put(storage, "/bkp/secret.txt", "s");
        storage_common_mkdir(storage, "/ext/keep");
        put(storage, "/ext/keep/a.txt", "a");
        // outside.txt lies inside /ext, but the manifest names it as ../ext/outside.txt, which
        // leaves /ext first, so it must stay.
        put(storage, "/ext/outside.txt", "o");
        put(storage, "/ext/Manifest", g_cases[0].content);
        ResourceManifestReader* reader = resource_manifest_reader_alloc(storage);
        resource_manifest_reader_open(reader, "/ext/Manifest");
        VexoString* path = vexo_string_alloc();
        // Acts only on entries of the given type, joins the name below /ext and logs
        // storage_common_remove's result.
        const auto remove = [storage, path](const ResourceManifestEntry* entry, ResourceManifestEntryType type) {
            if (entry->type != type) return;
            path_concat("/ext", vexo_string_get_cstr(entry->name), path);
            record("remove %s: %d", vexo_string_get_cstr(path), storage_common_remove(storage, vexo_string_get_cstr(path)));
        };
        const ResourceManifestEntry* entry = nullptr;
        // Files go forwards first, then folders backwards, so keep/a.txt is removed before keep,
        // which must be empty by then.
        for (int i = 0; i < 20 && (entry = resource_manifest_reader_next(reader)); ++i) {
            remove(entry, ResourceManifestEntryTypeFile);
        }
        for (int i = 0; i < 20 && (entry = resource_manifest_reader_previous(reader)); ++i) {
            remove(entry, ResourceManifestEntryTypeDirectory);
        }
        vexo_string_free(path);
        resource_manifest_reader_free(reader);
        for (const char* file : {"/bkp/secret.txt", "/ext/outside.txt", "/ext/keep"}) {
            // A path counts as kept when either storage_file_exists or a successful stat finds it,
            // covering both the files and the folder.
            record("%s %s", file, storage_file_exists(storage, file) || storage_common_stat(storage, file, nullptr) == FSE_OK
                                      ? "kept"
                                      : "gone");
        }
    });
    const std::vector<std::string> expected = {"remove /ext/keep/a.txt: 0", "remove /ext/keep: 0", "/bkp/secret.txt kept",
                                               "/ext/outside.txt kept", "/ext/keep gone", "end"};
    EXPECT_EQ(lines, expected);
}

}  // namespace
