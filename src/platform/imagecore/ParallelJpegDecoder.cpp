#include "platform/imagecore/ParallelJpegDecoder.h"

#include "platform/imagecore/DecodeLimits.h"
#include "platform/imagecore/JpegErrors.h"
#include "platform/imagecore/LargeBuffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace vistrel {

namespace {

std::atomic<std::size_t> gMinimumPiece{512 * 1024};

// How far past the start of the next piece a thread goes on decoding, so that the next piece's
// decoder, which starts at a guess, has met it at a block boundary. Resynchronisation takes a few
// blocks, a few hundred bytes at most in real photos.
constexpr std::size_t kOverlapBytes = 16 * 1024;

constexpr int kMaxComponents = 3;
constexpr int kMaxBlocksPerMcu = 6; // 4:2:0 colour: four luma blocks and one of each chroma

// Position in the block of the k-th coefficient in coding order.
constexpr std::uint8_t kNaturalOrder[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// ---- Huffman codes

constexpr int kLookupBits = 9;

struct HuffmanTable {
    // For each value of the next kLookupBits bits: (code length << 8) | symbol for codes that
    // short, 0 when the code is longer.
    std::uint16_t lookup[1 << kLookupBits] = {};
    std::int32_t maxCode[18] = {}; // the largest code of each length, -1 for none
    std::int32_t valueOffset[18] = {};
    std::uint8_t values[256] = {};
    // For AC tables, each value of the next kLookupBits bits that holds a whole code and its
    // coefficient: (coefficient << 8) | (run << 4) | bits used; 0 otherwise.
    std::int16_t fastAc[1 << kLookupBits] = {};

    // False for a table the JPEG library would refuse (more codes than fit their lengths).
    bool build(const JHUFF_TBL *table)
    {
        if (!table)
            return false;
        int count = 0;
        for (int length = 1; length <= 16; ++length)
            count += table->bits[length];
        if (count > 256)
            return false;
        std::memcpy(values, table->huffval, 256);
        std::uint32_t code = 0;
        int k = 0;
        for (int length = 1; length <= 16; ++length) {
            valueOffset[length] = k - std::int32_t(code);
            for (int i = 0; i < table->bits[length]; ++i, ++code, ++k) {
                if (code >= (1u << length))
                    return false; // more codes than fit the length
                if (length <= kLookupBits) {
                    const std::uint32_t first = code << (kLookupBits - length);
                    for (std::uint32_t j = 0; j < (1u << (kLookupBits - length)); ++j)
                        lookup[first + j] = std::uint16_t(length << 8 | values[k]);
                }
            }
            maxCode[length] = table->bits[length] ? std::int32_t(code) - 1 : -1;
            if (table->bits[length] && code >= (1u << length))
                return false; // an all-ones code, which the JPEG library refuses too
            code <<= 1;
        }
        for (std::uint32_t bits = 0; bits < (1u << kLookupBits); ++bits) {
            const unsigned entry = lookup[bits];
            const int length = int(entry >> 8), run = int(entry >> 4) & 15, size = int(entry) & 15;
            if (!entry || !size || length + size > kLookupBits)
                continue;
            const auto raw = std::int32_t((bits >> (kLookupBits - length - size)) & ((1u << size) - 1));
            const std::int32_t value = raw < (1 << (size - 1)) ? raw - (1 << size) + 1 : raw;
            if (value >= -128 && value <= 127)
                fastAc[bits] = std::int16_t(value * 256 + run * 16 + length + size);
        }
        return true;
    }
};

// ---- The compressed bits

// The bytes of the file that hold the `count` bytes of data before `at` (a stuffed FF is two; the
// bytes FF 00 00 are a stuffed FF and a zero).
std::size_t fileBytesBefore(const std::uint8_t *at, std::size_t count)
{
    const std::uint8_t *q = at;
    for (std::size_t i = 0; i < count; ++i)
        q -= q[-1] == 0x00 && q[-2] == 0xFF ? 2 : 1;
    return std::size_t(at - q);
}

// Reads the bits of the scan: stuffed zero bytes are dropped, and at a marker (the end of the
// scan) zeros are supplied, as the JPEG library does. Positions count the bits of data consumed
// since the reader's start, so two readers of the same data compare positions after adding the
// data bits between their starts.
struct BitReader {
    const std::uint8_t *p;
    const std::uint8_t *end;
    std::uint64_t acc = 0; // the next bits, first at the top
    int bits = 0;          // valid bits in acc
    std::uint64_t loaded = 0;
    std::uint64_t markerAt = ~std::uint64_t(0); // data bits loaded when the marker was reached

    BitReader(const std::uint8_t *begin, const std::uint8_t *stop) : p(begin), end(stop) {}

    std::uint64_t position() const { return loaded - std::uint64_t(bits); }
    bool atMarker() const { return markerAt != ~std::uint64_t(0); }

    // Leaves at least 57 bits in acc.
    void fill()
    {
        while (bits <= 56) {
            if (!atMarker() && end - p >= 8) {
                std::uint64_t word;
                std::memcpy(&word, p, 8);
                word = __builtin_bswap64(word);
                const std::uint64_t inverted = ~word;
                if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
                    // No FF byte among the next eight: take whole bytes at once.
                    const int take = (64 - bits) >> 3;
                    const int added = take * 8;
                    acc |= (added == 64 ? word : word >> (64 - added)) << (64 - bits - added);
                    p += take;
                    bits += added;
                    loaded += std::uint64_t(added);
                    return;
                }
            }
            unsigned byte = 0;
            if (!atMarker()) {
                if (p < end && *p != 0xFF) {
                    byte = *p++;
                } else if (end - p >= 2 && p[1] == 0x00) {
                    byte = 0xFF;
                    p += 2;
                } else {
                    markerAt = loaded;
                }
            }
            acc |= std::uint64_t(byte) << (56 - bits);
            bits += 8;
            loaded += 8;
        }
    }

    // The bytes of the file after the codes read so far, up to the next marker, as the JPEG library
    // counts those it skips there: those loaded and not used, then those not yet loaded (a stuffed
    // zero and its FF two, FF bytes before the marker none).
    std::size_t unusedBytes() const
    {
        const std::uint64_t real = atMarker() ? markerAt : loaded; // bits of data, not the zeros after
        const std::uint64_t used = position();
        const std::uint8_t *q = p;
        while (q < end && !(q[0] == 0xFF && end - q >= 2 && q[1] != 0x00))
            ++q;
        return fileBytesBefore(p, used < real ? std::size_t((real - used) / 8) : 0) + std::size_t(q - p);
    }

    // The end of a restart interval: the rest of the data up to the next marker is skipped, as the
    // JPEG library skips it (the rest of the byte, and bytes of padding some scanners and webcams
    // write before the marker), and the marker must be RSTn. False when it is not.
    bool restart(int n)
    {
        while (end - p >= 2 && !(p[0] == 0xFF && p[1] != 0x00 && p[1] != 0xFF))
            ++p;
        if (end - p < 2 || p[1] != 0xD0 + n)
            return false;
        p += 2;
        acc = 0;
        bits = 0;
        markerAt = ~std::uint64_t(0);
        return true;
    }

    // At least 27 bits are needed for a code and its value.
    void reserve()
    {
        if (bits < 32)
            fill();
    }

    std::uint32_t take(int count)
    {
        const auto value = std::uint32_t(acc >> (64 - count));
        acc <<= count;
        bits -= count;
        return value;
    }

    // -1 for bits that are no code.
    int symbol(const HuffmanTable &table)
    {
        const unsigned entry = table.lookup[acc >> (64 - kLookupBits)];
        if (entry) {
            const int length = int(entry >> 8);
            acc <<= length;
            bits -= length;
            return int(entry & 0xff);
        }
        int length = kLookupBits + 1;
        auto code = std::int32_t(acc >> (64 - length));
        while (length <= 16 && code > table.maxCode[length]) {
            ++length;
            code = std::int32_t(acc >> (64 - length));
        }
        if (length > 16)
            return -1;
        acc <<= length;
        bits -= length;
        return table.values[(code + table.valueOffset[length]) & 0xff];
    }
};

// The signed value of `size` bits: values below half the range are negative. Without a branch,
// which the data would make unpredictable.
inline std::int32_t extend(std::uint32_t value, int size)
{
    const auto v = std::int32_t(value);
    return v + (((v - (1 << (size - 1))) >> 31) & (1 - (1 << size)));
}

// ---- Reduction of a block

// For an output of m pixels a side, the weight of each basis function in each output pixel: the
// mean of the function over the pixels the output pixel covers, times the transform's scale.
struct Weights {
    float w[4][8] = {};

    explicit Weights(int m)
    {
        const double pi = std::acos(-1.0);
        const int span = 8 / m;
        for (int q = 0; q < m; ++q) {
            for (int u = 0; u < 8; ++u) {
                double sum = 0;
                for (int x = q * span; x < (q + 1) * span; ++x)
                    sum += 0.5 * (u == 0 ? std::sqrt(0.5) : 1.0) * std::cos((2 * x + 1) * u * pi / 16);
                const double mean = sum / span;
                w[q][u] = std::abs(mean) < 1e-9 ? 0.0f : float(mean);
            }
        }
    }
};

struct Component {
    int h = 1, v = 1;   // blocks per MCU across and down
    int mx = 1, my = 1; // output pixels per block across and down
    const HuffmanTable *dc = nullptr;
    const HuffmanTable *ac = nullptr;
    int firstBlock = 0; // index of its first block in the MCU
    int acOffset = 0;   // of its first block's values in the MCU's record, in values
    int dcQuant = 1;
    float rowWeights[64][4] = {};   // dequantisation times the across weights
    float columnWeights[4][8] = {}; // the down weights, times 8 (values are kept in eighths)
};

inline std::int16_t toValue(float value)
{
    const float rounded = value + (value >= 0 ? 0.5f : -0.5f);
    return std::int16_t(std::clamp(rounded, -32768.0f, 32767.0f));
}

// Eight values (frequencies 0..7 of one direction) reduced to M output pixels. Frequencies whose
// weights are zero for every output pixel are left out (for 2 pixels the even ones above 0, for 4
// the frequency 4), and pixel M-1-q weighs the frequencies as pixel q does, odd ones negated.
template <int M, typename Value, typename Weight>
inline void reduceLine(Value x, Weight w, float *out)
{
    if constexpr (M == 1) {
        out[0] = x(0) * w(0, 0);
    } else if constexpr (M == 2) {
        const float even = x(0) * w(0, 0);
        const float odd = x(1) * w(0, 1) + x(3) * w(0, 3) + x(5) * w(0, 5) + x(7) * w(0, 7);
        out[0] = even + odd;
        out[1] = even - odd;
    } else {
        for (int q = 0; q < 2; ++q) {
            const float even = x(0) * w(q, 0) + x(2) * w(q, 2) + x(6) * w(q, 6);
            const float odd = x(1) * w(q, 1) + x(3) * w(q, 3) + x(5) * w(q, 5) + x(7) * w(q, 7);
            out[q] = even + odd;
            out[3 - q] = even - odd;
        }
    }
}

// The rows (down frequencies) a reduction to M pixels down weighs.
constexpr unsigned weighedRows(int m) { return m == 1 ? 0x01u : m == 2 ? 0xABu : 0xEFu; }

// The AC part of a block reduced to mx x my values (eighths of a sample); the DC part is kept
// apart because its offset is unknown until a piece is handed over.
template <int MX, int MY>
void reduceBlock(const std::int16_t *coefficients, unsigned rows, const Component &c, std::int16_t *out)
{
    float across[8][MX] = {};
    rows &= weighedRows(MY);
    for (int v = 0; v < 8; ++v) {
        if (!(rows & (1u << v)))
            continue;
        const std::int16_t *row = coefficients + v * 8;
        const float(*weights)[4] = c.rowWeights + v * 8;
        reduceLine<MX>([row](int u) { return float(row[u]); }, [weights](int q, int u) { return weights[u][q]; },
                       across[v]);
    }
    for (int qx = 0; qx < MX; ++qx) {
        float column[MY];
        reduceLine<MY>([&across, qx](int v) { return across[v][qx]; },
                       [&c](int q, int v) { return c.columnWeights[q][v]; }, column);
        for (int qy = 0; qy < MY; ++qy)
            out[qy * MX + qx] = toValue(column[qy]);
    }
}

using ReduceFunction = void (*)(const std::int16_t *, unsigned, const Component &, std::int16_t *);

template <int MX>
ReduceFunction reduceFor(int my)
{
    switch (my) {
    case 1: return reduceBlock<MX, 1>;
    case 2: return reduceBlock<MX, 2>;
    default: return reduceBlock<MX, 4>;
    }
}

ReduceFunction reduceFor(int mx, int my)
{
    switch (mx) {
    case 1: return reduceFor<1>(my);
    case 2: return reduceFor<2>(my);
    default: return reduceFor<4>(my);
    }
}

// ---- The scan's layout

struct Layout {
    int components = 0;
    Component component[kMaxComponents];
    ReduceFunction reduce[kMaxComponents] = {};
    int blocks = 0;      // per MCU
    // One record per MCU: where it starts (std::uint64_t), each block's DC value (std::uint32_t),
    // then the blocks' reduced values (std::int16_t).
    std::size_t recordBytes = 0;

    static std::uint64_t &startOf(std::uint8_t *record) { return *reinterpret_cast<std::uint64_t *>(record); }
    static std::uint64_t startOf(const std::uint8_t *record) { return *reinterpret_cast<const std::uint64_t *>(record); }
    static std::uint32_t *dcOf(std::uint8_t *record) { return reinterpret_cast<std::uint32_t *>(record + 8); }
    static const std::uint32_t *dcOf(const std::uint8_t *record)
    {
        return reinterpret_cast<const std::uint32_t *>(record + 8);
    }
    std::int16_t *valuesOf(std::uint8_t *record) const
    {
        return reinterpret_cast<std::int16_t *>(record + 8 + std::size_t(blocks) * 4);
    }
    const std::int16_t *valuesOf(const std::uint8_t *record) const
    {
        return reinterpret_cast<const std::int16_t *>(record + 8 + std::size_t(blocks) * 4);
    }
    int mcuWidth = 0, mcuHeight = 0; // output pixels per MCU
    int mcusAcross = 0, mcusDown = 0;
    int outWidth = 0, outHeight = 0;
    bool colour = false;
    std::size_t restartInterval = 0; // MCUs; 0 for none
    HuffmanTable tables[2][NUM_HUFF_TBLS];
};

bool ratioOk(int largest, int factor)
{
    return factor >= 1 && largest % factor == 0 && largest / factor <= 2;
}

bool readLayout(const jpeg_decompress_struct &info, int scale, Layout &layout)
{
    if (scale != 1 && scale != 2 && scale != 4)
        return false;
    if (info.progressive_mode || info.arith_code || info.data_precision != 8)
        return false;
    const bool grey = info.num_components == 1 && info.jpeg_color_space == JCS_GRAYSCALE;
    const bool colour = info.num_components == 3 && info.jpeg_color_space == JCS_YCbCr;
    if ((!grey && !colour) || info.comps_in_scan != info.num_components)
        return false;
    if (info.image_width == 0 || info.image_height == 0)
        return false;
    layout.components = info.num_components;
    layout.colour = colour;
    const int hMax = grey ? 1 : info.comp_info[0].h_samp_factor;
    const int vMax = grey ? 1 : info.comp_info[0].v_samp_factor;
    if (hMax < 1 || hMax > 2 || vMax < 1 || vMax > 2)
        return false;
    const Weights weights[3] = {Weights(1), Weights(2), Weights(4)};
    auto weightsFor = [&](int m) -> const Weights & { return weights[m == 1 ? 0 : m == 2 ? 1 : 2]; };
    int block = 0, value = 0;
    for (int i = 0; i < layout.components; ++i) {
        const jpeg_component_info *scanned = info.cur_comp_info[i];
        if (!scanned || scanned != &info.comp_info[i])
            return false; // components in a different order than declared
        Component &c = layout.component[i];
        c.h = grey ? 1 : scanned->h_samp_factor;
        c.v = grey ? 1 : scanned->v_samp_factor;
        if (!ratioOk(hMax, c.h) || !ratioOk(vMax, c.v))
            return false;
        c.mx = scale * hMax / c.h;
        c.my = scale * vMax / c.v;
        if (c.mx > 4 || c.my > 4)
            return false;
        const int dcTable = scanned->dc_tbl_no, acTable = scanned->ac_tbl_no;
        if (dcTable < 0 || dcTable >= NUM_HUFF_TBLS || acTable < 0 || acTable >= NUM_HUFF_TBLS)
            return false;
        if (!layout.tables[0][dcTable].build(info.dc_huff_tbl_ptrs[dcTable]) ||
            !layout.tables[1][acTable].build(info.ac_huff_tbl_ptrs[acTable]))
            return false;
        c.dc = &layout.tables[0][dcTable];
        c.ac = &layout.tables[1][acTable];
        const int quantTable = scanned->quant_tbl_no;
        if (quantTable < 0 || quantTable >= NUM_QUANT_TBLS || !info.quant_tbl_ptrs[quantTable])
            return false;
        const UINT16 *quant = info.quant_tbl_ptrs[quantTable]->quantval; // natural order
        c.dcQuant = quant[0];
        const Weights &across = weightsFor(c.mx), &down = weightsFor(c.my);
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u)
                for (int qx = 0; qx < c.mx; ++qx)
                    c.rowWeights[v * 8 + u][qx] = (v == 0 && u == 0) ? 0.0f : float(quant[v * 8 + u]) * across.w[qx][u];
        for (int qy = 0; qy < c.my; ++qy)
            for (int v = 0; v < 8; ++v)
                c.columnWeights[qy][v] = 8.0f * down.w[qy][v];
        c.firstBlock = block;
        c.acOffset = value;
        block += c.h * c.v;
        value += c.h * c.v * c.mx * c.my;
        layout.reduce[i] = reduceFor(c.mx, c.my);
    }
    if (block > kMaxBlocksPerMcu)
        return false;
    layout.blocks = block;
    layout.recordBytes = (8 + std::size_t(block) * 4 + std::size_t(value) * 2 + 7) / 8 * 8;
    layout.mcuWidth = scale * hMax;
    layout.mcuHeight = scale * vMax;
    layout.mcusAcross = int((info.image_width + 8 * hMax - 1) / (8 * hMax));
    layout.mcusDown = int((info.image_height + 8 * vMax - 1) / (8 * vMax));
    layout.outWidth = int((std::uint64_t(info.image_width) * scale + 7) / 8);
    layout.outHeight = int((std::uint64_t(info.image_height) * scale + 7) / 8);
    layout.restartInterval = info.restart_interval;
    return true;
}

// ---- One piece of the scan

struct Piece {
    const std::uint8_t *begin = nullptr;
    const std::uint8_t *stop = nullptr; // no MCU is started once the reader has passed it; null: none
    std::uint64_t origin = 0;           // data bits of the scan before `begin`
    // A piece that starts where the decoder's state is known (the scan's start, or after a restart
    // marker) is exact: damage ends it. One that starts at a guess goes on decoding after damage.
    bool exact = false;
    std::size_t firstMcu = 0; // of an exact piece: the absolute index of its first MCU
    LargeBuffer records; // one per MCU decoded; their positions count from `begin`
    std::size_t count = 0;
    std::size_t lastError = 0; // MCUs recorded before the last damage, plus one for an exact piece; 0: none
    std::uint64_t lastEnd = 0; // data bits from `begin` to the end of its last MCU
    // Of an exact piece: the most bytes of data left unused before a restart marker, or before the
    // marker after its last MCU (BitReader::unusedBytes).
    std::size_t unused = 0;

    const std::uint8_t *record(std::size_t index, const Layout &layout) const
    {
        return static_cast<const std::uint8_t *>(records.data()) + index * layout.recordBytes;
    }
    std::uint64_t start(std::size_t index, const Layout &layout) const { return Layout::startOf(record(index, layout)); }
};

void decodePiece(const Layout &layout, const std::uint8_t *scanEnd, std::size_t capacity, Piece &piece)
{
    BitReader reader(piece.begin, scanEnd);
    std::uint32_t predictor[kMaxComponents] = {};
    alignas(32) std::int16_t coefficients[64];
    const std::size_t interval = layout.restartInterval;
    while (piece.count < capacity) {
        if (piece.stop && reader.p >= piece.stop)
            break;
        if (piece.count % 1024 == 0 && decodingStopped()) {
            piece.lastError = piece.count + 1; // the decode gives up, and the caller's stops
            break;
        }
        if (interval && piece.count > 0 && (piece.firstMcu + piece.count) % interval == 0) {
            const std::size_t number = (piece.firstMcu + piece.count) / interval - 1;
            piece.unused = std::max(piece.unused, reader.unusedBytes());
            if (!reader.restart(int(number % 8))) {
                piece.lastError = piece.count + 1;
                break;
            }
            std::fill(std::begin(predictor), std::end(predictor), 0u);
        }
        const std::uint64_t start = reader.position();
        if (start >= reader.markerAt)
            break;
        auto *record = static_cast<std::uint8_t *>(piece.records.data()) + piece.count * layout.recordBytes;
        std::uint32_t *dc = Layout::dcOf(record);
        std::int16_t *values = layout.valuesOf(record);
        bool damaged = false;
        for (int ci = 0; ci < layout.components && !damaged; ++ci) {
            const Component &c = layout.component[ci];
            const int perBlock = c.mx * c.my;
            for (int b = 0; b < c.h * c.v; ++b) {
                std::memset(coefficients, 0, sizeof coefficients);
                unsigned rows = 0;
                reader.reserve();
                const int dcSize = reader.symbol(*c.dc);
                if (dcSize < 0 || dcSize > 11) {
                    damaged = true;
                    break;
                }
                if (dcSize)
                    predictor[ci] += std::uint32_t(extend(reader.take(dcSize), dcSize));
                for (int k = 1; k < 64;) {
                    reader.reserve();
                    if (const int fast = c.ac->fastAc[reader.acc >> (64 - kLookupBits)]) {
                        // A short code with a small coefficient, decoded in one look-up.
                        k += (fast >> 4) & 15;
                        if (k > 63) {
                            damaged = true;
                            break;
                        }
                        reader.acc <<= fast & 15;
                        reader.bits -= fast & 15;
                        const int z = kNaturalOrder[k++];
                        coefficients[z] = std::int16_t(fast >> 8);
                        rows |= 1u << (z >> 3);
                        continue;
                    }
                    const int rs = reader.symbol(*c.ac);
                    const int run = rs >> 4, size = rs & 15;
                    if (rs < 0 || size > 10) {
                        damaged = true;
                        break;
                    }
                    if (size) {
                        k += run;
                        if (k > 63) {
                            damaged = true;
                            break;
                        }
                        const int z = kNaturalOrder[k];
                        coefficients[z] = std::int16_t(extend(reader.take(size), size));
                        rows |= 1u << (z >> 3);
                        ++k;
                    } else if (run == 15) {
                        k += 16;
                    } else {
                        break; // end of block
                    }
                }
                if (damaged)
                    break;
                dc[c.firstBlock + b] = predictor[ci];
                std::int16_t *out = values + c.acOffset + b * perBlock;
                if (rows)
                    layout.reduce[ci](coefficients, rows, c, out);
                else
                    std::memset(out, 0, sizeof(std::int16_t) * std::size_t(perBlock));
            }
        }
        if (damaged && piece.exact) {
            piece.lastError = piece.count + 1;
            break;
        }
        if (damaged) {
            // Decoding goes on a bit further (a code that is none consumed nothing): a piece that
            // started at a guess resynchronises.
            piece.lastError = piece.count;
            reader.reserve();
            reader.take(1);
            continue;
        }
        if (reader.position() > reader.markerAt)
            break; // ran past the data: not an MCU
        Layout::startOf(record) = start;
        ++piece.count;
        piece.lastEnd = reader.position();
    }
    if (piece.exact && piece.count == capacity)
        piece.unused = std::max(piece.unused, reader.unusedBytes());
}

// The data bytes (stuffed zeros left out) from `from` up to `to`.
std::size_t dataBytes(const std::uint8_t *from, const std::uint8_t *to)
{
    std::size_t stuffed = 0;
    for (const std::uint8_t *p = from; p < to;) {
        const auto *ff = static_cast<const std::uint8_t *>(std::memchr(p, 0xFF, std::size_t(to - p)));
        if (!ff)
            break;
        stuffed += (ff + 1 < to && ff[1] == 0x00) ? 1 : 0;
        p = ff + 2;
    }
    return std::size_t(to - from) - stuffed;
}

// The end of the scan's data: its first marker other than a restart marker (FF not followed by a
// stuffed zero), or `end`. With `restarts`, the restart markers before it are listed there, and
// they end the data otherwise.
const std::uint8_t *scanDataEnd(const std::uint8_t *p, const std::uint8_t *end,
                                std::vector<const std::uint8_t *> *restarts = nullptr, bool passRestarts = false)
{
    while (p < end) {
        const auto *ff = static_cast<const std::uint8_t *>(std::memchr(p, 0xFF, std::size_t(end - p)));
        if (!ff)
            return end;
        if (ff + 1 < end && (restarts || passRestarts) && ff[1] >= 0xD0 && ff[1] <= 0xD7) {
            if (restarts)
                restarts->push_back(ff);
        }
        else if (ff + 1 >= end || ff[1] != 0x00)
            return ff;
        p = ff + 2;
    }
    return end;
}

// Where each piece's MCUs take over, in the order of the scan.
struct Owner {
    const Piece *piece;
    std::size_t firstMcu; // absolute index of its first MCU used
    std::size_t base;     // absolute index of its record 0 (may lie "before" the image)
    std::uint32_t dcOffset[kMaxComponents];
};

// Chains the pieces: each guessed piece takes over at the first MCU both it and the piece before
// start at the same bit. False when a piece cannot be handed over or the MCUs do not reach the end.
bool chainPieces(const std::vector<Piece> &pieces, const Layout &layout, std::size_t total, std::vector<Owner> &owners)
{
    owners.push_back({&pieces[0], 0, 0, {}});
    if (pieces[0].lastError != 0)
        return false;
    for (std::size_t k = 1; k < pieces.size(); ++k) {
        const Owner &previous = owners.back();
        const Piece &before = *previous.piece;
        if (previous.base + before.count >= total)
            break; // the image is complete: the rest of the data is not needed
        const Piece &next = pieces[k];
        std::size_t i = previous.firstMcu - previous.base, j = 0;
        bool found = false;
        while (i < before.count && j < next.count) {
            const std::uint64_t a = before.origin + before.start(i, layout), b = next.origin + next.start(j, layout);
            if (a < b)
                ++i;
            else if (b < a)
                ++j;
            else {
                found = true;
                break;
            }
        }
        if (!found || next.lastError > j)
            return false;
        Owner owner{&next, previous.base + i, previous.base + i - j, {}};
        const std::uint32_t *dcBefore = Layout::dcOf(before.record(i, layout));
        const std::uint32_t *dcNext = Layout::dcOf(next.record(j, layout));
        for (int c = 0; c < layout.components; ++c) {
            const int b = layout.component[c].firstBlock;
            owner.dcOffset[c] = dcBefore[b] + previous.dcOffset[c] - dcNext[b];
        }
        owners.push_back(owner);
    }
    const Owner &last = owners.back();
    return last.base + last.piece->count >= total;
}

// ---- Pixels

struct ColourTables {
    int crRed[256], cbBlue[256], crGreen[256], cbGreen[256];

    ColourTables()
    {
        for (int i = 0; i < 256; ++i) {
            const int x = i - 128;
            crRed[i] = int(std::lround(1.40200 * x));
            cbBlue[i] = int(std::lround(1.77200 * x));
            crGreen[i] = -int(std::lround(0.71414 * 65536 * x));
            cbGreen[i] = -int(std::lround(0.34414 * 65536 * x)) + 32768;
        }
    }
};

inline std::uint8_t clampByte(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

void writeRows(const Layout &layout, const std::vector<Owner> &owners, int firstMcuRow, int endMcuRow,
               std::uint8_t *pixels, std::size_t bytesPerLine)
{
    static const ColourTables tables;
    const int mcuWidth = layout.mcuWidth;
    // One MCU's samples of each component, at the output's resolution (at most 8 x 8).
    std::uint8_t samples[kMaxComponents][64];
    std::size_t owner = 0;
    for (int row = firstMcuRow; row < endMcuRow; ++row) {
        for (int column = 0; column < layout.mcusAcross; ++column) {
            const std::size_t mcu = std::size_t(row) * layout.mcusAcross + column;
            while (owner + 1 < owners.size() && owners[owner + 1].firstMcu <= mcu)
                ++owner;
            while (owner > 0 && owners[owner].firstMcu > mcu)
                --owner;
            const Owner &o = owners[owner];
            const std::uint8_t *record = o.piece->record(mcu - o.base, layout);
            const std::uint32_t *dc = Layout::dcOf(record);
            const std::int16_t *values = layout.valuesOf(record);
            for (int c = 0; c < layout.components; ++c) {
                const Component &comp = layout.component[c];
                for (int b = 0; b < comp.h * comp.v; ++b) {
                    const auto value = std::int32_t(dc[comp.firstBlock + b] + o.dcOffset[c]);
                    // In eighths: the DC value's share of each pixel is an eighth of it
                    // dequantised, plus the level shift of 128 and a half for rounding.
                    const int level = std::clamp(value, -4096, 4096) * comp.dcQuant + 128 * 8 + 4;
                    const std::int16_t *v = values + comp.acOffset + b * comp.mx * comp.my;
                    std::uint8_t *s = samples[c] + (b / comp.h) * comp.my * mcuWidth + (b % comp.h) * comp.mx;
                    for (int qy = 0; qy < comp.my; ++qy, s += mcuWidth, v += comp.mx)
                        for (int qx = 0; qx < comp.mx; ++qx)
                            s[qx] = clampByte((v[qx] + level) >> 3);
                }
            }
            const int x0 = column * mcuWidth, y0 = row * layout.mcuHeight;
            const int width = std::min(mcuWidth, layout.outWidth - x0);
            const int height = std::min(layout.mcuHeight, layout.outHeight - y0);
            for (int y = 0; y < height; ++y) {
                std::uint8_t *out = pixels + std::size_t(y0 + y) * bytesPerLine + std::size_t(x0) * 4;
                const std::uint8_t *luma = samples[0] + y * mcuWidth;
                if (!layout.colour) {
                    for (int x = 0; x < width; ++x, out += 4) {
                        out[0] = out[1] = out[2] = luma[x];
                        out[3] = 0xFF;
                    }
                    continue;
                }
                const std::uint8_t *cb = samples[1] + y * mcuWidth, *cr = samples[2] + y * mcuWidth;
                for (int x = 0; x < width; ++x, out += 4) {
                    const int l = luma[x];
                    out[0] = clampByte(l + tables.cbBlue[cb[x]]);
                    out[1] = clampByte(l + ((tables.cbGreen[cb[x]] + tables.crGreen[cr[x]]) >> 16));
                    out[2] = clampByte(l + tables.crRed[cr[x]]);
                    out[3] = 0xFF;
                }
            }
        }
    }
}

// Runs work(0) .. work(count - 1), each on a thread of its own where one can be started (else on
// the calling thread), and returns when all are done.
template <typename Work>
void runOnThreads(int count, Work work)
{
    std::vector<std::thread> threads;
    threads.reserve(std::size_t(count > 0 ? count - 1 : 0));
    std::vector<int> left;
    for (int i = 1; i < count; ++i) {
        try {
            threads.emplace_back(work, i);
        } catch (const std::system_error &) {
            left.push_back(i); // no thread to be had: the work is done here
        }
    }
    work(0);
    for (const int i : left)
        work(i);
    for (std::thread &t : threads)
        t.join();
}

void writePixels(const Layout &layout, const std::vector<Owner> &owners, int threads, std::uint8_t *pixels,
                 std::size_t bytesPerLine)
{
    const int rowThreads = std::clamp(threads, 1, layout.mcusDown);
    runOnThreads(rowThreads, [&](int k) {
        const int first = layout.mcusDown * k / rowThreads, end = layout.mcusDown * (k + 1) / rowThreads;
        writeRows(layout, owners, first, end, pixels, bytesPerLine);
    });
}

// The bytes of the file after the image's last MCU up to the scan's end, in the piece that decoded
// it, as BitReader::unusedBytes counts them; more than kJpegMostPaddingBytes when there are more.
std::size_t unusedAfter(const Owner &last, const Layout &layout, std::size_t total, const std::uint8_t *scanEnd)
{
    const Piece &piece = *last.piece;
    const std::size_t next = total - last.base; // the record after the last MCU, when the piece went on
    const std::uint64_t end = next < piece.count ? piece.start(next, layout) : piece.lastEnd;
    const std::uint64_t bits = 8 * std::uint64_t(dataBytes(piece.begin, scanEnd));
    const std::uint64_t unused = end < bits ? (bits - end) / 8 : 0; // of data
    return unused > kJpegMostPaddingBytes ? std::size_t(unused) : fileBytesBefore(scanEnd, std::size_t(unused));
}

// A scan with restart intervals: the decoder's state is known after every restart marker, so each
// piece starts after one, exactly, and no hand-over needs finding.
bool decodeIntervals(const Layout &layout, const std::uint8_t *scanBegin, const std::uint8_t *scanEnd,
                     const std::vector<const std::uint8_t *> &restarts, std::size_t total, int threads,
                     std::uint8_t *pixels, std::size_t bytesPerLine)
{
    const std::size_t interval = layout.restartInterval;
    const std::size_t intervals = (total + interval - 1) / interval;
    if (restarts.size() + 1 != intervals)
        return false; // markers missing or too many: the JPEG library copes with damage
    for (std::size_t i = 0; i < restarts.size(); ++i) {
        if (restarts[i][1] != 0xD0 + i % 8)
            return false; // out of turn
    }
    const std::size_t scanLength = std::size_t(scanEnd - scanBegin);
    const int count = int(std::clamp<std::size_t>(std::min(scanLength / gMinimumPiece.load(), intervals), 1,
                                                  std::size_t(std::max(threads, 1))));
    std::vector<Piece> pieces(static_cast<std::size_t>(count));
    std::vector<std::size_t> limits(pieces.size());
    std::vector<Owner> owners;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const std::size_t first = intervals * k / pieces.size(), next = intervals * (k + 1) / pieces.size();
        Piece &piece = pieces[k];
        piece.begin = first == 0 ? scanBegin : restarts[first - 1] + 2;
        piece.exact = true;
        piece.firstMcu = first * interval;
        limits[k] = std::min(total, next * interval) - piece.firstMcu;
        piece.records = LargeBuffer(limits[k] * layout.recordBytes);
        if (!piece.records.data())
            return false;
        owners.push_back({&piece, piece.firstMcu, piece.firstMcu, {}});
    }
    runOnThreads(count, [&](int k) { decodePiece(layout, scanEnd, limits[std::size_t(k)], pieces[std::size_t(k)]); });
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (pieces[k].count != limits[k] || pieces[k].lastError != 0 || pieces[k].unused > kJpegMostPaddingBytes)
            return false; // beyond the padding a device writes, the JPEG library judges the bytes left over
    }
    writePixels(layout, owners, threads, pixels, bytesPerLine);
    return true;
}

// A scan without restart intervals: pieces start at guesses, and are handed over where two agree.
bool decodeGuessed(const Layout &layout, const std::uint8_t *scanBegin, const std::uint8_t *scanEnd, std::size_t total,
                   int threads, std::uint8_t *pixels, std::size_t bytesPerLine)
{
    const std::size_t scanLength = std::size_t(scanEnd - scanBegin);
    const int count = int(std::clamp<std::size_t>(scanLength / gMinimumPiece.load(), 1, std::size_t(std::max(threads, 1))));
    std::vector<Piece> pieces(static_cast<std::size_t>(count));
    pieces[0].exact = true;
    for (int k = 0; k < count; ++k) {
        const std::uint8_t *begin = scanBegin + scanLength * std::size_t(k) / std::size_t(count);
        if (k > 0 && begin[-1] == 0xFF)
            ++begin; // not inside a stuffed FF 00
        pieces[std::size_t(k)].begin = begin;
    }
    for (int k = 0; k + 1 < count; ++k) {
        const std::uint8_t *next = pieces[std::size_t(k) + 1].begin;
        pieces[std::size_t(k)].stop = next + std::min<std::size_t>(kOverlapBytes, std::size_t(scanEnd - next));
    }
    bool allocated = true;
    for (Piece &piece : pieces) {
        piece.records = LargeBuffer(total * layout.recordBytes);
        allocated = allocated && piece.records.data();
    }
    if (!allocated)
        return false;

    runOnThreads(count, [&](int k) {
        Piece &piece = pieces[std::size_t(k)];
        decodePiece(layout, scanEnd, total, piece);
        // Its own stretch of the scan only: the stretches before it are the other threads'.
        if (std::size_t(k) + 1 < pieces.size())
            pieces[std::size_t(k) + 1].origin = 8 * dataBytes(piece.begin, pieces[std::size_t(k) + 1].begin);
    });
    for (std::size_t k = 2; k < pieces.size(); ++k)
        pieces[k].origin += pieces[k - 1].origin;

    std::vector<Owner> owners;
    if (!chainPieces(pieces, layout, total, owners))
        return false;
    if (unusedAfter(owners.back(), layout, total, scanEnd) > kJpegMostPaddingBytes)
        return false; // beyond the padding a device writes, the JPEG library judges the bytes left over
    writePixels(layout, owners, threads, pixels, bytesPerLine);
    return true;
}

} // namespace

bool ParallelJpegDecoder::handles(const jpeg_decompress_struct &info, int scale)
{
    auto layout = std::make_unique<Layout>();
    return readLayout(info, scale, *layout);
}

const std::uint8_t *ParallelJpegDecoder::scanEnd(const std::uint8_t *data, const std::uint8_t *end)
{
    return scanDataEnd(data, end, nullptr, true);
}

void ParallelJpegDecoder::setMinimumPieceLength(std::size_t bytes) { gMinimumPiece = std::max<std::size_t>(bytes, 1); }

bool ParallelJpegDecoder::decode(const jpeg_decompress_struct &info, const std::uint8_t *data, std::size_t length,
                                 int scale, int threads, std::uint8_t *pixels, std::size_t bytesPerLine,
                                 bool *outOfData)
{
    if (outOfData)
        *outOfData = false;
    auto layout = std::make_unique<Layout>();
    if (!readLayout(info, scale, *layout) || !info.src)
        return false;
    const std::uint8_t *scanBegin = info.src->next_input_byte;
    const std::uint8_t *fileEnd = data + length;
    if (!scanBegin || scanBegin < data || scanBegin > fileEnd)
        return false;
    std::vector<const std::uint8_t *> restarts;
    const std::size_t interval = layout->restartInterval;
    const std::uint8_t *scanEnd = scanDataEnd(scanBegin, fileEnd, interval ? &restarts : nullptr);
    const std::size_t scanLength = std::size_t(scanEnd - scanBegin);
    const std::size_t total = std::size_t(layout->mcusAcross) * std::size_t(layout->mcusDown);
    if (scanLength == 0 || total == 0)
        return false;
    // No marker ends the scan, not even the end-of-image marker: the data's end is the scan's, and
    // the file was cut short unless every MCU is found before it.
    const bool unended = fileEnd - scanEnd < 2;
    const bool decoded = interval ? decodeIntervals(*layout, scanBegin, scanEnd, restarts, total, threads, pixels,
                                                    bytesPerLine)
                                  : decodeGuessed(*layout, scanBegin, scanEnd, total, threads, pixels, bytesPerLine);
    if (!decoded && unended && outOfData)
        *outOfData = true;
    return decoded;
}

} // namespace vistrel
