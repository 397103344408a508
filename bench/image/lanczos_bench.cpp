// The Lanczos filter on its own, one thread: a 12 MP camera photo (4000 x 3000) reduced to the
// 900 x 600 copy, whole (lanczosScaled) and a row at a time as a decoder hands the rows over
// (LanczosRows); the same picture enlarged from its 600 copy to 1500 x 1000; and an extreme shape,
// 1 x 4,000,000 rows to a 1 x 600 copy.
#include "platform/image/LanczosFilter.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace vistrel;

namespace {

// A picture with detail at every scale (a hashed pattern over a smooth ramp), opaque.
Picture32 textured(int width, int height)
{
    Picture32 p = Picture32::allocate(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = p.row(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t hash = std::uint32_t(x) * 2654435761u ^ std::uint32_t(y) * 40503u;
            row[x * 4 + 0] = std::uint8_t((x + (hash >> 27)) & 255);
            row[x * 4 + 1] = std::uint8_t((y + (hash >> 26)) & 255);
            row[x * 4 + 2] = std::uint8_t(hash >> 24);
            row[x * 4 + 3] = 255;
        }
    }
    return p;
}

void BM_Whole12MpTo900(benchmark::State &state)
{
    const Picture32 source = textured(4000, 3000);
    for (auto _ : state)
        benchmark::DoNotOptimize(lanczosScaled(source, 900, 600).data);
}
BENCHMARK(BM_Whole12MpTo900)->Unit(benchmark::kMillisecond);

void BM_Rows12MpTo900(benchmark::State &state)
{
    const Picture32 source = textured(4000, 3000);
    for (auto _ : state) {
        LanczosRows rows(source.width, source.height, 900, 600);
        for (int y = 0; y < source.height; ++y)
            rows.addRow(source.row(y));
        benchmark::DoNotOptimize(rows.result().data);
    }
}
BENCHMARK(BM_Rows12MpTo900)->Unit(benchmark::kMillisecond);

void BM_Enlarge600To1500(benchmark::State &state)
{
    const Picture32 source = textured(900, 600);
    for (auto _ : state)
        benchmark::DoNotOptimize(lanczosScaled(source, 1500, 1000).data);
}
BENCHMARK(BM_Enlarge600To1500)->Unit(benchmark::kMillisecond);

void BM_Rows1x4MTo600(benchmark::State &state)
{
    const Picture32 source = textured(1, 4000000);
    for (auto _ : state) {
        LanczosRows rows(1, source.height, 1, 600);
        for (int y = 0; y < source.height; ++y)
            rows.addRow(source.row(y));
        benchmark::DoNotOptimize(rows.result().data);
    }
}
BENCHMARK(BM_Rows1x4MTo600)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
