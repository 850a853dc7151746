// A 1.5 MiB radio image through the whole 917 boot-loader dialogue at 921600 baud on
// the simulated board, against the co-processor model answering promptly: the device
// time of the Kermit transfer against the wire floor (the encoded bytes of every packet
// and the acknowledgements, 10 bits a byte at 921600 baud), the whole dialogue's device
// time, the encoding overhead (bytes on the wire per image byte) and the real time the
// simulation took. Two images: random bytes, and firmware-like data (code words, small
// constants, zero and erased padding).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "applications/services/storage/storage.h"
#include "applications/system/updater/worker/sl_updater.h"
#include "bench/board_figures.h"
#include "bench/storage_board.h"
#include "core/vexo_record.h"
#include "platform/sim/board/sim_si917.h"
#include "platform/sim/sim_time.h"
#include "tools/common/card_image.h"

namespace {

using Clock = std::chrono::steady_clock;
using board_figures::report;

constexpr size_t kImageSize = 1536 * 1024;
constexpr double kWireBaud = 921600;
constexpr const char* kPath = "/ext/radio.rps";

SimSdCardConfig g_card;
bool g_firmware_like = false;

std::string make_image() {
    std::mt19937 gen(917);
    std::string image;
    image.reserve(kImageSize);
    while(image.size() < kImageSize) {
        uint32_t word = gen();
        if(g_firmware_like) {
            const uint32_t kind = gen() % 10;
            if(kind < 2) word = 0;                      // zero data and literals
            else if(kind < 3) word = 0xFFFFFFFFU;       // erased padding
            else if(kind < 5) word &= 0xFFU;            // small constants
            else if(kind < 7) word = (word & 0x00FF00FFU) | 0x4600B500U;  // Thumb-like code
        }
        for(int i = 0; i < 4; ++i) image.push_back(static_cast<char>(word >> (8 * i)));
    }
    image.resize(kImageSize);
    return image;
}

struct Timing {
    uint64_t upload_start = 0;
    uint64_t upload_end = 0;
};

void on_progress(SlUpdaterProgressPhase phase, uint8_t, void* context) {
    auto* timing = static_cast<Timing*>(context);
    if(phase == SL_UPDATER_PROGRESS_PHASE_UPLOADING && timing->upload_start == 0) {
        timing->upload_start = sim_time_now_ns();
    }
    if(phase == SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL) timing->upload_end = sim_time_now_ns();
}

int32_t bench_thread(void*) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    const std::string image = make_image();
    File* file = storage_file_alloc(storage);
    storage_file_open(file, kPath, FSAM_WRITE, FSOM_CREATE_ALWAYS);
    storage_file_write(file, image.data(), image.size());
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);

    SimSi917Config chip;
    chip.install_ns = 100 * kSimMillisecond;
    sim_si917_attach(chip);
    SlUpdater* updater = sl_updater_alloc();
    Timing timing;
    sl_updater_set_progress_callback(updater, on_progress, &timing);
    const auto start = Clock::now();
    const uint64_t device_start = sim_time_now_ns();
    const bool ok = sl_updater_run(updater, kPath, true, 30, 0);
    const uint64_t device_ns = sim_time_now_ns() - device_start;
    const auto real_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    sl_updater_free(updater);

    const double wire_bytes = double(sim_si917_transfer_bytes_in() + sim_si917_transfer_bytes_out());
    const double floor_s = wire_bytes * 10 / kWireBaud;
    const double transfer_s = double(timing.upload_end - timing.upload_start) * 1e-9;
    report("installed", ok && sim_si917_image(SimSi917Slot::Radio) == image ? 1 : 0);
    report("dialogue_s", double(device_ns) * 1e-9);
    report("transfer_s", transfer_s);
    report("floor_s", floor_s);
    report("x_floor", transfer_s / floor_s);
    report("wire_per_image_byte", double(sim_si917_transfer_bytes_in()) / kImageSize);
    report("real_s", double(real_ns) * 1e-9);
    report("elapsed", double(real_ns));
    return 0;
}

void BM_SlUpdaterRadioImage(benchmark::State& state) {
    g_firmware_like = state.range(0) != 0;
    for(auto _ : state) {
        const SimResult r = storage_board::run(g_card, bench_thread, 600 * kSimSecond);
        if(!board_figures::take(state, r, SimOutcome::Running)) return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImageSize));
}
// Argument: 0 random image, 1 firmware-like image.
BENCHMARK(BM_SlUpdaterRadioImage)->ArgName("firmware_like")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    g_card.image = "sl-updater-bench-card.img";
    kestrum::card::make_with_tools(g_card.image, 300 * 2048);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(g_card.image.c_str());
    return 0;
}
