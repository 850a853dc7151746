// Toolbox scenarios: the storage service on the simulated board with a card made by
// the system tools, shared by the suite; each scenario starts from the card as made.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "tools/common/card_image.h"

namespace toolbox_scenario {

using storage_scenario::record;

class CardTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        image_ = (std::filesystem::current_path() / ("toolbox-card-" + std::to_string(getpid()) + ".img")).string();
        kestrum::card::make_with_tools(image_, 300 * 2048);
    }
    static void TearDownTestSuite() { std::filesystem::remove(image_); }

    static std::vector<std::string> run(void (*body)(Storage*)) {
        const SimResult result = storage_scenario::run(storage_scenario::card(image_), body);
        EXPECT_NE(result.outcome, SimOutcome::Halted) << result.message << result.console;
        return storage_scenario::records(result);
    }
    static SimResult run_result(void (*body)(Storage*)) {
        return storage_scenario::run(storage_scenario::card(image_), body);
    }
    static inline std::string image_;
};

// Host-side shortcuts for scenario bodies: a whole file in, a whole file out.
inline void put(Storage* storage, const char* path, const std::string& data) {
    File* file = storage_file_alloc(storage);
    EXPECT_TRUE(storage_file_open(file, path, FSAM_WRITE, FSOM_CREATE_ALWAYS)) << path;
    EXPECT_EQ(storage_file_write(file, data.data(), data.size()), data.size()) << path;
    storage_file_free(file);
}

// The file's contents, or "<missing>".
inline std::string get(Storage* storage, const char* path) {
    File* file = storage_file_alloc(storage);
    std::string data = "<missing>";
    if (storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        data.assign(storage_file_size(file), '\0');
        data.resize(storage_file_read(file, data.data(), data.size()));
    }
    storage_file_free(file);
    return data;
}

}  // namespace toolbox_scenario
