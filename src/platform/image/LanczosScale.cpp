#include "platform/image/LanczosScale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace vistrel {

namespace {

constexpr int kLobes = 3;
constexpr int kPrecision = 14; // fixed-point bits of a weight
constexpr int kOne = 1 << kPrecision;

double sinc(double x)
{
    if (x == 0)
        return 1;
    x *= M_PI;
    return std::sin(x) / x;
}

double lanczos(double x)
{
    return x > -kLobes && x < kLobes ? sinc(x) * sinc(x / kLobes) : 0;
}

// The taps of every output position along one axis: the first input index, and the weights of the
// consecutive inputs from there (a fixed number per output, zero where a tap fell outside).
struct Taps {
    int count = 0;             // taps per output
    std::vector<int> first;    // per output
    std::vector<int> weights;  // count per output, summing to kOne

    Taps(int in, int out)
    {
        const double scale = double(out) / in;
        const double stretch = std::max(1.0, 1.0 / scale); // the filter widened for a reduction
        const double support = kLobes * stretch;
        count = std::min(in, int(std::ceil(support)) * 2 + 1);
        first.resize(std::size_t(out));
        weights.assign(std::size_t(out) * std::size_t(count), 0);
        std::vector<double> w(static_cast<std::size_t>(count));
        for (int i = 0; i < out; ++i) {
            const double centre = (i + 0.5) / scale - 0.5;
            const int lo = std::max(0, int(std::ceil(centre - support)));
            const int hi = std::min(in - 1, int(std::floor(centre + support)));
            const int n = std::max(0, std::min(count, hi - lo + 1));
            double sum = 0;
            for (int k = 0; k < n; ++k)
                sum += w[std::size_t(k)] = lanczos((lo + k - centre) / stretch);
            int *dst = &weights[std::size_t(i) * std::size_t(count)];
            first[std::size_t(i)] = std::min(lo, std::max(0, in - count));
            const int offset = lo - first[std::size_t(i)];
            if (n == 0 || sum == 0) { // cannot happen for a centre inside the picture
                dst[0] = kOne;
                continue;
            }
            int total = 0, largest = offset;
            for (int k = 0; k < n; ++k) {
                dst[offset + k] = int(std::lround(w[std::size_t(k)] / sum * kOne));
                total += dst[offset + k];
                if (dst[offset + k] > dst[largest])
                    largest = offset + k;
            }
            dst[largest] += kOne - total; // exactly one in all
        }
    }
};

inline std::uint8_t clampByte(int v)
{
    v = (v + (kOne >> 1)) >> kPrecision;
    return std::uint8_t(std::clamp(v, 0, 255));
}

// Output rows [y0, y1) of the picture. Also built for processors with 256-bit integer vectors,
// chosen when the program loads: the sums of products are most of the work.
__attribute__((target_clones("avx2", "default"))) void scaleRows(const QImage &src, QImage &dst, const Taps &across, const Taps &down, int y0, int y1)
{
    const int outW = dst.width();
    const int rowLo = down.first[std::size_t(y0)];
    const int rowHi = down.first[std::size_t(y1 - 1)] + down.count; // exclusive
    const int inRows = std::min(src.height(), rowHi) - rowLo;
    // The horizontal pass of the input rows these output rows need.
    std::vector<std::uint8_t> across4(std::size_t(inRows) * std::size_t(outW) * 4);
    const int n = across.count;
    for (int r = 0; r < inRows; ++r) {
        const std::uint8_t *in = src.constScanLine(rowLo + r);
        std::uint8_t *out = &across4[std::size_t(r) * std::size_t(outW) * 4];
        for (int x = 0; x < outW; ++x) {
            const std::uint8_t *p = in + std::size_t(across.first[std::size_t(x)]) * 4;
            const int *w = &across.weights[std::size_t(x) * std::size_t(n)];
            int a0 = 0, a1 = 0, a2 = 0, a3 = 0;
            for (int k = 0; k < n; ++k, p += 4) {
                a0 += p[0] * w[k];
                a1 += p[1] * w[k];
                a2 += p[2] * w[k];
                a3 += p[3] * w[k];
            }
            out[x * 4 + 0] = clampByte(a0);
            out[x * 4 + 1] = clampByte(a1);
            out[x * 4 + 2] = clampByte(a2);
            out[x * 4 + 3] = clampByte(a3);
        }
    }
    // The vertical pass, a whole row at a time.
    const int m = down.count;
    const bool premultiplied = dst.format() == QImage::Format_ARGB32_Premultiplied;
    const std::size_t rowBytes = std::size_t(outW) * 4;
    std::vector<int> acc(rowBytes);
    for (int y = y0; y < y1; ++y) {
        std::fill(acc.begin(), acc.end(), 0);
        const int from = down.first[std::size_t(y)] - rowLo;
        const int *w = &down.weights[std::size_t(y) * std::size_t(m)];
        for (int k = 0; k < m; ++k) {
            if (w[k] == 0 || from + k >= inRows)
                continue;
            const std::uint8_t *row = &across4[std::size_t(from + k) * rowBytes];
            const int wk = w[k];
            for (std::size_t i = 0; i < rowBytes; ++i)
                acc[i] += row[i] * wk;
        }
        std::uint8_t *out = dst.scanLine(y);
        for (std::size_t i = 0; i < rowBytes; ++i)
            out[i] = clampByte(acc[i]);
        if (premultiplied) {
            // The filter's negative lobes may lift a colour above its alpha.
            for (std::size_t i = 0; i < rowBytes; i += 4) {
                const std::uint8_t a = out[i + 3];
                out[i] = std::min(out[i], a);
                out[i + 1] = std::min(out[i + 1], a);
                out[i + 2] = std::min(out[i + 2], a);
            }
        }
    }
}

} // namespace

QImage lanczosScaled(const QImage &source, QSize size, int threads)
{
    if (source.isNull() || size.isEmpty())
        return {};
    QImage src = source;
    if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32 &&
        src.format() != QImage::Format_ARGB32_Premultiplied)
        src = src.convertToFormat(QImage::Format_RGB32);
    if (src.size() == size)
        return src;
    QImage dst(size, src.format());
    if (dst.isNull())
        return {};
    const Taps across(src.width(), size.width());
    const Taps down(src.height(), size.height());
    // A thread is worth some rows of work; the rows each needs of the input overlap a little.
    const int parts = std::clamp(std::min(threads, size.height() / 32), 1, 16);
    if (parts == 1) {
        scaleRows(src, dst, across, down, 0, size.height());
        return dst;
    }
    std::vector<std::thread> workers;
    for (int i = 1; i < parts; ++i) {
        const int y0 = size.height() * i / parts, y1 = size.height() * (i + 1) / parts;
        workers.emplace_back([&, y0, y1] { scaleRows(src, dst, across, down, y0, y1); });
    }
    scaleRows(src, dst, across, down, 0, size.height() / parts);
    for (std::thread &t : workers)
        t.join();
    return dst;
}

} // namespace vistrel
