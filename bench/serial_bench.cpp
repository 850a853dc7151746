// The serial line on the simulated board: what the USART model and its wire cost in real
// time, and how close a long transfer comes to the line's own limit.
//
// - The whole boot of the image with its log going out on USART6 at 230400 baud, bit by
//   bit, to the log terminal: real time per virtual second, and the log's size.
// - 1 MiB from the serial driver (polled transmission into the FIFO) over USART2 at
//   921600 baud to a device on the wire: the simulated time against the wire's floor
//   (10 bits per byte at 921600), and the real time it costs.
//
// Each run powers on a fresh board in a child process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/board_figures.h"
#include "core/vexo.h"
#include "core/vexo_kernel.h"
#include "hal/vexo_hal.h"
#include "hal/vexo_hal_serial.h"
#include "hal/vexo_hal_serial_control.h"
#include "platform/sim/chip/sim_usart.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_harness.h"
#include "startup/image_main.h"
#include "startup/kestrum_boot.h"

namespace {

using Clock = std::chrono::steady_clock;
using board_figures::report;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_BootLogThroughUsart6(benchmark::State& state) {
    for(auto _ : state) {
        const SimResult r = sim_harness_isolate([] {
            sim_harness_boot([] { kestrum_image_main(); });
            const auto start = Clock::now();
            sim_harness_run_until_idle(20 * kSimSecond);
            const double real_s = seconds_since(start);
            const double virtual_s = static_cast<double>(sim_time_now_ns()) / kSimSecond;
            const size_t log_bytes = sim_harness_result().console.size();
            report("virtual_s", virtual_s);
            report("log_bytes", static_cast<double>(log_bytes));
            report("real_ms_per_virtual_s", real_s * 1e3 / virtual_s);
            report("elapsed", real_s * 1e9);
        });
        if(!board_figures::take(state, r)) return;
    }
}
BENCHMARK(BM_BootLogThroughUsart6)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr size_t kTransfer = 1024 * 1024;
constexpr uint32_t kBaud = 921600;

int32_t transfer_thread(void*) {
    vexo_hal_init();
    static SimUartPeer device(SimUartFormat::at_baud(kBaud));
    static size_t received = 0;
    device.on_receive = [](const SimUartRxFrame&) { ++received; };
    sim_uart_connect(sim_usart_endpoint(1), device);
    VexoHalSerialHandle* serial = vexo_hal_serial_control_acquire(VexoHalSerialIdUsart2);
    vexo_hal_serial_init(serial, kBaud);
    std::vector<uint8_t> data(kTransfer);
    for(size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 9));

    const auto start = Clock::now();
    const uint64_t device_start = sim_time_now_ns();
    vexo_hal_serial_tx(serial, data.data(), data.size(), VEXO_HAL_SERIAL_TIMEOUT_NONE);
    vexo_hal_serial_tx_wait_complete(serial);
    while(received < kTransfer) vexo_delay_ms(1);
    const double device_s = static_cast<double>(sim_time_now_ns() - device_start) / kSimSecond;
    const double real_s = seconds_since(start);

    const double floor_s = kTransfer * 10.0 / kBaud;
    report("received", static_cast<double>(received));
    report("device_s", device_s);
    report("wire_floor_s", floor_s);
    report("over_floor_percent", (device_s / floor_s - 1) * 100);
    report("port_baud", sim_usart_baud(1));
    report("elapsed", real_s * 1e9);
    vexo_hal_serial_control_release(serial);
    vexo_background();
    return 0;
}

void BM_Serial1MiBAt921600(benchmark::State& state) {
    for(auto _ : state) {
        const SimResult r = sim_harness_isolate([] {
            sim_harness_boot([] { kestrum_boot(transfer_thread); });
            sim_harness_run_until_idle(60 * kSimSecond);
        });
        if(!board_figures::take(state, r)) return;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTransfer);
}
BENCHMARK(BM_Serial1MiBAt921600)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
