// Resource archives as the people who ship updates make them: the same resources packed
// by GNU tar, bsdtar and Python's tarfile in each of their formats, installed by the
// update on the simulated board over an old resource set. Each must complete with every
// resource on the card byte for byte, long names and names beyond ASCII included (under
// the same name on the card from every writer), and the old set gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "applications/system/updater/tests/update_scenario.h"
#include "tests/third_party/tar_tools.h"
#include "tools/common/cp850.h"

namespace {

namespace fs = std::filesystem;
using namespace update_scenario;
using kestrum::test::TarWriter;

struct WriterCase {
    const char* name;
    TarWriter writer;
};

void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

std::vector<WriterCase> writer_cases() {
    std::vector<WriterCase> cases;
    for(const TarWriter& writer : kestrum::test::tar_writers()) cases.push_back({writer.name, writer});
    return cases;
}

// `files` (their card paths, in code page 850) and their resource manifest packed from
// a folder by `writer`, as "./...". The folder's names are in UTF-8 for a writer that puts
// names into the archive as UTF-8, else in the code page, as the card holds them.
std::string archive_by(const TarWriter& writer, const std::map<std::string, std::string>& files) {
    const fs::path dir = fs::temp_directory_path() / ("res-interop-" + std::to_string(getpid()));
    fs::remove_all(dir);
    for(const auto& [card_path, data] : files) {
        const std::string path = writer.utf8_names ? kestrum::card::cp850_to_utf8(card_path) : card_path;
        fs::create_directories((dir / "in" / path).parent_path());
        std::ofstream(dir / "in" / path, std::ios::binary) << data;
    }
    const std::string out = (dir / "resources.tar").string();
    std::string output;
    const int status =
        kestrum::card::run_program(kestrum::test::tar_command(writer, out, (dir / "in").string(), "."), &output);
    EXPECT_EQ(status, 0) << output;
    const std::string archive = file_bytes(out);
    fs::remove_all(dir);
    return archive;
}

class ResourceArchiveInterop : public UpdateCardSuite<WriterCase> {};

TEST_P(ResourceArchiveInterop, InstallsEveryResourceByteForByte) {
    const TarWriter& writer = GetParam().writer;
    g_setup = UpdateSetup{};
    Package& p = g_setup.package;
    p.resources = resource_tree(12, 30000, 7);
    p.resources["res/empty.bin"] = "";
    for(const std::string& path : kestrum::test::long_tar_paths("res", writer.path_limit)) {
        p.resources[path] = random_bytes(700, static_cast<uint32_t>(path.size()));
    }
    // Names beyond ASCII, by their bytes on the card (code page 850): "Grüße.txt" and
    // "café/über.bin".
    p.resources["res/Gr\x81\xE1" "e.txt"] = "gruss";
    p.resources["caf\x82/\x81" "ber.bin"] = random_bytes(900, 5);
    finish(p, R"(, "updater_resources": "resources.tar")", false, false, false);
    p.resources["Manifest"] = manifest_of(p.resources, dirs_of(p.resources));
    p.archive = archive_by(writer, p.resources);
    g_setup.old = old_resources();

    const std::string copy = card_ + ".run";
    const Outcome outcome = run_update(card_, copy);
    ASSERT_NE(outcome.result.outcome, SimOutcome::Halted) << outcome.result.message << outcome.result.console;
    EXPECT_EQ(outcome.result.outcome, SimOutcome::Reset) << testing::PrintToString(outcome.records);
    for(const std::string& line : outcome.records) {
        EXPECT_EQ(line.find("failed"), std::string::npos) << line;
    }
    const auto card = read_back(copy);
    fs::remove(copy);
    const std::string n = std::to_string(p.resources.size());
    const std::vector<std::string> expected = {"old resources left 0 of 5",
                                               "new resources identical " + n + " missing 0 of " + n,
                                               "bkp: keep.txt kept", "end"};
    EXPECT_EQ(card, expected);
}

INSTANTIATE_TEST_SUITE_P(Writers, ResourceArchiveInterop, testing::ValuesIn(writer_cases()), case_name<WriterCase>);

}  // namespace

// An archive that holds a file over the package's own archive, in the card's case or
// another: the resource stage cannot write it while it reads the archive, so the update
// fails at once with the stage's error, and the package stays whole for a retry.
class OwnArchiveInResources : public UpdateCardSuite<WriterCase> {};

TEST_P(OwnArchiveInResources, FailsTheStageAndKeepsThePackage) {
    g_setup = UpdateSetup{};
    Package& p = g_setup.package;
    p.resources = resource_tree(4, 4000, 9);
    p.resources[GetParam().name] = "not the archive";
    finish(p, R"(, "updater_resources": "resources.tar")", false, false, false);
    p.archive = archive_by(kestrum::test::tar_writers()[1], p.resources);
    g_setup.old = old_resources();

    const std::string copy = card_ + ".run";
    const Outcome outcome = run_update(card_, copy);
    ASSERT_NE(outcome.result.outcome, SimOutcome::Halted) << outcome.result.message << outcome.result.console;
    std::string error;
    for(const std::string& line : outcome.records) {
        if(line.rfind("stage 13 '", 0) == 0) error = line.substr(10);
    }
    EXPECT_EQ(error.rfind("SD I/O error|#[11-", 0), 0U) << testing::PrintToString(outcome.records);
    const SimResult kept = storage_scenario::run(storage_scenario::card(copy), [](Storage* storage) {
        const std::string archive = toolbox_scenario::get(storage, (std::string(kPackage) + "/resources.tar").c_str());
        record("package archive %s", archive == g_setup.package.archive ? "kept" : "changed");
    });
    fs::remove(copy);
    EXPECT_EQ(storage_scenario::records(kept), (std::vector<std::string>{"package archive kept", "end"}));
}

INSTANTIATE_TEST_SUITE_P(Names, OwnArchiveInResources,
                         testing::Values(WriterCase{"update/pkg/resources.tar", {}},
                                         WriterCase{"Update/PKG/Resources.TAR", {}}),
                         case_name<WriterCase>);
