// Sequential file transfer through the storage API on the simulated board: a 16 MiB
// file written, then read, on "/ext" in requests of 16 KiB and 64 KiB.
//
// Reported per run: real time of the transfer (the benchmark's time), the virtual time
// the device took and its throughput against the rate the card's data path ran at
// (`card_MB/s`: the bus clock and width the driver set, or the card's own bandwidth
// where that is lower; `device_pct`), and the share of that time the card's data path was busy
// (`bus_pct`). The gap between the two is command and file-system overhead.
//
// Each run boots a fresh board in a child process with the storage thread running;
// boot and mount are not counted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "applications/services/storage/storage.h"
#include "core/vexo.h"
#include "core/vexo_record.h"
#include "core/vexo_thread.h"
#include "hal/vexo_hal.h"
#include "platform/sim/chip/sdmmc_model.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "startup/kestrum_boot.h"
#include "startup/kestrum_services.h"
#include "bench/storage_board.h"
#include "tools/common/card_image.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFileSize = 16u << 20;
constexpr char kPath[] = "/ext/bench.bin";

SimSdCardConfig g_card;
std::string g_images[2];  // 300 MiB and 1 GiB cards
size_t g_request = 0;
bool g_measure_read = false;

// "result <real ns> <virtual ns> <bus bytes> <bus busy ns>" on the console.
void report(Clock::time_point real_start, uint64_t virtual_start, const SimSdmmcStats& before) {
    const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - real_start).count();
    const SimSdmmcStats after = sim_sdmmc_stats();
    char line[160];
    std::snprintf(line, sizeof line, "result %lld %llu %llu %llu\n", static_cast<long long>(real_ns),
                  static_cast<unsigned long long>(sim_time_now_ns() - virtual_start),
                  static_cast<unsigned long long>(after.bytes - before.bytes),
                  static_cast<unsigned long long>(after.busy_ns - before.busy_ns));
    sim_console_write_text(line);
}

// Moves the whole file in requests of g_request bytes; the close is part of a write.
bool transfer(Storage* storage, uint8_t* buffer, bool write) {
    File* file = storage_file_alloc(storage);
    bool ok = storage_file_open(file, kPath, write ? FSAM_WRITE : FSAM_READ,
                                write ? FSOM_CREATE_ALWAYS : FSOM_OPEN_EXISTING);
    for (size_t done = 0; ok && done < kFileSize; done += g_request) {
        ok = (write ? storage_file_write(file, buffer, g_request) : storage_file_read(file, buffer, g_request)) ==
             g_request;
    }
    ok = storage_file_close(file) && ok;
    storage_file_free(file);
    return ok;
}

int32_t bench_thread(void*) {
    Storage* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    auto* buffer = static_cast<uint8_t*>(std::malloc(g_request));
    for (size_t i = 0; i < g_request; ++i) buffer[i] = static_cast<uint8_t>(i * 13);
    if (g_measure_read && !transfer(storage, buffer, true)) {
        sim_console_write_text("failed\n");
        return 0;
    }
    const Clock::time_point real_start = Clock::now();
    const uint64_t virtual_start = sim_time_now_ns();
    const SimSdmmcStats before = sim_sdmmc_stats();
    if (transfer(storage, buffer, !g_measure_read)) {
        report(real_start, virtual_start, before);
    } else {
        sim_console_write_text("failed\n");
    }
    std::free(buffer);
    return 0;
}

void BM_StorageSequential(benchmark::State& state) {
    g_request = static_cast<size_t>(state.range(0)) << 10;
    g_measure_read = state.range(1) != 0;
    g_card.image = g_images[state.range(2) == 300 ? 0 : 1];
    g_card.write_through = false;  // the image file stays as made; writes live in memory
    double virtual_ns = 0;
    double busy_ns = 0;
    double bus_bytes = 0;
    for (auto _ : state) {
        const SimResult r = storage_board::run(g_card, bench_thread, 600 * kSimSecond);
        const size_t at = r.console.find("result ");
        if (at == std::string::npos) {
            state.SkipWithError(("transfer did not finish: " + r.message).c_str());
            return;
        }
        long long real = 0;
        unsigned long long virt = 0, bytes = 0, busy = 0;
        std::sscanf(r.console.c_str() + at, "result %lld %llu %llu %llu", &real, &virt, &bytes, &busy);
        state.SetIterationTime(static_cast<double>(real) * 1e-9);
        virtual_ns += static_cast<double>(virt);
        busy_ns += static_cast<double>(busy);
        bus_bytes += static_cast<double>(bytes);
    }
    const double runs = static_cast<double>(state.iterations());
    const double card_mb_s = busy_ns > 0 ? bus_bytes / (busy_ns * 1e-9) / 1e6 : 0.0;
    const double device_mb_s = kFileSize * runs / (virtual_ns * 1e-9) / 1e6;
    state.counters["device_ms"] = virtual_ns / runs / 1e6;
    state.counters["device_MB/s"] = device_mb_s;
    state.counters["card_MB/s"] = card_mb_s;
    state.counters["device_pct"] = 100.0 * device_mb_s / card_mb_s;
    state.counters["bus_pct"] = 100.0 * busy_ns / virtual_ns;
    state.SetBytesProcessed(static_cast<int64_t>(kFileSize * runs));
}

// Arguments: request size in KiB, 0 = write / 1 = read, card size in MiB. A 1 GiB card's
// external volume gets 32 KiB clusters from mkfs.exfat, a 300 MiB card's only 4 KiB; FatFs
// never lets one disk transfer cross a cluster boundary, so small clusters cost a command
// round per cluster.
BENCHMARK(BM_StorageSequential)
    ->ArgNames({"KiB", "read", "card_MiB"})
    ->Args({16, 0, 1024})
    ->Args({64, 0, 1024})
    ->Args({16, 1, 1024})
    ->Args({64, 1, 1024})
    ->Args({64, 0, 300})
    ->Args({64, 1, 300})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    const uint64_t card_mib[2] = {300, 1024};
    for (int i = 0; i < 2; ++i) {
        g_images[i] = (std::filesystem::temp_directory_path() /
                       ("storage-bench-" + std::to_string(getpid()) + "-" + std::to_string(card_mib[i]) + ".img"))
                          .string();
        kestrum::card::make_with_tools(g_images[i], card_mib[i] * 2048);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string& image : g_images) std::filesystem::remove(image);
    return 0;
}
