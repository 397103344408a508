// The Lanczos filter on its own, one thread: a 12 MP camera photo (4000 x 3000) reduced to the
// 900 x 600 copy, whole (lanczosScaled) and a row at a time as a decoder hands the rows over
// (LanczosRows); the same picture enlarged from its 600 copy to 1500 x 1000; and an extreme shape,
// 1 x 4,000,000 rows to a 1 x 600 copy.
#include "platform/imagecore/LanczosFilter.h"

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

// `source` handed to LanczosRows a row at a time, as a decoder does, and reduced to `width` x `height`.
Picture32 reducedByRows(const Picture32 &source, int width, int height)
{
    LanczosRows rows(source.width, source.height, width, height);
    for (int y = 0; y < source.height; ++y)
        rows.addRow(source.row(y));
    return rows.result();
}

// A `sourceWidth` x `sourceHeight` picture reduced to `width` x `height`, whole or `byRows`.
void BM_Lanczos(benchmark::State &state, int sourceWidth, int sourceHeight, int width, int height, bool byRows)
{
    const Picture32 source = textured(sourceWidth, sourceHeight);
    for (auto _ : state)
        benchmark::DoNotOptimize(byRows ? reducedByRows(source, width, height).data
                                        : lanczosScaled(source, width, height).data);
}
BENCHMARK_CAPTURE(BM_Lanczos, Whole12MpTo900, 4000, 3000, 900, 600, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lanczos, Rows12MpTo900, 4000, 3000, 900, 600, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lanczos, Enlarge600To1500, 900, 600, 1500, 1000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Lanczos, Rows1x4MTo600, 1, 4000000, 1, 600, true)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
