// The update report: the reference package (DfuSe of 1 MiB, radio image of 1.5 MiB, M4
// image of 1 MiB, resources of about 8 MiB in 300 files), built by kestrum-pack from
// tools/kestrum-pack/demo-package's full-size inputs, installed over an old resource set on the
// simulated board by the whole device (every service of the image's table, both panels
// drawn), from power-on to the device's reset, and checked byte for byte.
//
// Per stage: the simulated device time, the floor the same models allow (the time the
// card's data path was busy moving the stage's bytes, at the bus clock and width the
// driver set or the card's own bandwidth where that is lower, the flash controller's erase and program time, the
// 917 link's wire time of the Kermit bytes at the rate used, the co-processor's own
// install time) and their ratio. In total: the same, the kernel-heap peak of the run
// against the device heap, and the real time the simulation took against the simulated
// time, and the processor time it took (the real time on a shared machine also counts the
// others' work), and once more with the devices' unseen events made ordinary, for what
// they save (the device's time must not change). Targets: total within 1.30 x the floor, heap peak at most 50 %, the
// simulation at least 20 x faster than the device. The share of the displays: the time
// the threads that render and send frames (Gui, swdraw, BackDisplaySrv,
// FrontDisplaySrv) held the CPU, in device time (what the models charge for their
// register accesses and waits; computation itself takes no virtual time) and in the
// simulation's processor time (the panel models' work they set off included), against
// all threads from the first stage to the reset. Where a stage is further from its floor, the card
// commands it issued say where the time went: each costs the card's command latency, and
// each write keeps the card programming after its last block, neither of which the
// bandwidth floor counts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "applications/system/updater/tests/update_scenario.h"
#include "core/memmgr.h"
#include "platform/sim/sim_time.h"
#include "platform/sim/sim_trace.h"

namespace {

using namespace update_scenario;
using Clock = std::chrono::steady_clock;

constexpr double kDeviceHeap = 2128168;
constexpr uint32_t k917Rate = 921600;
constexpr double kStageTarget = 1.25;
constexpr double kTotalTarget = 1.30;
// The threads that render frames and hand them to the panels.
constexpr const char* kDisplayThreads[] = {"Gui", "swdraw", "BackDisplaySrv", "FrontDisplaySrv"};

struct StageCost {
    uint64_t start_ns = 0;
    uint64_t device_ns = 0;
    uint64_t floor_ns = 0;
    uint64_t card_bytes = 0;
    uint64_t card_transfers = 0;  // block reads and writes
    uint64_t card_writes = 0;
    uint64_t card_polls = 0;  // status requests, most while the card programs
    bool seen = false;
};

std::array<StageCost, UpdateTaskStageMAX> g_costs;
UpdateTaskStage g_current = 0;
SimSdmmcStats g_sd_at_start;
size_t g_flash_ops_seen = 0;

// User and system time of the finished child processes so far.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

uint64_t wire_ns(uint64_t bytes, uint32_t rate) { return bytes * 10ULL * 1000000000ULL / rate; }

// The floor of the stage that ends now, from what the models did during it.
uint64_t floor_of(UpdateTaskStage stage) {
    const SimSdmmcStats sd = sim_sdmmc_stats();
    g_costs[stage].card_bytes += sd.bytes - g_sd_at_start.bytes;
    uint64_t floor = sd.busy_ns - g_sd_at_start.busy_ns;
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

// The card commands of the stage that ends now (the log starts again for the next).
void count_card_commands(StageCost& cost) {
    for(const SimSdCommand& command : sim_sdmmc_command_log()) {
        if(command.app) continue;
        const bool write = command.index == 24 || command.index == 25;
        if(write || command.index == 17 || command.index == 18) cost.card_transfers++;
        if(write) cost.card_writes++;
        if(command.index == 13) cost.card_polls++;
    }
    sim_sdmmc_clear_command_log();
}

void on_stage(UpdateTaskStage stage) {
    const uint64_t now = sim_time_now_ns();
    if(g_current != 0) {
        StageCost& cost = g_costs[g_current];
        cost.device_ns += now - cost.start_ns;
        cost.floor_ns += floor_of(g_current);
        count_card_commands(cost);
        cost.seen = true;
    } else {
        sim_sdmmc_clear_command_log();
        sim_trace_thread_times_enable(true);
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
        record("cost %s=%llu %llu %llu %llu %llu %llu", update_task_stage_descr[stage],
               static_cast<unsigned long long>(cost.device_ns), static_cast<unsigned long long>(cost.floor_ns),
               static_cast<unsigned long long>(cost.card_bytes),
               static_cast<unsigned long long>(cost.card_transfers), static_cast<unsigned long long>(cost.card_writes),
               static_cast<unsigned long long>(cost.card_polls));
    }
    record("heap peak %zu", static_cast<size_t>(kDeviceHeap) - xPortGetMinimumEverFreeHeapSize());
    SimThreadTime all, displays;
    for(const auto& [name, time] : sim_trace_thread_times()) {
        all.device_ns += time.device_ns;
        all.processor_s += time.processor_s;
        for(const char* display : kDisplayThreads) {
            if(name != display) continue;
            displays.device_ns += time.device_ns;
            displays.processor_s += time.processor_s;
            record("thread %s=%llu %.3f", display, static_cast<unsigned long long>(time.device_ns), time.processor_s);
        }
    }
    record("threads displays=%llu %.3f all=%llu %.3f", static_cast<unsigned long long>(displays.device_ns),
           displays.processor_s, static_cast<unsigned long long>(all.device_ns), all.processor_s);
}

// demo-package's full-size inputs and the package kestrum-pack builds from them.
bool build_reference_package(const std::filesystem::path& work) {
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::string output;
    if(kestrum::card::run_program({KESTRUM_SOURCE "/tools/kestrum-pack/demo-package", (work / "in").string()}, &output) != 0 ||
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
    g_setup.whole_device = true;
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "update-bench";
    if(!build_reference_package(work)) {
        state.SkipWithError("kestrum-pack did not build the reference package");
        return;
    }
    g_setup.old = old_resources();
    const SimSdCardConfig card_config;
    g_on_stage = on_stage;
    g_after_run = report;
    const std::string card = (std::filesystem::temp_directory_path() / "update-bench-card.img").string();
    kestrum::card::make_with_tools(card, 300 * 2048);
    for(auto _ : state) {
        const Clock::time_point real_start = Clock::now();
        const double cpu_start = children_cpu_seconds();
        const Outcome outcome = run_update(card, card + ".run");
        const double real_s = std::chrono::duration<double>(Clock::now() - real_start).count();
        const double cpu_s = children_cpu_seconds() - cpu_start;
        state.SetIterationTime(real_s);
        if(outcome.result.outcome != SimOutcome::Reset) {
            const std::string& console = outcome.result.console;
            std::fprintf(stderr, "outcome %s%s at %.3f s %s\n%s\n", sim_outcome_name(outcome.result.outcome),
                         outcome.result.crashed ? " (crashed)" : "", outcome.result.time_ns / 1e9, outcome.result.message.c_str(),
                         console.substr(console.size() > 3000 ? console.size() - 3000 : 0).c_str());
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
        std::printf("%-28s %12s %12s %7s %10s %8s %8s\n", "stage", "device ms", "floor ms", "ratio", "transfers",
                    "writes", "polls");
        double device = 0;
        double floor = 0;
        double heap = 0;
        double display_device = 0, display_cpu = 0, all_device = 0, all_cpu = 0;
        std::string display_threads;
        std::string far_from_floor;
        for(const std::string& line : outcome.records) {
            char name[64];
            double d = 0, f = 0, bytes = 0, transfers = 0, writes = 0, polls = 0;
            if(std::sscanf(line.c_str(), "cost %63[^=]=%lf %lf %lf %lf %lf %lf", name, &d, &f, &bytes, &transfers,
                           &writes, &polls) == 7) {
                std::printf("%-28s %12.1f %12.1f %7.2f %10.0f %8.0f %8.0f\n", name, d / 1e6, f / 1e6,
                            f > 0 ? d / f : 0.0, transfers, writes, polls);
                device += d;
                floor += f;
                if(d > kStageTarget * f) {
                    char text[320];
                    // Each transfer's command and the status request after it wait the card's
                    // latency; each write holds the card programming, polled meanwhile.
                    std::snprintf(text, sizeof text,
                                  "  %s: %.1f ms above its floor, %.0f bytes per transfer; latency of %.0f transfers "
                                  "and their status requests %.1f ms, programming after %.0f writes %.1f ms\n",
                                  name, (d - f) / 1e6, transfers > 0 ? bytes / transfers : 0.0,
                                  transfers, 2 * transfers * card_config.command_latency_ns / 1e6, writes,
                                  writes * card_config.program_ns / 1e6);
                    far_from_floor += text;
                }
            }
            std::sscanf(line.c_str(), "heap peak %lf", &heap);
            std::sscanf(line.c_str(), "threads displays=%lf %lf all=%lf %lf", &display_device, &display_cpu,
                        &all_device, &all_cpu);
            if(line.rfind("thread ", 0) == 0) display_threads += "  " + line.substr(7) + "\n";
        }
        std::printf("%-28s %12.1f %12.1f %7.2f (target %.2f)\n", "total", device / 1e6, floor / 1e6, device / floor,
                    kTotalTarget);
        if(!far_from_floor.empty()) std::printf("stages beyond %.2f x their floor:\n%s", kStageTarget, far_from_floor.c_str());
        std::printf("installed byte-identical: firmware %zu bytes, radio %zu, M4 %zu, %zu resource files\n",
                    g_setup.package.firmware.size(), g_setup.package.radio.size(), g_setup.package.m4.size(), files);
        std::printf("kernel heap peak %.0f bytes, %.1f %% of the device heap\n", heap, 100.0 * heap / kDeviceHeap);
        std::printf("real time %.1f s for %.1f s of device time: %.2f x\n", real_s, device / 1e9, device / 1e9 / real_s);
        state.counters["device_s"] = device / 1e9;
        state.counters["floor_s"] = floor / 1e9;
        state.counters["ratio"] = device / floor;
        state.counters["heap_peak_pct"] = 100.0 * heap / kDeviceHeap;
        state.counters["speedup"] = device / 1e9 / real_s;
        // The processor time of the board's process: what the simulation costs when the
        // machine is shared (the real time then also counts the others' work).
        state.counters["speedup_cpu"] = device / 1e9 / cpu_s;
        std::printf("processor time %.1f s for %.1f s of device time: %.2f x\n", cpu_s, device / 1e9, device / 1e9 / cpu_s);
        // The same run with the devices' unseen events made ordinary, for what they save:
        // the device must end at the same nanosecond.
        setenv("KESTRUM_SIM_UNSEEN_EVENTS", "0", 1);
        const double plain_cpu_start = children_cpu_seconds();
        const Outcome plain = run_update(card, card + ".run");
        const double plain_cpu_s = children_cpu_seconds() - plain_cpu_start;
        unsetenv("KESTRUM_SIM_UNSEEN_EVENTS");
        std::printf("without the unseen events (KESTRUM_SIM_UNSEEN_EVENTS=0): processor time %.1f s: %.2f x; "
                    "the device reset at %.9f s, %s\n",
                    plain_cpu_s, device / 1e9 / plain_cpu_s, plain.result.time_ns / 1e9,
                    plain.result.time_ns == outcome.result.time_ns ? "the same nanosecond" : "a DIFFERENT time");
        state.counters["speedup_cpu_without_unseen"] = device / 1e9 / plain_cpu_s;
        std::printf("displays (Gui, swdraw, BackDisplaySrv, FrontDisplaySrv) held the CPU for %.1f ms of %.1f s of "
                    "device time (%.2f %%) and took %.2f s of the simulation's %.2f s of processor time (%.1f %%); "
                    "per thread, device ns and processor s:\n%s",
                    display_device / 1e6, all_device / 1e9, all_device > 0 ? 100.0 * display_device / all_device : 0.0,
                    display_cpu, all_cpu, all_cpu > 0 ? 100.0 * display_cpu / all_cpu : 0.0, display_threads.c_str());
        state.counters["display_device_pct"] = all_device > 0 ? 100.0 * display_device / all_device : 0.0;
        state.counters["display_cpu_pct"] = all_cpu > 0 ? 100.0 * display_cpu / all_cpu : 0.0;
    }
    std::filesystem::remove(card);
    std::filesystem::remove(card + ".run");
    std::filesystem::remove_all(work);
}

BENCHMARK(BM_UpdateReport)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
