// Whole updates on the simulated board. The parent builds a package (manifest with its
// stage CRC, DfuSe file, 917 images, resource archive made by GNU tar) and a card
// image; in a child, from power-on, a set-up thread writes the package, an old
// resource set and a file on "/bkp" to the card, then the update task runs with a
// progress callback that records stages and errors and can inject a fault when a stage
// reaches a percentage. The card's changes go to a copy of the image, which a second
// child reads back. As the whole device, the set-up thread starts the rest of the
// image's service table instead (power, both displays with their panels, the GUI and
// the updater service), and the stages come from the log port.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "applications/services/storage/tests/storage_scenario.h"
#include "applications/system/updater/updater.h"
#include "applications/system/updater/worker/update_task.h"
#include "lib/toolbox/crc32_calc.h"
#include "lib/toolbox/tests/toolbox_scenario.h"
#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/board/sim_battery.h"
#include "platform/sim/board/sim_bq25798.h"
#include "platform/sim/chip/sim_flash.h"
#include "platform/sim/board/sim_led_panel.h"
#include "platform/sim/board/sim_si917.h"
#include "platform/sim/board/sim_ssd1320.h"
#include "tools/common/card_image.h"
#include "tools/kestrum-pack/dfuse_writer.h"
#include "tools/common/stage_lines.h"

namespace update_scenario {

using storage_scenario::record;

inline std::string random_bytes(size_t size, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for(char& b : bytes) b = static_cast<char>(gen() & 0xFF);
    return bytes;
}

constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kDfuAddress = kFlashBase + 0x40000;  // page 32
constexpr const char* kPackage = "/ext/update/pkg";

// The parts of a package, as bytes, and its manifest's fields.
struct Package {
    std::string firmware;  // the flash image at firmware_address
    uint32_t firmware_address = kDfuAddress;
    std::string radio;
    std::string m4;
    std::map<std::string, std::string> resources;  // path below /ext -> contents
    std::string manifest;                          // the JSON, made by finish()
    std::string dfu;
    std::string archive;
    std::string stage = "stage file";
};

// Old resources on the card before the update, listed in the old /ext/Manifest.
struct OldResources {
    std::map<std::string, std::string> files;
    std::vector<std::string> dirs;
    std::string manifest;
};

// A resource tree of `count` files spread over a few folders, `total` bytes in all.
inline std::map<std::string, std::string> resource_tree(size_t count, size_t total, uint32_t seed) {
    std::map<std::string, std::string> files;
    for(size_t i = 0; i < count; ++i) {
        const std::string path = "res/dir" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".bin";
        files[path] = random_bytes(total / count + (i % 13), seed + static_cast<uint32_t>(i));
    }
    return files;
}

// The archive of `files` (with a resource manifest listing them) made by GNU tar.
inline std::string tar_of(const std::map<std::string, std::string>& files, const std::string& manifest) {
    const auto dir = std::filesystem::temp_directory_path() / ("update-res-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    for(const auto& [path, data] : files) {
        std::filesystem::create_directories((dir / path).parent_path());
        std::ofstream(dir / path, std::ios::binary) << data;
    }
    std::ofstream(dir / "Manifest", std::ios::binary) << manifest;
    const std::string out = dir.string() + ".tar";
    std::string output;
    const int status = kestrum::card::run_program(
        {"tar", "--format=ustar", "--owner=0", "--group=0", "-cf", out, "-C", dir.string(), "."}, &output);
    EXPECT_EQ(status, 0) << output;
    std::ifstream in(out, std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    std::filesystem::remove(out);
    return archive;
}

inline std::string manifest_of(const std::map<std::string, std::string>& files, std::vector<std::string> dirs) {
    std::string text = "V:0\nT:1700000000\n";
    for(const std::string& dir : dirs) text += "D:" + dir + "\n";
    for(const auto& [path, data] : files) {
        text += "F:00112233445566778899aabbccddeeff:" + std::to_string(data.size()) + ":" + path + "\n";
    }
    return text;
}

inline std::vector<std::string> dirs_of(const std::map<std::string, std::string>& files) {
    std::vector<std::string> dirs;
    for(const auto& [path, data] : files) {
        for(size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
            const std::string dir = path.substr(0, at);
            if(std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
        }
    }
    return dirs;
}

// DfuSe file, archive and manifest from the parts; `json_extra` goes into the manifest.
inline void finish(Package& p, const std::string& json_extra = "", bool with_dfu = true, bool with_917 = true,
                   bool with_resources = true) {
    std::vector<uint8_t> image(p.firmware.begin(), p.firmware.end());
    p.dfu = with_dfu ? std::string() : "";
    if(with_dfu) {
        const auto bytes = kestrum::pack::dfuse_build({{kDfuAddress, image}}, {});
        p.dfu.assign(bytes.begin(), bytes.end());
    }
    if(with_resources) p.archive = tar_of(p.resources, manifest_of(p.resources, dirs_of(p.resources)));
    const uint32_t crc = crc32_calc_buffer(0, p.stage.data(), p.stage.size());
    p.manifest = "{\"version\": 1, \"target\": 7, \"updater_stage\": \"stage.bin\", \"updater_stage_crc32\": " +
                 std::to_string(crc) + ", \"update_name\": \"test\"";
    if(with_dfu) p.manifest += ", \"updater_dfu\": \"firmware.dfu\"";
    if(with_917) p.manifest += ", \"updater_sil_radio_fw\": \"radio.rps\", \"updater_sil_fw\": \"m4.rps\"";
    if(with_resources) p.manifest += ", \"updater_resources\": \"resources.tar\"";
    p.manifest += json_extra + "}";
}

inline OldResources old_resources() {
    OldResources old;
    old.files = {{"old/a.txt", "old a"}, {"old/sub/b.txt", "old b"}, {"old/c.txt", "old c"}};
    old.dirs = {"old", "old/sub"};
    old.manifest = manifest_of(old.files, old.dirs);
    return old;
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file below `folder`, by its path relative to it.
inline std::map<std::string, std::string> files_below(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if(entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).generic_string()] = file_bytes(entry.path());
        }
    }
    return files;
}

// The package kestrum-pack built into `package` from tools/demo-package's inputs in
// `inputs` (its firmware image loads at the start of the flash), as the scenario
// writes it onto the card; the resources are the folder it packed.
inline void load_packed(Package& p, const std::filesystem::path& inputs, const std::filesystem::path& package) {
    p.firmware = file_bytes(inputs / "firmware.bin");
    p.firmware_address = kFlashBase;
    p.radio = file_bytes(inputs / "radio.rps");
    p.m4 = file_bytes(inputs / "m4.rps");
    p.resources = files_below(inputs / "resources");
    p.stage = file_bytes(inputs / "stage.bin");
    p.manifest = file_bytes(package / "manifest.json");
    p.dfu = file_bytes(package / "firmware.dfu");
    p.archive = file_bytes(package / "resources.tar");
}

enum class Fault { None, ReadError, WriteError, RemoveCard };

// When the update reaches `stage` at `percent` or more, `fault` starts; a read or write
// fault ends when the stage changes.
struct FaultPlan {
    Fault fault = Fault::None;
    UpdateTaskStage stage = 0;
    uint8_t percent = 0;
};

// What one scenario does, set in the parent before the child is forked.
struct UpdateSetup {
    Package package;
    OldResources old;
    SimSi917Config chip;
    FaultPlan fault;
    std::function<void(Storage*)> extra;  // more set-up on the card, after the package
    bool whole_device = false;            // every service of the image, with both panels
    SimBatteryConfig battery;
    void (*charger)() = nullptr;          // the charger's faults, after it is attached
};

inline UpdateSetup g_setup;
// Called when the stage changes: in the worker (before the new stage's fault is armed),
// or, as the whole device, when the log port has shown the stage's line.
inline void (*g_on_stage)(UpdateTaskStage stage) = nullptr;
// Called in the child when the run has ended, before the board is read.
inline void (*g_after_run)() = nullptr;
inline UpdateTask* g_task = nullptr;
inline bool g_fault_on = false;
inline UpdateTaskStage g_last_stage = 0;

inline void set_fault(bool on) {
    const Fault fault = g_setup.fault.fault;
    if(fault == Fault::RemoveCard) {
        if(on) sim_sdmmc_remove_card();
        return;
    }
    const SimSdFault read = on && fault == Fault::ReadError ? SimSdFault::DataCrc : SimSdFault::None;
    const SimSdFault write = on && fault == Fault::WriteError ? SimSdFault::DataCrc : SimSdFault::None;
    sim_sdmmc_fault_transfers(read, write);
    g_fault_on = on;
}

inline void on_progress(const char* status, uint8_t progress, bool failed, void*) {
    const UpdateTaskState* state = update_task_get_state(g_task);
    if(state->stage != g_last_stage) {
        if(g_fault_on) set_fault(false);
        g_last_stage = state->stage;
        if(g_on_stage) g_on_stage(state->stage);
        std::string text = status;
        for(char& c : text) {
            if(c == '\n') c = '|';
        }
        record("stage %u '%s' %u%s", state->stage, text.c_str(), progress, failed ? " failed" : "");
    }
    const FaultPlan& plan = g_setup.fault;
    if(plan.fault != Fault::None && state->stage == plan.stage && state->stage_progress >= plan.percent &&
       !g_fault_on) {
        record("fault at %u-%u", state->stage, state->stage_progress);
        set_fault(true);
        g_setup.fault.fault = plan.fault == Fault::RemoveCard ? Fault::None : plan.fault;
        g_setup.fault.stage = plan.fault == Fault::RemoveCard ? 0 : plan.stage;
    }
}

inline void put(Storage* storage, const std::string& path, const std::string& data) {
    storage_simply_mkdir(storage, std::filesystem::path(path).parent_path().c_str());
    toolbox_scenario::put(storage, path.c_str(), data);
}

inline void mkdirs(Storage* storage, const std::string& path) {
    std::string at;
    for(size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        at = path.substr(0, slash);
        storage_simply_mkdir(storage, at.c_str());
        if(slash == std::string::npos) break;
    }
}

inline void write_package(Storage* storage) {
    const UpdateSetup& s = g_setup;
    mkdirs(storage, kPackage);
    const std::string pkg = kPackage;
    put(storage, pkg + "/update.json", s.package.manifest);
    put(storage, pkg + "/stage.bin", s.package.stage);
    if(!s.package.dfu.empty()) put(storage, pkg + "/firmware.dfu", s.package.dfu);
    if(!s.package.radio.empty()) put(storage, pkg + "/radio.rps", s.package.radio);
    if(!s.package.m4.empty()) put(storage, pkg + "/m4.rps", s.package.m4);
    if(!s.package.archive.empty()) put(storage, pkg + "/resources.tar", s.package.archive);
    put(storage, "/ext/.sys_update.txt", pkg + "/update.json");
    for(const std::string& dir : s.old.dirs) mkdirs(storage, "/ext/" + dir);
    for(const auto& [path, data] : s.old.files) put(storage, "/ext/" + path, data);
    if(!s.old.manifest.empty()) put(storage, "/ext/Manifest", s.old.manifest);
    storage_backup_set_readonly(storage, false);
    put(storage, "/bkp/keep.txt", "kept");
    storage_backup_set_readonly(storage, true);
    if(s.extra) s.extra(storage);
}

inline int32_t setup_thread(void*) {
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    write_package(storage);
    vexo_record_close(RECORD_STORAGE);
    record("package written");
    if(g_setup.whole_device) {
        // The rest of the image's table, in its order, as start-up starts it.
        for(size_t i = 0; i < KESTRUM_SERVICES_COUNT; ++i) {
            if(KESTRUM_SERVICES[i].app != storage_srv) kestrum_start_service(&KESTRUM_SERVICES[i]);
        }
        return 0;
    }
    g_task = update_task_alloc();
    update_task_set_progress_cb(g_task, on_progress, nullptr);
    update_task_start(g_task);
    // The task is left to the device's reset (or to the end of the run after a failure).
    return 0;
}

inline int32_t init_thread(void*) {
    vexo_hal_init();
    vexo_hal_serial_control_set_logging_config(VexoHalSerialIdUsart6, 230400);
    kestrum_start_service(&KESTRUM_SERVICE_STORAGE);
    VexoThread* setup = vexo_thread_alloc_ex("Setup", 8192, setup_thread, nullptr);
    vexo_thread_start(setup);
    vexo_background();
    return 0;
}

// What the board showed at the end of an update.
struct Outcome {
    SimResult result;
    std::vector<std::string> records;
    std::string flash;  // the flash where the DfuSe element goes, as long as the firmware
    std::string radio, m4;
    bool radio_installed = false, m4_installed = false;
};

// A small package of every part (a firmware of two pages, both 917 images, 20 resource
// files) over the old resource set.
inline void small_update(UpdateSetup& s) {
    Package& p = s.package;
    p.firmware = random_bytes(2 * 8192 - 100, 1);
    p.radio = random_bytes(12000, 2);
    p.m4 = random_bytes(8000, 3);
    p.resources = resource_tree(20, 40000, 4);
    finish(p);
    s.old = old_resources();
}

// Scenarios from one blank card made for the suite, each run on a copy of it.
template <typename Case>
class UpdateCardSuite : public testing::TestWithParam<Case> {
   protected:
    static void SetUpTestSuite() {
        card_ = (std::filesystem::current_path() / ("update-card-" + std::to_string(getpid()) + ".img")).string();
        kestrum::card::make_with_tools(card_, 300 * 2048);
    }
    static void TearDownTestSuite() { std::filesystem::remove(card_); }
    static inline std::string card_;
};

// A case's name as the test's name: its `name` with '_' for what is not a letter or digit.
template <typename Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.name;
    for(char& c : name) {
        if(!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// The update task's stage lines on the log port, each handed to g_on_stage when it has
// been shown.
inline void watch_stages(const char* data, size_t size) {
    static kestrum::tools::StageLines lines;
    lines.take(data, size, [](int stage) {
        if(g_on_stage) g_on_stage(static_cast<UpdateTaskStage>(stage));
    });
}

// Runs the update on a copy of `card` (kept in `copy` for read_back).
inline Outcome run_update(const std::string& card, const std::string& copy, uint64_t max_ns = 3600 * kSimSecond) {
    std::filesystem::copy_file(card, copy, std::filesystem::copy_options::overwrite_existing);
    const SimResult result = sim_test_scenario([&] {
        sim_sdmmc_insert_card(storage_scenario::card(copy, SimSdCardKind::SdV2HighCapacity, true));
        sim_si917_attach(g_setup.chip);
        if(g_setup.whole_device) {
            sim_battery_configure(g_setup.battery);
            sim_bq25798_attach();
            if(g_setup.charger) g_setup.charger();
            sim_led_panel_attach();
            sim_ssd1320_attach();
            sim_console_set_listener(watch_stages);
        }
        sim_harness_boot([] { kestrum_boot(init_thread); });
        // Until the device resets, or the update has failed (as the whole device, until
        // it resets or max_ns have passed: the error stays). The condition runs at every
        // step of the board: only the console's new text is searched.
        static size_t searched = 0;
        sim_harness_run_until(
            [] {
                const std::string& text = sim_console_text();
                if(text.size() == searched) return false;  // nothing new: checked at every step
                const size_t from = searched > 64 ? searched - 64 : 0;
                searched = text.size();
                return text.size() > from && !g_setup.whole_device &&
                       (text.find("@stage 13 ", from) != std::string::npos ||
                        text.find(UPDATER_LOG_FAILED_TEXT, from) != std::string::npos);
            },
            max_ns);
        if(g_after_run) g_after_run();
        // What the flash and the co-processor hold, for the parent.
        const size_t offset = g_setup.package.firmware_address - kFlashBase;
        const std::string flash(reinterpret_cast<const char*>(sim_flash_data()) + offset,
                                g_setup.package.firmware.size());
        record("flash %s", flash == g_setup.package.firmware ? "identical" : "different");
        for(SimSi917Slot slot : {SimSi917Slot::Radio, SimSi917Slot::M4}) {
            const bool radio = slot == SimSi917Slot::Radio;
            const std::string& want = radio ? g_setup.package.radio : g_setup.package.m4;
            const std::string& got = sim_si917_image(slot);
            record("%s %s%s", radio ? "radio" : "m4", got.empty() ? "none" : got == want ? "identical" : "different",
                   sim_si917_installed(slot) ? " installed" : "");
        }
        // Where the co-processor was left: its last step (its own firmware after a reset).
        const auto& chip = sim_si917_events();
        record("917 ends in %s", chip.empty() ? "nothing" : chip.back().c_str());
    });
    Outcome outcome;
    outcome.result = result;
    outcome.records = storage_scenario::records(result);
    return outcome;
}

// The card after the update: old and new resources, /bkp, what is left at the top.
inline std::vector<std::string> read_back(const std::string& copy) {
    const SimResult result = storage_scenario::run(storage_scenario::card(copy), [](Storage* storage) {
        const UpdateSetup& s = g_setup;
        size_t old_left = 0;
        for(const auto& [path, data] : s.old.files) old_left += storage_file_exists(storage, ("/ext/" + path).c_str());
        for(const std::string& dir : s.old.dirs) {
            FileInfo info;
            old_left += storage_common_stat(storage, ("/ext/" + dir).c_str(), &info) == FSE_OK;
        }
        record("old resources left %zu of %zu", old_left, s.old.files.size() + s.old.dirs.size());
        size_t same = 0, missing = 0;
        for(const auto& [path, data] : s.package.resources) {
            const std::string got = toolbox_scenario::get(storage, ("/ext/" + path).c_str());
            if(got == "<missing>") {
                missing++;
            } else if(got == data) {
                same++;
            }
        }
        record("new resources identical %zu missing %zu of %zu", same, missing, s.package.resources.size());
        // Nothing outside /ext: the backup volume holds only its one file, unchanged.
        File* dir = storage_file_alloc(storage);
        std::string names;
        if(storage_dir_open(dir, "/bkp")) {
            FileInfo info;
            char name[128];
            while(storage_dir_read(dir, &info, name, sizeof name)) names += std::string(" ") + name;
        }
        storage_file_free(dir);
        record("bkp:%s %s", names.c_str(), toolbox_scenario::get(storage, "/bkp/keep.txt").c_str());
    });
    return storage_scenario::records(result);
}

}  // namespace update_scenario
