// The machine's memory-copy rate, the ceiling that decoding is measured
// against: memcpy of a sample batch (16 KiB, in the first-level cache), of
// the decoder's work region (352 KiB, second level) and of 64 MiB (main
// memory), each from one buffer to another.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

void BM_MemoryCopy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> from(bytes, 0x5A);
    std::vector<unsigned char> to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_MemoryCopy)->ArgName("bytes")->Arg(16384)->Arg(360000)->Arg(64 << 20);

} // namespace
