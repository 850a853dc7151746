// Unpacking a resource archive on the simulated board: about 8 MiB in 500 files of
// mixed sizes in 20 folders, made by GNU tar, plain and in the compressed container
// (heatshrink tool, window 11, look-ahead 4), into "/ext" of a 1 GiB card.
//
// Reported per run: real time of the unpack (the benchmark's time), the virtual time
// the device took, its throughput for the bytes written against the card model's
// bandwidth (`device_pct`; file creation included), and the heap the unpack took at
// its peak (`heap_peak_KiB`). Putting the archive on the card is not counted.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "applications/services/storage/storage.h"
#include "core/memmgr.h"
#include "core/vexo.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "lib/toolbox/tar/tar_archive.h"
#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "platform/sim/sim_time.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"
#include "bench/storage_board.h"
#include "tools/common/card_image.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

SimSdCardConfig g_card;
std::string g_archives[2];  // plain, compressed
size_t g_payload = 0;       // bytes of file data in the archive
const std::string* g_archive = nullptr;
TarOpenMode g_mode = TarOpenModeRead;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

void must_run(const std::vector<std::string>& argv) {
    std::string output;
    if (kestrum::card::run_program(argv, &output) != 0) {
        std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), output.c_str());
        std::exit(1);
    }
}

// 500 files: mostly small (icons, texts), some of tens of KiB, a few large.
void make_archives(const fs::path& dir) {
    const fs::path tree = dir / "res";
    uint32_t seed = 1;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 1103515245U + 12345U;
        const uint32_t pick = (seed >> 16) % 100;
        const size_t size = pick < 70 ? 512 + (seed >> 8) % 6000 : pick < 97 ? 20000 + (seed >> 4) % 40000 : 200000;
        const fs::path folder = tree / ("folder" + std::to_string(i % 20));
        fs::create_directories(folder);
        std::string data(size, '\0');
        for (size_t b = 0; b < size; ++b) data[b] = static_cast<char>((b * 7 + i) % 61 + (b % 97 == 0 ? (seed >> 24) : 0));
        std::ofstream(folder / ("file" + std::to_string(i) + ".bin"), std::ios::binary) << data;
        g_payload += size;
    }
    must_run({"tar", "--format=ustar", "--sort=name", "-C", dir.string(), "-cf", (dir / "res.tar").string(), "res"});
    must_run({HEATSHRINK_TOOL, "-e", "-w", "11", "-l", "4", (dir / "res.tar").string(), (dir / "res.hs").string()});
    g_archives[0] = read_all(dir / "res.tar");
    g_archives[1] = std::string("HSDS\x01\x0b\x04", 7) + read_all(dir / "res.hs");
}

int32_t bench_thread(void*) {
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, "/ext/res.tar", FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
              storage_file_write(file, g_archive->data(), g_archive->size()) == g_archive->size();
    storage_file_free(file);

    const size_t free_before = xPortGetFreeHeapSize();
    sim_sdmmc_clear_command_log();
    const Clock::time_point real_start = Clock::now();
    const uint64_t virtual_start = sim_time_now_ns();
    TarArchive* archive = tar_archive_alloc(storage);
    ok = ok && tar_archive_open(archive, "/ext/res.tar", g_mode) && tar_archive_unpack_to(archive, "/ext", nullptr);
    tar_archive_free(archive);
    const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - real_start).count();
    // Each write command ends in the card's programming time: the figure that file
    // creation costs most.
    size_t write_commands = 0;
    for (const SimSdCommand& command : sim_sdmmc_command_log()) {
        if (!command.app && (command.index == 24 || command.index == 25)) ++write_commands;
    }
    char line[160];
    std::snprintf(line, sizeof line, "result %d %lld %llu %zu %zu\n", ok, static_cast<long long>(real_ns),
                  static_cast<unsigned long long>(sim_time_now_ns() - virtual_start),
                  free_before - xPortGetMinimumEverFreeHeapSize(), write_commands);
    sim_console_write_text(line);
    return 0;
}

void BM_TarUnpack(benchmark::State& state) {
    const bool compressed = state.range(0) != 0;
    g_archive = &g_archives[compressed ? 1 : 0];
    g_mode = compressed ? TarOpenModeReadHeatshrink : TarOpenModeRead;
    double virtual_ns = 0;
    double heap_peak = 0;
    double write_commands = 0;
    for (auto _ : state) {
        const SimResult r = storage_board::run(g_card, bench_thread, 3600 * kSimSecond);
        const size_t at = r.console.find("result ");
        int ok = 0;
        long long real = 0;
        unsigned long long virt = 0;
        size_t heap = 0;
        size_t writes = 0;
        if (at == std::string::npos ||
            std::sscanf(r.console.c_str() + at, "result %d %lld %llu %zu %zu", &ok, &real, &virt, &heap, &writes) != 5 ||
            !ok) {
            state.SkipWithError(("unpack did not finish: " + r.message).c_str());
            return;
        }
        state.SetIterationTime(static_cast<double>(real) * 1e-9);
        virtual_ns += static_cast<double>(virt);
        heap_peak = static_cast<double>(heap);
        write_commands = static_cast<double>(writes);
    }
    const double runs = static_cast<double>(state.iterations());
    const double card_mb_s = static_cast<double>(g_card.bandwidth_bytes_per_s) / 1e6;
    const double device_mb_s = static_cast<double>(g_payload) * runs / (virtual_ns * 1e-9) / 1e6;
    state.counters["archive_KiB"] = static_cast<double>(g_archive->size()) / 1024;
    state.counters["written_KiB"] = static_cast<double>(g_payload) / 1024;
    state.counters["device_ms"] = virtual_ns / runs / 1e6;
    state.counters["device_MB/s"] = device_mb_s;
    state.counters["device_pct"] = 100.0 * device_mb_s / card_mb_s;
    state.counters["heap_peak_KiB"] = heap_peak / 1024;
    state.counters["write_cmds"] = write_commands;
}

BENCHMARK(BM_TarUnpack)->ArgNames({"compressed"})->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("tar-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    make_archives(dir);
    g_card.image = (dir / "card.img").string();
    g_card.write_through = false;
    kestrum::card::make_with_tools(g_card.image, 1024 * 2048);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(dir);
    return 0;
}
