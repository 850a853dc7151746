// The image's formatted-output engine against the host C library's snprintf, on the same
// mixed set of formats: integers with flags and widths, texts, characters and floating
// point.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

extern "C" int kestrum_image_snprintf(char* buffer, size_t size, const char* format, ...);

namespace {

using Snprintf = int (*)(char*, size_t, const char*, ...);

// One pass over the mixed set; returns the characters produced.
int format_mixed_set(Snprintf format, char* buffer, size_t size, int i) {
    int total = 0;
    total += format(buffer, size, "%d", i);
    total += format(buffer, size, "%lu %s[%s][%s] ", 123456UL, "\033[0;32m", "I", "Storage");
    total += format(buffer, size, "%-12s|%5d|%08x", "file.bin", -i, unsigned(i) * 2654435761U);
    total += format(buffer, size, "%#o %+lld %zu", unsigned(i), -1234567890123LL * i, size_t(i));
    total += format(buffer, size, "%c%c%% %.3s", 'o', 'k', "truncated");
    total += format(buffer, size, "%.2f%%", i * 0.37);
    total += format(buffer, size, "%e", i * 1.5e-7);
    total += format(buffer, size, "%g V", 3.3 + i * 1e-3);
    return total;
}

// The integer and text part alone, where no floating-point digits are generated.
int format_integer_set(Snprintf format, char* buffer, size_t size, int i) {
    return format(buffer, size, "%-12s|%5d|%08x", "file.bin", -i, unsigned(i));
}

// items = formats written.
template <int (*Set)(Snprintf, char*, size_t, int), int kFormats>
void run(benchmark::State& state, Snprintf format) {
    char buffer[128];
    int i = 0;
    for(auto _ : state) {
        benchmark::DoNotOptimize(Set(format, buffer, sizeof buffer, ++i));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFormats);
}

void BM_PrintEngineMixedFormats(benchmark::State& state) {
    run<format_mixed_set, 8>(state, kestrum_image_snprintf);
}
BENCHMARK(BM_PrintEngineMixedFormats);

void BM_HostSnprintfMixedFormats(benchmark::State& state) {
    run<format_mixed_set, 8>(state, std::snprintf);
}
BENCHMARK(BM_HostSnprintfMixedFormats);

void BM_PrintEngineIntegers(benchmark::State& state) {
    run<format_integer_set, 1>(state, kestrum_image_snprintf);
}
BENCHMARK(BM_PrintEngineIntegers);

void BM_HostSnprintfIntegers(benchmark::State& state) {
    run<format_integer_set, 1>(state, std::snprintf);
}
BENCHMARK(BM_HostSnprintfIntegers);

} // namespace

BENCHMARK_MAIN();
