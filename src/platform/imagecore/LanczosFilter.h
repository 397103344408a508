#pragma once
// Reduces (or enlarges) a picture of 32-bit pixels (Picture32) with a three-lobed Lanczos filter,
// the reduction photo tools are judged against: each output pixel is a weighted sum of the input
// pixels under the filter stretched over the reduction, so a copy keeps the detail its size can
// hold without the aliasing of point sampling or the blur of an area average. The four bytes of a
// pixel are filtered alike; results are clamped to 0..255, and premultiplied colours are then kept
// within their alpha. Weights are 14-bit fixed point that sum exactly to one, so flat areas and
// opaque alpha stay exact. A reduction by more than 64 along an axis first averages boxes of whole
// input pixels (at most 1/32 of the reduction), so the filter's tables and the rows it keeps are
// bounded by the output's size and the input's width, whatever the input's height or length.
// Uses nothing of the GUI toolkit (LanczosScale.h takes QImages).
//
// Work is split by output rows over up to `threads` threads (each computes the horizontal pass of
// the input rows its output rows need). Thread safety: a pure function.
#include "platform/imagecore/Picture32.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vistrel {

// `source` resampled to `width` x `height`; null for a null source or an empty size, or when the
// picture's memory cannot be had. `contentWidth` x `contentHeight`, when given, is the part of
// `source` from its top-left corner that holds the picture, which may end inside the last column
// or row (a JPEG decoded at a reduced scale whose size does not divide by the scale's block): that
// part is what fills the output, so nothing shifts towards the right or bottom edge. A source of
// the output's size and content is given back as it is.
Picture32 lanczosScaled(const Picture32 &source, int width, int height, int threads = 1, double contentWidth = 0,
                        double contentHeight = 0, bool premultiplied = false);

// The ways the filter can compute its sums: plain C++, 128-bit SSE2 vectors, 256-bit AVX2 vectors.
// Each gives the same bytes; lanczosScaled and LanczosRows take the fastest the processor has.
enum class LanczosPath { Plain, Sse2, Avx2 };
// Whether this processor (and this build) can run `path`.
bool lanczosPathRuns(LanczosPath path);
// lanczosScaled on one thread on `path`, so tests can hold each path to the plain one; null when
// the processor cannot run it.
Picture32 lanczosScaledOn(LanczosPath path, const Picture32 &source, int width, int height, double contentWidth = 0,
                          double contentHeight = 0, bool premultiplied = false);

// The same filter for a picture that arrives a row at a time from the top, as a decoder gives it,
// which then never has to be held whole: only the few rows the filter spans are kept. The rows are
// 4 bytes a pixel, each byte filtered alike whatever it holds; with `premultiplied` the fourth byte
// is alpha and the others are kept within it. Used by one thread.
class LanczosRows {
public:
    LanczosRows(int sourceWidth, int sourceHeight, int width, int height, double contentWidth = 0,
                double contentHeight = 0, bool premultiplied = false);
    ~LanczosRows();
    LanczosRows(const LanczosRows &) = delete;
    LanczosRows &operator=(const LanczosRows &) = delete;

    // False when the sizes are empty or the picture's memory cannot be had.
    bool isValid() const { return m_state != nullptr; }
    // The next row of the source: source.width() pixels of 4 bytes. Rows past the last are ignored.
    void addRow(const std::uint8_t *pixels);
    // The resampled picture once every row has come; null before, or when not valid.
    Picture32 result() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Rows on their way to a LanczosRows filter: a decoder fills chunks of decoded rows, which are
// turned into the filter's pixels by `convert` (none: the rows are the filter's pixels already)
// and filtered as they come, on a thread of its own when `threaded`, so decoding the next chunk and
// filtering this one overlap. The few chunks in flight, of about `chunkBytes` each, bound the
// memory. The decoder's calls come from one thread.
class LanczosRowPipe {
public:
    using Convert = std::function<void(const std::uint8_t *row, std::uint8_t *pixels)>;
    LanczosRowPipe(LanczosRows &rows, int width, std::size_t stride, bool threaded, Convert convert = {},
                   std::size_t chunkBytes = std::size_t(1) << 20);
    ~LanczosRowPipe() { finish(); }
    LanczosRowPipe(const LanczosRowPipe &) = delete;
    LanczosRowPipe &operator=(const LanczosRowPipe &) = delete;

    int chunkRows() const { return m_chunkRows; }
    // Filters `count` decoded rows at once, on the calling thread.
    void filter(const std::uint8_t *rows, int count);
    // The next chunk to fill, chunkRows() rows of `stride` bytes; waits while the filter has every
    // chunk.
    std::uint8_t *chunk();
    // The chunk chunk() gave holds `count` rows.
    void submit(int count);
    // Waits until every chunk submitted is filtered.
    void finish();

private:
    void filterChunks();

    LanczosRows &m_rows;
    const std::size_t m_stride;
    const int m_chunkRows, m_chunks;
    const Convert m_convert;
    std::vector<std::uint8_t> m_buffer;
    std::vector<int> m_counts;    // rows in each chunk
    std::vector<std::uint8_t> m_pixels;  // the row being filtered, as the filter's pixels
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long long m_filled = 0, m_filtered = 0;
    bool m_ending = false;
    std::thread m_thread;
};

} // namespace vistrel
