#include "platform/imagecore/LanczosFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace vistrel {

namespace {

constexpr int kLobes = 3;
constexpr int kPrecision = 14; // fixed-point bits of a weight
constexpr int kOne = 1 << kPrecision;
// A reduction by more than this along an axis is preceded by a box average of whole inputs, so the
// filter keeps at most 2 * ceil(3 * kMostStretch) + 1 taps an output (see Axis) for any input
// shorter than kMostBox * kMostStretch (2^30).
constexpr double kMostStretch = 64;
// Box sums of 8-bit values stay within 32 bits.
constexpr int kMostBox = 1 << 24;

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
// consecutive inputs from there (a fixed number per output, zero where a tap fell outside). The
// first `content` inputs (at most `in`, possibly ending inside the last one) are spread over the
// `out` outputs.
struct Taps {
    int count = 0;             // taps per output
    std::vector<int> first;    // per output
    std::vector<int> weights;  // count per output, summing to kOne
    // The same weights as 16-bit pairs, (w0, w1) repeated four times for each two taps (the last
    // paired with 0 for an odd count), for the filter across; empty when not `paired` or when one
    // does not fit.
    std::vector<std::int16_t> pairs;

    Taps(int in, int out, double content, bool paired)
    {
        const double scale = double(out) / content;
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
        if (!paired)
            return;
        const int perOutput = (count + 1) / 2 * 8;
        pairs.assign(std::size_t(out) * std::size_t(perOutput), 0);
        for (int i = 0; i < out; ++i) {
            for (int k = 0; k < count; ++k) {
                const int w = weights[std::size_t(i) * std::size_t(count) + std::size_t(k)];
                if (w < INT16_MIN || w > INT16_MAX) {
                    pairs.clear();
                    return;
                }
                for (int c = 0; c < 4; ++c)
                    pairs[std::size_t(i) * std::size_t(perOutput) + std::size_t(k / 2 * 8 + c * 2 + k % 2)] =
                        std::int16_t(w);
            }
        }
    }
};

// How one axis is reduced: `in` inputs, of which the first `content` hold the picture, averaged in
// boxes of `box` whole inputs (the last box of the rest), then filtered by `taps` from those `boxed`
// averages to the `out` outputs. A box of one (no average) for any reduction up to kMostStretch,
// the reductions of ordinary pictures. Beyond it, the taps of the filter stretched over the whole
// reduction would be many per output (and 72 bytes per input in all, a table of gigabytes for a
// picture 20,000,000 pixels long) and each so small that 14-bit weights round to nothing; a box of
// 1/32 to 1/64 of the filter's stretch first leaves taps of the ordinary size, and blurs less than
// the filter's own slope, so the copy keeps its quality.
struct Axis {
    int in, box, boxed;
    Taps taps;

    Axis(int in, int out, double content, bool paired)
        : in(in), box(boxFor(content, out)), boxed(int((std::int64_t(in) + box - 1) / box)),
          taps(boxed, out, content / box, paired)
    {
    }

    static int boxFor(double content, int out)
    {
        const double stretch = content / out;
        return stretch <= kMostStretch ? 1 : int(std::min(std::ceil(stretch / kMostStretch), double(kMostBox)));
    }

    // The inputs of box `b`: box, or what is left for the last.
    int inBox(int b) const { return int(std::min<std::int64_t>(box, in - std::int64_t(b) * box)); }
};

inline std::uint8_t clampByte(int v)
{
    v = (v + (kOne >> 1)) >> kPrecision;
    return std::uint8_t(std::clamp(v, 0, 255));
}

// The average of `sum` over `n` inputs, rounded.
inline std::uint8_t averageOf(std::uint32_t sum, std::uint32_t n)
{
    return std::uint8_t((sum + n / 2) / n);
}

// The filter across the plain way; each other path gives the same sums.
void filterAcrossPlain(const std::uint8_t *in, std::uint8_t *out, const Taps &across, int outW)
{
    const int n = across.count;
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

#if defined(__SSE2__)
// The taps of one output pixel from tap `k` of `n` on, two at a time: each channel of the two
// pixels side by side, multiplied by the two weights and added in one step (Taps::pairs), then the
// last tap paired with a zero weight and no pixel read past it; added to `sum`, whose four
// channels are then rounded into `out`.
__attribute__((always_inline)) inline void finishPairs(const std::uint8_t *p, const std::int16_t *w, int k, int n,
                                                       __m128i sum, std::uint8_t *out)
{
    const __m128i zero = _mm_setzero_si128();
    for (; k + 1 < n; k += 2, p += 8, w += 8) {
        const __m128i two = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
        const __m128i paired = _mm_unpacklo_epi16(two, _mm_srli_si128(two, 8)); // B0 B1 G0 G1 ...
        sum = _mm_add_epi32(sum, _mm_madd_epi16(paired, _mm_loadu_si128(reinterpret_cast<const __m128i *>(w))));
    }
    if (k < n) {
        std::int32_t last;
        std::memcpy(&last, p, 4);
        const __m128i one = _mm_unpacklo_epi8(_mm_cvtsi32_si128(last), zero);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_unpacklo_epi16(one, zero),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(w))));
    }
    alignas(16) std::int32_t a[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(a), sum);
    out[0] = clampByte(a[0]);
    out[1] = clampByte(a[1]);
    out[2] = clampByte(a[2]);
    out[3] = clampByte(a[3]);
}

// The filter across with its weights in pairs (Taps::pairs), two taps at a time in 128-bit vectors.
void filterAcrossSse2(const std::uint8_t *in, std::uint8_t *out, const Taps &across, int outW)
{
    const int n = across.count;
    const int perOutput = (n + 1) / 2 * 8;
    for (int x = 0; x < outW; ++x) {
        const std::uint8_t *p = in + std::size_t(across.first[std::size_t(x)]) * 4;
        const std::int16_t *w = &across.pairs[std::size_t(x) * std::size_t(perOutput)];
        finishPairs(p, w, 0, n, _mm_setzero_si128(), out + x * 4);
    }
}

// The same, four taps at a time, for processors with 256-bit integer vectors.
__attribute__((target("avx2"))) void filterAcrossAvx2(const std::uint8_t *in, std::uint8_t *out, const Taps &across,
                                                      int outW)
{
    const int n = across.count;
    const int perOutput = (n + 1) / 2 * 8;
    for (int x = 0; x < outW; ++x) {
        const std::uint8_t *p = in + std::size_t(across.first[std::size_t(x)]) * 4;
        const std::int16_t *w = &across.pairs[std::size_t(x) * std::size_t(perOutput)];
        __m256i sums = _mm256_setzero_si256();
        int k = 0;
        for (; k + 3 < n; k += 4, p += 16, w += 16) {
            // Pixels 0 and 1 in the low half, 2 and 3 in the high half, then each channel's two
            // pixels side by side in each half.
            const __m256i four = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
            const __m256i paired = _mm256_unpacklo_epi16(four, _mm256_srli_si256(four, 8));
            sums = _mm256_add_epi32(sums, _mm256_madd_epi16(paired, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(w))));
        }
        const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        finishPairs(p, w, k, n, sum, out + x * 4);
    }
}
#endif

// One row (of `across.in` pixels, boxed already) filtered across on `path`.
void filterAcross(LanczosPath path, const std::uint8_t *in, std::uint8_t *out, const Taps &across, int outW)
{
#if defined(__SSE2__)
    if (!across.pairs.empty() && path == LanczosPath::Avx2) {
        filterAcrossAvx2(in, out, across, outW);
        return;
    }
    if (!across.pairs.empty() && path == LanczosPath::Sse2) {
        filterAcrossSse2(in, out, across, outW);
        return;
    }
#endif
    filterAcrossPlain(in, out, across, outW);
}

// `acc` plus a row filtered across, times `weight`, a whole row at a time: the loop the compiler
// turns into vectors of the processor it builds for.
__attribute__((always_inline)) inline void addWeightedLoop(int *acc, const std::uint8_t *row, int weight,
                                                           std::size_t bytes)
{
    for (std::size_t i = 0; i < bytes; ++i)
        acc[i] += row[i] * weight;
}

void addWeightedPlain(int *acc, const std::uint8_t *row, int weight, std::size_t bytes)
{
    addWeightedLoop(acc, row, weight, bytes);
}

#if defined(__SSE2__)
__attribute__((target("avx2"))) void addWeightedAvx2(int *acc, const std::uint8_t *row, int weight,
                                                     std::size_t bytes)
{
    addWeightedLoop(acc, row, weight, bytes);
}
#endif

// The plain build already has 128-bit vectors where the processor family always has them.
void addWeighted(LanczosPath path, int *acc, const std::uint8_t *row, int weight, std::size_t bytes)
{
#if defined(__SSE2__)
    if (path == LanczosPath::Avx2) {
        addWeightedAvx2(acc, row, weight, bytes);
        return;
    }
#endif
    addWeightedPlain(acc, row, weight, bytes);
}

bool hasAvx2()
{
#if defined(__SSE2__)
    static const bool has = [] {
        __builtin_cpu_init(); // may run before the library's own initialisation
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

LanczosPath fastestPath()
{
#if defined(__SSE2__)
    return hasAvx2() ? LanczosPath::Avx2 : LanczosPath::Sse2;
#else
    return LanczosPath::Plain;
#endif
}

// Output rows [y0, y1) made from the input rows they need, which arrive one by one from the top.
// Rows are first averaged in boxes of down.box (Axis); each row or box average is filtered across
// once into a ring that holds the rows the next output row spans, and an output row is filtered
// down as soon as its last row is in. What is kept is so bounded by the output's width and the
// input's, whatever the input's height: one box's sums and average, a row boxed across, and at most
// the ring's 2 * ceil(3 * kMostStretch) + 1 rows.
class RowReducer {
public:
    RowReducer(const Axis &across, const Axis &down, const Picture32 &dst, bool premultiplied, LanczosPath path,
               int y0, int y1)
        : m_across(across), m_down(down), m_dst(dst), m_premultiplied(premultiplied), m_path(path), m_y(y0),
          m_y1(y1), m_next(down.taps.first[std::size_t(y0)]), m_firstRow(m_next * down.box),
          m_endRow(int(std::min<std::int64_t>(
              down.in, std::int64_t(down.taps.first[std::size_t(y1 - 1)] + down.taps.count) * down.box))),
          m_rowBytes(std::size_t(dst.width) * 4), m_ring(std::size_t(down.taps.count) * m_rowBytes), m_acc(m_rowBytes)
    {
        if (down.box > 1) {
            m_sums.resize(std::size_t(across.in) * 4);
            m_average.resize(std::size_t(across.in) * 4);
        }
        if (across.box > 1)
            m_boxedAcross.resize(std::size_t(across.boxed) * 4);
    }

    // The input rows wanted, [firstRow, endRow).
    int firstRow() const { return m_firstRow; }
    int endRow() const { return m_endRow; }
    bool done() const { return m_y >= m_y1; }

    // The next input row wanted (4 bytes a pixel), from firstRow() on.
    void add(const std::uint8_t *row)
    {
        if (m_down.box == 1) {
            addBoxed(row);
            return;
        }
        std::uint32_t *sums = m_sums.data();
        const std::size_t bytes = m_sums.size();
        for (std::size_t i = 0; i < bytes; ++i)
            sums[i] += row[i];
        ++m_inBox;
        const int rows = m_down.inBox(m_next);
        if (m_inBox < rows)
            return;
        std::uint8_t *average = m_average.data();
        for (std::size_t i = 0; i < bytes; ++i)
            average[i] = averageOf(sums[i], std::uint32_t(rows));
        std::fill(m_sums.begin(), m_sums.end(), 0);
        m_inBox = 0;
        addBoxed(m_average.data());
    }

private:
    // Row `m_next` of the rows boxed down: boxed across, then filtered across into the ring.
    void addBoxed(const std::uint8_t *row)
    {
        if (m_across.box > 1) {
            for (int b = 0; b < m_across.boxed; ++b) {
                const int n = m_across.inBox(b);
                const std::uint8_t *p = row + std::size_t(b) * std::size_t(m_across.box) * 4;
                std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                for (int k = 0; k < n; ++k, p += 4) {
                    s0 += p[0];
                    s1 += p[1];
                    s2 += p[2];
                    s3 += p[3];
                }
                std::uint8_t *out = &m_boxedAcross[std::size_t(b) * 4];
                out[0] = averageOf(s0, std::uint32_t(n));
                out[1] = averageOf(s1, std::uint32_t(n));
                out[2] = averageOf(s2, std::uint32_t(n));
                out[3] = averageOf(s3, std::uint32_t(n));
            }
            row = m_boxedAcross.data();
        }
        filterAcross(m_path, row, slot(m_next), m_across.taps, m_dst.width);
        ++m_next;
        while (m_y < m_y1 && m_down.taps.first[std::size_t(m_y)] + m_down.taps.count <= m_next)
            filterDown(m_y++);
    }

    std::uint8_t *slot(int row) { return &m_ring[std::size_t(row % m_down.taps.count) * m_rowBytes]; }

    void filterDown(int y)
    {
        const Taps &down = m_down.taps;
        std::fill(m_acc.begin(), m_acc.end(), 0);
        const int first = down.first[std::size_t(y)];
        const int *w = &down.weights[std::size_t(y) * std::size_t(down.count)];
        for (int k = 0; k < down.count; ++k) {
            if (w[k] != 0)
                addWeighted(m_path, m_acc.data(), slot(first + k), w[k], m_rowBytes);
        }
        // In locals: the bytes written could otherwise be the members, read again at each.
        std::uint8_t *out = m_dst.row(y);
        const int *acc = m_acc.data();
        const std::size_t bytes = m_rowBytes;
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = clampByte(acc[i]);
        if (m_premultiplied) {
            // The filter's negative lobes may lift a colour above its alpha.
            for (std::size_t i = 0; i < bytes; i += 4) {
                const std::uint8_t a = out[i + 3];
                out[i] = std::min(out[i], a);
                out[i + 1] = std::min(out[i + 1], a);
                out[i + 2] = std::min(out[i + 2], a);
            }
        }
    }

    const Axis &m_across, &m_down;
    const Picture32 &m_dst;
    const bool m_premultiplied;
    const LanczosPath m_path;
    int m_y, m_y1;
    int m_next;            // the next row boxed down
    int m_firstRow, m_endRow;
    int m_inBox = 0;       // input rows in m_sums
    std::size_t m_rowBytes;
    std::vector<std::uint8_t> m_ring; // the last down.taps.count rows filtered across
    std::vector<int> m_acc;
    std::vector<std::uint32_t> m_sums;        // of the input rows of a box down, per byte
    std::vector<std::uint8_t> m_average;      // their average, a row of the input's width
    std::vector<std::uint8_t> m_boxedAcross;  // a row boxed across
};

// Output rows [y0, y1) of the picture.
void scaleRows(const Picture32 &src, const Picture32 &dst, bool premultiplied, LanczosPath path, const Axis &across,
               const Axis &down, int y0, int y1)
{
    RowReducer rows(across, down, dst, premultiplied, path, y0, y1);
    for (int r = rows.firstRow(); r < rows.endRow() && !rows.done(); ++r)
        rows.add(src.row(r));
}

// The part of a picture `size` long that holds the picture: `content` when given, at most `size`.
double contentWithin(double content, int size)
{
    return content > 0 ? std::min(content, double(size)) : double(size);
}

Picture32 scaled(LanczosPath path, const Picture32 &source, int width, int height, int threads, double contentWidth,
                 double contentHeight, bool premultiplied)
{
    if (source.isNull() || width <= 0 || height <= 0)
        return {};
    const double cw = contentWithin(contentWidth, source.width), ch = contentWithin(contentHeight, source.height);
    if (source.width == width && source.height == height && cw == width && ch == height)
        return source;
    const Picture32 dst = Picture32::allocate(width, height);
    if (dst.isNull())
        return {};
    const Axis across(source.width, width, cw, true);
    const Axis down(source.height, height, ch, false);
    // A thread is worth some rows of work; the rows each needs of the input overlap a little.
    const int parts = std::clamp(std::min(threads, height / 32), 1, 16);
    if (parts == 1) {
        scaleRows(source, dst, premultiplied, path, across, down, 0, height);
        return dst;
    }
    std::vector<std::thread> workers;
    for (int i = 1; i < parts; ++i) {
        const int y0 = height * i / parts, y1 = height * (i + 1) / parts;
        workers.emplace_back([&, y0, y1] { scaleRows(source, dst, premultiplied, path, across, down, y0, y1); });
    }
    scaleRows(source, dst, premultiplied, path, across, down, 0, height / parts);
    for (std::thread &t : workers)
        t.join();
    return dst;
}

} // namespace

Picture32 lanczosScaled(const Picture32 &source, int width, int height, int threads, double contentWidth,
                        double contentHeight, bool premultiplied)
{
    return scaled(fastestPath(), source, width, height, threads, contentWidth, contentHeight, premultiplied);
}

bool lanczosPathRuns(LanczosPath path)
{
#if defined(__SSE2__)
    return path != LanczosPath::Avx2 || hasAvx2();
#else
    return path == LanczosPath::Plain;
#endif
}

Picture32 lanczosScaledOn(LanczosPath path, const Picture32 &source, int width, int height, double contentWidth,
                          double contentHeight, bool premultiplied)
{
    if (!lanczosPathRuns(path))
        return {};
    return scaled(path, source, width, height, 1, contentWidth, contentHeight, premultiplied);
}

struct LanczosRows::State {
    State(int sourceWidth, int sourceHeight, const Picture32 &picture, double contentWidth, double contentHeight,
          bool premultiplied)
        : dst(picture), across(sourceWidth, dst.width, contentWidth, true),
          down(sourceHeight, dst.height, contentHeight, false),
          rows(across, down, dst, premultiplied, fastestPath(), 0, dst.height)
    {
    }
    Picture32 dst;
    Axis across, down;
    RowReducer rows;
    int next = 0; // the index of the next row to come
};

LanczosRows::LanczosRows(int sourceWidth, int sourceHeight, int width, int height, double contentWidth,
                         double contentHeight, bool premultiplied)
{
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0)
        return;
    const Picture32 dst = Picture32::allocate(width, height);
    if (dst.isNull())
        return;
    m_state = std::make_unique<State>(sourceWidth, sourceHeight, dst, contentWithin(contentWidth, sourceWidth),
                                      contentWithin(contentHeight, sourceHeight), premultiplied);
}
LanczosRows::~LanczosRows() = default;

void LanczosRows::addRow(const std::uint8_t *pixels)
{
    if (!m_state)
        return;
    State &s = *m_state;
    if (s.next >= s.rows.firstRow() && s.next < s.rows.endRow() && !s.rows.done())
        s.rows.add(pixels);
    ++s.next;
}

Picture32 LanczosRows::result() const
{
    return m_state && m_state->rows.done() ? m_state->dst : Picture32();
}

LanczosRowPipe::LanczosRowPipe(LanczosRows &rows, int width, std::size_t stride, bool threaded, Convert convert,
                               std::size_t chunkBytes)
    : m_rows(rows), m_stride(stride),
      m_chunkRows(int(std::clamp<std::size_t>(chunkBytes / std::max<std::size_t>(stride, 1), 1, 64))),
      m_chunks(threaded ? 3 : 1), m_convert(std::move(convert)),
      m_buffer(m_stride * std::size_t(m_chunkRows) * std::size_t(m_chunks)), m_counts(std::size_t(m_chunks), 0),
      m_pixels(m_convert ? std::size_t(width) * 4 : 0)
{
    if (threaded)
        m_thread = std::thread([this] { filterChunks(); });
}

void LanczosRowPipe::filter(const std::uint8_t *rows, int count)
{
    for (int i = 0; i < count; ++i, rows += m_stride) {
        if (m_convert) {
            m_convert(rows, m_pixels.data());
            m_rows.addRow(m_pixels.data());
        } else {
            m_rows.addRow(rows);
        }
    }
}

std::uint8_t *LanczosRowPipe::chunk()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_filled - m_filtered < m_chunks; });
    return m_buffer.data() + std::size_t(m_filled % m_chunks) * m_stride * std::size_t(m_chunkRows);
}

void LanczosRowPipe::submit(int count)
{
    if (!m_thread.joinable()) {
        filter(m_buffer.data(), count);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_counts[std::size_t(m_filled % m_chunks)] = count;
    ++m_filled;
    m_changed.notify_all();
}

void LanczosRowPipe::finish()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
        m_changed.notify_all();
    }
    m_thread.join();
}

void LanczosRowPipe::filterChunks()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_filtered < m_filled || m_ending; });
        if (m_filtered == m_filled)
            return;
        const std::size_t slot = std::size_t(m_filtered % m_chunks);
        lock.unlock();
        filter(m_buffer.data() + slot * m_stride * std::size_t(m_chunkRows), m_counts[slot]);
        lock.lock();
        ++m_filtered;
        m_changed.notify_all();
    }
}

} // namespace vistrel
