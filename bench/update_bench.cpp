// The update report: the reference package (DfuSe of 1 MiB, radio image of 1.5 MiB, M4
// image of 1 MiB, resources of about 8 MiB in 300 files), built by kestrum-pack from
// tools/demo-package's full-size inputs, installed over an old resource set on the
// simulated board, from power-on to the device's reset, and checked byte for byte.
//
// Per stage: the simulated device time, the floor the same models allow (card bytes
// moved at the card's bandwidth, the flash controller's erase and program time, the
// 917 link's wire time of the Kermit bytes at the rate used, the co-processor's own
// install time) and their ratio. In total: the same, the kernel-heap peak of the run
// against the device heap, and the real time the simulation took against the simulated
// time. Targets: total within 1.25 x the floor, heap peak at most 50 %, the simulation at
// least 20 x faster than the device.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "applications/system/updater/tests/update_scenario.h"
#include "core/memmgr.h"
#include "platform/sim/sim_time.h"

namespace {

using namespace update_scenario;
using Clock = std::chrono::steady_clock;

constexpr double kDeviceHeap = 2128168;
constexpr uint32_t k917Rate = 921600;

struct StageCost {
    uint64_t start_ns = 0;
    uint64_t device_ns = 0;
    uint64_t floor_ns = 0;
    bool seen = false;
};

std::array<StageCost, UpdateTaskStageMAX> g_costs;
UpdateTaskStage g_current = 0;
SimSdmmcStats g_sd_at_start;
size_t g_flash_ops_seen = 0;
uint64_t g_bandwidth = 0;

uint64_t wire_ns(uint64_t bytes, uint32_t rate) { return bytes * 10ULL * 1000000000ULL / rate; }

// The floor of the stage that ends now, from what the models did during it.
uint64_t floor_of(UpdateTaskStage stage) {
    const SimSdmmcStats sd = sim_sdmmc_stats();
    uint64_t floor = (sd.bytes - g_sd_at_start.bytes) * 1000000000ULL / g_bandwidth;
    const auto& ops = sim_flash_operations();
    for(size_t i = g_flash_ops_seen; i < ops.size(); ++i) {
        if(ops[i].end_ns != kSimTimeNever) floor += ops[i].end_ns - ops[i].start_ns;
    }
    g_flash_ops_seen = ops.size();
    // The upload ends when the stage is left the first time (for the install).
    if((stage == UpdateTaskStage917RadioWrite || stage == UpdateTaskStage917Write) && !g_costs[stage].seen) {
        floor += wire_ns(sim_si917_transfer_bytes_in() + sim_si917_transfer_bytes_out(), k917Rate);
    }
    if(stage == UpdateTaskStage917RadioInstall || stage == UpdateTaskStage917Install) floor += g_setup.chip.install_ns;
    return floor;
}

void on_stage(UpdateTaskStage stage) {
    const uint64_t now = sim_time_now_ns();
    if(g_current != 0) {
        StageCost& cost = g_costs[g_current];
        cost.device_ns += now - cost.start_ns;
        cost.floor_ns += floor_of(g_current);
        cost.seen = true;
    }
    g_sd_at_start = sim_sdmmc_stats();
    g_costs[stage].start_ns = now;
    g_current = stage;
}

// In the child, after the run: one "cost" line per stage of the work, and the heap peak.
void report() {
    for(UpdateTaskStage stage = UpdateTaskStageReadManifest; stage < UpdateTaskStageCompleted; ++stage) {
        const StageCost& cost = g_costs[stage];
        if(!cost.seen) continue;
        record("cost %s=%llu %llu", update_task_stage_descr[stage], static_cast<unsigned long long>(cost.device_ns),
               static_cast<unsigned long long>(cost.floor_ns));
    }
    record("heap peak %zu", static_cast<size_t>(kDeviceHeap) - xPortGetMinimumEverFreeHeapSize());
}

// demo-package's full-size inputs and the package kestrum-pack builds from them.
bool build_reference_package(const std::filesystem::path& work) {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::string output;
    if(kestrum::card::run_program({KESTRUM_SOURCE "/tools/demo-package", (work / "in").string()}, &output) != 0 ||
       kestrum::card::run_program({KESTRUM_PACK, "build", (work / "in/description.json").string(),
                                   (work / "package").string()},
                                  &output) != 0) {
        std::fprintf(stderr, "%s", output.c_str());
        return false;
    }
    load_packed(g_setup.package, work / "in", work / "package");
    return true;
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void BM_UpdateReport(benchmark::State& state) {
    g_setup = UpdateSetup{};
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "update-bench";
    if(!build_reference_package(work)) {
        state.SkipWithError("kestrum-pack did not build the reference package");
        return;
    }
    g_setup.old = old_resources();
    g_bandwidth = SimSdCardConfig{}.bandwidth_bytes_per_s;
    g_on_stage = on_stage;
    g_after_run = report;
    const std::string card = (std::filesystem::temp_directory_path() / "update-bench-card.img").string();
    kestrum::card::make_with_tools(card, 300 * 2048);
    for(auto _ : state) {
        const Clock::time_point real_start = Clock::now();
        const Outcome outcome = run_update(card, card + ".run");
        const double real_s = std::chrono::duration<double>(Clock::now() - real_start).count();
        state.SetIterationTime(real_s);
        if(outcome.result.outcome != SimOutcome::Reset) {
            state.SkipWithError("the update did not complete");
            break;
        }
        const std::vector<std::string> card_after = read_back(card + ".run");
        const size_t files = g_setup.package.resources.size();
        const bool identical = has(outcome.records, "flash identical") &&
                               has(outcome.records, "radio identical installed") &&
                               has(outcome.records, "m4 identical installed") &&
                               has(card_after, "old resources left 0 of 5") &&
                               has(card_after, "new resources identical " + std::to_string(files) + " missing 0 of " +
                                                   std::to_string(files));
        if(!identical) {
            state.SkipWithError("the installed update differs from the package");
            break;
        }
        // The child printed its figures as "cost" lines.
        std::printf("%-28s %12s %12s %7s\n", "stage", "device ms", "floor ms", "ratio");
        double device = 0;
        double floor = 0;
        double heap = 0;
        for(const std::string& line : outcome.records) {
            char name[64];
            double d = 0, f = 0;
            if(std::sscanf(line.c_str(), "cost %63[^=]=%lf %lf", name, &d, &f) == 3) {
                std::printf("%-28s %12.1f %12.1f %7.2f\n", name, d / 1e6, f / 1e6, f > 0 ? d / f : 0.0);
                device += d;
                floor += f;
            }
            std::sscanf(line.c_str(), "heap peak %lf", &heap);
        }
        std::printf("%-28s %12.1f %12.1f %7.2f\n", "total", device / 1e6, floor / 1e6, device / floor);
        std::printf("installed byte-identical: firmware %zu bytes, radio %zu, M4 %zu, %zu resource files\n",
                    g_setup.package.firmware.size(), g_setup.package.radio.size(), g_setup.package.m4.size(), files);
        std::printf("kernel heap peak %.0f bytes, %.1f %% of the device heap\n", heap, 100.0 * heap / kDeviceHeap);
        std::printf("real time %.1f s for %.1f s of device time: %.2f x\n", real_s, device / 1e9, device / 1e9 / real_s);
        state.counters["device_s"] = device / 1e9;
        state.counters["floor_s"] = floor / 1e9;
        state.counters["ratio"] = device / floor;
        state.counters["heap_peak_pct"] = 100.0 * heap / kDeviceHeap;
        state.counters["speedup"] = device / 1e9 / real_s;
    }
    std::filesystem::remove(card);
    std::filesystem::remove(card + ".run");
    std::filesystem::remove_all(work);
}

BENCHMARK(BM_UpdateReport)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
