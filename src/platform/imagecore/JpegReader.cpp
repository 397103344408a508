#include "platform/imagecore/JpegReader.h"

#include "platform/imagecore/FileRead.h"
#include "platform/imagecore/JpegErrors.h"
#include "platform/imagecore/LanczosFilter.h"
#include "platform/imagecore/LargeBuffer.h"
#include "platform/imagecore/ParallelJpegDecoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace vistrel {

namespace {

std::function<void(int)> g_readHook;

PixelSize transposed(PixelSize size) { return {size.height, size.width}; }

// The EXIF orientation (1..8) in the saved APP1 markers; 1 when there is none or it is unreadable.
int exifOrientation(jpeg_decompress_struct &info)
{
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 14 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        const JOCTET *tiff = m->data + 6;
        const size_t size = m->data_length - 6;
        const bool little = tiff[0] == 'I' && tiff[1] == 'I';
        if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
            return 1;
        auto u16 = [&](size_t at) -> unsigned {
            return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
        };
        auto u32 = [&](size_t at) -> size_t {
            return little ? size_t(u16(at)) | size_t(u16(at + 2)) << 16 : size_t(u16(at)) << 16 | u16(at + 2);
        };
        const size_t ifd = u32(4);
        if (ifd + 2 > size)
            return 1;
        const unsigned count = u16(ifd);
        for (unsigned i = 0; i < count; ++i) {
            const size_t entry = ifd + 2 + size_t(i) * 12;
            if (entry + 12 > size)
                return 1;
            if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                const unsigned value = u16(entry + 8);
                return value >= 1 && value <= 8 ? int(value) : 1;
            }
        }
        return 1;
    }
    return 1;
}

// The decoded rows handed to the filter at a time: a few chunks in flight stay small beside the
// copies.
constexpr std::size_t kChunkBytes = 64 * 1024;

// The file is read this much at a time when it is streamed.
constexpr std::size_t kReadBytes = 64 * 1024;

// The compressed data read at once for the threaded decoder: at most a few bytes a pixel (camera
// photos take well under one), and no more than the policy lets the JPEG library hold. It is read
// this much at a time, up to the marker that ends the picture's data.
constexpr std::uint64_t kScanBytesPerPixel = 4;
constexpr std::size_t kScanReadBytes = std::size_t(1) << 20;

const char *const kStoppedReason = "the decode was stopped";

// The JPEG library's source of data: the file, read into memory of its own a chunk at a time, or,
// for the threaded decoder, the picture's data read at once up to its end. A file that ends early
// (even one cut short while it is read) ends the data there: the library is told with its
// premature-end warning, which refuses the picture as truncated. A failed read is a read error.
struct FileSource {
    jpeg_source_mgr manager{}; // first: the library's pointer to it is this object's
    int fd = -1;
    std::uint64_t offset = 0;  // of the file, just after the data at hand
    std::vector<JOCTET> chunk; // the chunk streamed
    LargeBuffer whole;         // the picture's data read at once, when it is
    std::size_t wholeLength = 0;
    bool readWhole = false;
    int readError = 0; // errno of a read that failed outside the library's calls

    static constexpr JOCTET kEnd[2] = {0xFF, JPEG_EOI};

    explicit FileSource(int file) : fd(file), chunk(kReadBytes)
    {
        manager.init_source = [](j_decompress_ptr) {};
        manager.fill_input_buffer = fill;
        manager.skip_input_data = skip;
        manager.resync_to_restart = jpeg_resync_to_restart;
        manager.term_source = [](j_decompress_ptr) {};
    }

    static FileSource &of(j_decompress_ptr info) { return *reinterpret_cast<FileSource *>(info->src); }

    const std::uint8_t *wholeData() const { return static_cast<const std::uint8_t *>(whole.data()); }

    // Reads the next chunk; past the data read at once, the file is streamed on from there.
    static boolean fill(j_decompress_ptr info)
    {
        FileSource &source = of(info);
        const auto common = reinterpret_cast<j_common_ptr>(info);
        if (decodingStopped())
            JpegErrors::refuse(common, DecodeFailure::Kind::Stopped, kStoppedReason);
        if (source.readWhole) {
            source.whole = LargeBuffer();
            source.readWhole = false;
            source.chunk.resize(kReadBytes);
        }
        if (g_readHook)
            g_readHook(source.fd);
        const FileRead read = readFileAt(source.fd, source.chunk.data(), source.chunk.size(), source.offset);
        if (read.error)
            JpegErrors::refuse(common, DecodeFailure::Kind::ReadError, readErrorReason());
        if (read.bytes > 0) {
            source.offset += read.bytes;
            source.manager.next_input_byte = source.chunk.data();
            source.manager.bytes_in_buffer = read.bytes;
            return TRUE;
        }
        WARNMS(info, JWRN_JPEG_EOF);
        source.manager.next_input_byte = kEnd;
        source.manager.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }

    static void skip(j_decompress_ptr info, long count)
    {
        FileSource &source = of(info);
        if (count <= 0)
            return;
        if (std::size_t(count) <= source.manager.bytes_in_buffer) {
            source.manager.next_input_byte += count;
            source.manager.bytes_in_buffer -= std::size_t(count);
            return;
        }
        // Past the data at hand: reading goes on there.
        source.offset += std::uint64_t(count) - source.manager.bytes_in_buffer;
        source.manager.bytes_in_buffer = 0;
    }

    // Reads the data from where the library is up to the marker that ends it (the scan's end,
    // that marker included), at most `bound` bytes, and goes on from the same place in that copy.
    // False when the data goes on beyond `bound` (what was read is still used), when memory cannot
    // be had or a read fails (readError set).
    bool readScan(std::uint64_t bound)
    {
        if (readWhole || bound == 0)
            return false;
        const std::uint64_t at = offset - manager.bytes_in_buffer;
        LargeBuffer buffer{std::size_t(bound)}; // mapped: only what is read costs memory
        if (!buffer.data())
            return false;
        auto *bytes = static_cast<std::uint8_t *>(buffer.data());
        // What is at hand already, then the file from there on.
        std::size_t length = std::min(manager.bytes_in_buffer, std::size_t(bound));
        if (length > 0)
            std::memcpy(bytes, manager.next_input_byte, length);
        std::size_t searched = 0;
        bool ended = false, complete = false;
        while (!complete && !ended && length < bound) {
            const std::uint8_t *end = ParallelJpegDecoder::scanEnd(bytes + searched, bytes + length);
            if (end + 1 < bytes + length) {
                length = std::size_t(end - bytes) + 2; // the marker's two bytes
                complete = true;
                break;
            }
            searched = std::size_t(end - bytes);
            if (g_readHook)
                g_readHook(fd);
            const std::size_t want = std::min<std::uint64_t>(kScanReadBytes, bound - length);
            const FileRead read = readFileAt(fd, bytes + length, want, at + length);
            if (read.error) {
                readError = read.error;
                return false;
            }
            length += read.bytes;
            ended = read.bytes < want; // the file ends here: the picture's data with it
        }
        if (!complete && ended) {
            const std::uint8_t *end = ParallelJpegDecoder::scanEnd(bytes + searched, bytes + length);
            if (end + 1 < bytes + length)
                length = std::size_t(end - bytes) + 2;
            complete = true; // what the file has: a file cut short is found so
        }
        whole = std::move(buffer);
        wholeLength = length;
        readWhole = true;
        chunk = {};
        offset = at + length;
        manager.next_input_byte = wholeData();
        manager.bytes_in_buffer = length;
        return complete;
    }
};

// What a reading keeps on the heap: a jump back to the error handler leaves local variables
// changed after setjmp undefined, and skips the destructors of any in the frames it leaves, so
// nothing with a destructor lives in those frames across a call of the library.
struct Reading {
    std::unique_ptr<FileSource> source;
    std::unique_ptr<LanczosRows> rows;
    std::unique_ptr<LanczosRowPipe> pipe; // ends before the filter it feeds
    std::vector<JSAMPROW> chunkRows;
    Picture32 decoded; // the picture decoded on threads, before the filter
    Picture32 stored;  // the picture as stored, at the size asked
    int orientation = 1;
    PixelSize storedSize;   // the whole picture's, from the header
    bool notHandled = false; // colour left to a general reader
    std::vector<std::uint8_t> profile; // the colour profile of the APP2 markers
    std::string profileIgnored;        // why it cannot be put together
    PixelColours colours = PixelColours::Rgb; // of the decoded pixels, which the profile describes
    bool inks = false;                 // CMYK decoded as its inks, for its profile to turn
    DecodeFailure failure;
};

DecodeFailure failure(DecodeFailure::Kind kind, std::string reason) { return {kind, std::move(reason)}; }

// A large photo decoded on several threads at the scale chosen in `info` (or the next one the
// threaded decoder offers, which `scale` tells, in eighths), from the picture's data read at once;
// null when it is not decoded that way (or a read failed: the source's readError), and the JPEG
// library then decodes it as usual. `outOfData` is set when the file ends inside the picture's data.
Picture32 decodeOnThreads(const jpeg_decompress_struct &info, FileSource &source, int threads, int &scale,
                          bool &outOfData)
{
    constexpr std::size_t kWorthThreads = 1 << 20; // smaller files decode in a few milliseconds anyway
    // On two threads, decoding on one while the filter works on the other is faster, and holds
    // only a few rows instead of the decoded picture.
    constexpr int kLeastThreads = 3;
    struct stat st {};
    if (threads < kLeastThreads || info.scale_num > 4 || ::fstat(source.fd, &st) != 0 ||
        std::uint64_t(st.st_size) < kWorthThreads)
        return {};
    const int threadScale = info.scale_num <= 2 ? int(info.scale_num) : 4;
    if (!ParallelJpegDecoder::handles(info, threadScale))
        return {};
    const std::uint64_t bound = std::min<std::uint64_t>(
        std::uint64_t(info.image_width) * info.image_height * kScanBytesPerPixel, decodePolicy().maxJpegBufferBytes);
    if (!source.readScan(bound))
        return {};
    // The pixels' memory is only mapped here; a file the threaded decoder does not read costs
    // nothing more.
    Picture32 pixels = Picture32::allocate(int((size_t(info.image_width) * threadScale + 7) / 8),
                                           int((size_t(info.image_height) * threadScale + 7) / 8));
    if (pixels.isNull() || !ParallelJpegDecoder::decode(info, source.wholeData(), source.wholeLength, threadScale,
                                                        threads, pixels.data, pixels.bytesPerLine, &outOfData))
        return {};
    scale = threadScale;
    return pixels;
}

// Decodes the rows of the JPEG library's output into `out`, of the output's size.
void readRowsInto(jpeg_decompress_struct &info, const Picture32 &out)
{
    JSAMPROW rows[16];
    while (info.output_scanline < info.output_height) {
        const int count = int(std::min<JDIMENSION>(16, info.output_height - info.output_scanline));
        for (int i = 0; i < count; ++i)
            rows[i] = out.row(int(info.output_scanline) + i);
        if (jpeg_read_scanlines(&info, rows, JDIMENSION(count)) == 0)
            break; // a source that never suspends: the caller refuses the rows missing
    }
}

// Decodes the rows of the JPEG library's output through the filter to `target` (in stored
// orientation), a few rows at a time.
Picture32 readRowsFiltered(jpeg_decompress_struct &info, Reading &reading, PixelSize stored, PixelSize target,
                           int threads)
{
    const int width = int(info.output_width), height = int(info.output_height);
    // A size that does not divide by the scale's block ends inside the last decoded column or
    // row: only the picture's part is spread over the copy.
    reading.rows = std::make_unique<LanczosRows>(width, height, target.width, target.height,
                                                 stored.width * int(info.scale_num) / 8.0,
                                                 stored.height * int(info.scale_num) / 8.0);
    if (!reading.rows->isValid())
        return {};
    // With a second thread, the filter works on one chunk of rows while the JPEG library decodes
    // the next.
    const std::size_t stride = std::size_t(width) * 4;
    reading.pipe = std::make_unique<LanczosRowPipe>(*reading.rows, width, stride, threads > 1,
                                                    LanczosRowPipe::Convert(), kChunkBytes);
    reading.chunkRows.resize(std::size_t(reading.pipe->chunkRows()));
    while (info.output_scanline < info.output_height) {
        std::uint8_t *chunk = reading.pipe->chunk();
        const int count = std::min(reading.pipe->chunkRows(), int(info.output_height - info.output_scanline));
        for (int i = 0; i < count; ++i)
            reading.chunkRows[std::size_t(i)] = chunk + std::size_t(i) * stride;
        int read = 0;
        while (read < count) {
            const int n = int(jpeg_read_scanlines(&info, &reading.chunkRows[std::size_t(read)], JDIMENSION(count - read)));
            if (n <= 0)
                break;
            read += n;
        }
        reading.pipe->submit(read);
        if (read < count)
            break;
    }
    reading.pipe->finish();
    return info.output_scanline == info.output_height ? reading.rows->result() : Picture32();
}

// The memory the JPEG library holds for the coefficients of a progressive or multi-scan file: each
// component's blocks, whole, rounded up to its sampling factors as the library pads them to whole
// MCUs (none for one interleaved scan, decoded a row of MCUs at a time).
std::uint64_t coefficientBytes(jpeg_decompress_struct &info)
{
    if (!jpeg_has_multiple_scans(&info))
        return 0;
    auto roundUp = [](std::uint64_t value, std::uint64_t step) { return (value + step - 1) / step * step; };
    std::uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        bytes += roundUp(component.width_in_blocks, std::uint64_t(std::max(component.h_samp_factor, 1))) *
                 roundUp(component.height_in_blocks, std::uint64_t(std::max(component.v_samp_factor, 1))) *
                 sizeof(JBLOCK);
    }
    return bytes;
}

// Whether every component of a multi-scan file has come in a scan, and in a progressive file every
// coefficient to its last bit: what a file that ends between two scans lacks.
bool scansComplete(const jpeg_decompress_struct &info)
{
    for (int c = 0; c < info.num_components; ++c) {
        if (!info.comp_info[c].quant_table)
            return false; // the library keeps a component's table from its first scan on
        if (!info.progressive_mode || !info.coef_bits)
            continue;
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (info.coef_bits[c][k] != 0) // the last bit a scan sent, -1 before any
                return false;
        }
    }
    return true;
}

// Called by the JPEG library as it goes (once a row of blocks of every scan it takes in, once a
// call for rows): a decode asked to stop ends here, and a file of more scans than the policy
// allows is refused as the first scan too many begins.
void monitorProgress(j_common_ptr common)
{
    if (decodingStopped())
        JpegErrors::refuse(common, DecodeFailure::Kind::Stopped, kStoppedReason);
    const auto info = reinterpret_cast<j_decompress_ptr>(common);
    const int most = decodePolicy().maxJpegScans;
    if (info->input_scan_number > most) {
        char reason[80];
        std::snprintf(reason, sizeof reason, "more than %d scans exceed the decode limit", most);
        JpegErrors::refuse(common, DecodeFailure::Kind::TooLarge, reason);
    }
}

// The colour profile in the saved APP2 markers ("ICC_PROFILE", then its piece's number from 1 and
// the count of pieces), its pieces put together in order into `profile`; none when there is none,
// or, with `ignored` saying why, when they do not make one profile within the policy's bytes.
void readProfile(const jpeg_decompress_struct &info, std::vector<std::uint8_t> &profile, std::string &ignored)
{
    constexpr std::size_t kHead = 14;
    jpeg_saved_marker_ptr pieces[256] = {};
    int count = 0;
    std::uint64_t bytes = 0;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < kHead || std::memcmp(m->data, "ICC_PROFILE", 12) != 0)
            continue;
        const int number = m->data[12], of = m->data[13];
        if (number == 0 || number > of || (count != 0 && of != count) || pieces[number]) {
            ignored = "the colour profile's pieces do not fit together";
            return;
        }
        count = of;
        pieces[number] = m;
        bytes += m->data_length - kHead;
    }
    for (int i = 1; i <= count; ++i) {
        if (!pieces[i]) {
            ignored = "the colour profile's pieces are not all there";
            return;
        }
    }
    if (count == 0)
        return;
    if (std::string refusal = ColourTransform::sizeRefusal(bytes); !refusal.empty()) {
        ignored = std::move(refusal);
        return;
    }
    profile.reserve(std::size_t(bytes));
    for (int i = 1; i <= count; ++i)
        profile.insert(profile.end(), pieces[i]->data + kHead, pieces[i]->data + pieces[i]->data_length);
}

// Reads the header into `reading`: the stored size, the orientation, the colour profile, colour
// left to a general reader, a size the policy refuses. Jumps back to `errors` on an error of the
// JPEG library.
void readHeader(jpeg_decompress_struct &info, Reading &reading)
{
    jpeg_read_header(&info, TRUE);
    reading.storedSize = {int(info.image_width), int(info.image_height)};
    reading.orientation = exifOrientation(info);
    readProfile(info, reading.profile, reading.profileIgnored);
    // CMYK is decoded here only as inks its profile turns: Adobe's files store them inverted.
    const bool inks = (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) &&
                      info.num_components == 4;
    if (inks && ColourTransform::isCmykProfile(reading.profile.data(), reading.profile.size())) {
        reading.inks = true;
        reading.colours = info.saw_Adobe_marker ? PixelColours::InvertedCmyk : PixelColours::Cmyk;
    } else if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
               info.jpeg_color_space != JCS_RGB) {
        reading.notHandled = true;
        return;
    } else if (info.jpeg_color_space == JCS_GRAYSCALE) {
        reading.colours = PixelColours::Grey;
    }
    if (std::string refusal = sizeRefusal(info.image_width, info.image_height); !refusal.empty())
        reading.failure = failure(DecodeFailure::Kind::TooLarge, std::move(refusal));
}

// Reads the picture as stored (not yet turned upright) into `reading`, at the size `want` (in the
// stored orientation). Jumps back to `errors` on an error of the JPEG library.
void decodeStored(jpeg_decompress_struct &info, Reading &reading, PixelSize want, int threads)
{
    const PixelSize stored = reading.storedSize;
    Reading &result = reading; // its failure
    info.out_color_space = reading.inks ? JCS_CMYK : JCS_EXT_BGRX; // Picture32 in memory order, or inks
    info.dct_method = JDCT_ISLOW;
    info.scale_denom = 8;
    // Every component at twice the size asked: colour stored at half the width (4:2:2) is decoded
    // at its own resolution and then widened with a short filter, which would soften it unless
    // the Lanczos filter takes at least the last halving of it too.
    auto twiceTheSize = [&] {
        for (int c = 0; c < info.num_components; ++c) {
            if (int(info.comp_info[c].downsampled_width) < 2 * want.width ||
                int(info.comp_info[c].downsampled_height) < 2 * want.height)
                return false;
        }
        return true;
    };
    for (unsigned num = 1; num <= 8; ++num) {
        info.scale_num = num;
        jpeg_calc_output_dimensions(&info);
        if (twiceTheSize())
            break;
    }
    // The JPEG library's 3/8 scale has no vector code: the 4/8 scale, with its larger picture to
    // filter, takes less time.
    if (info.scale_num == 3) {
        info.scale_num = 4;
        jpeg_calc_output_dimensions(&info);
    }
    // A progressive or multi-scan file is held whole as coefficients until its last scan, within
    // a bound that grows with the file's length.
    struct stat file {};
    const std::uint64_t fileBytes = ::fstat(reading.source->fd, &file) == 0 ? std::uint64_t(file.st_size) : 0;
    if (std::string refusal =
            jpegCoefficientRefusal(info.image_width, info.image_height, coefficientBytes(info), fileBytes);
        !refusal.empty()) {
        result.failure = failure(DecodeFailure::Kind::TooLarge, std::move(refusal));
        return;
    }
    // The library refuses to hold more than this (it has no backing store), should its reckoning
    // ever exceed coefficientBytes: the coefficients allowed and its buffers of a few rows.
    info.mem->max_memory_to_use = long(std::min<std::uint64_t>(
        jpegCoefficientLimit(fileBytes) + decodePolicy().maxJpegRowBytes, std::uint64_t(LONG_MAX)));
    int scale = int(info.scale_num);
    bool outOfData = false;
    reading.decoded = decodeOnThreads(info, *reading.source, threads, scale, outOfData);
    if (reading.source->readError) {
        result.failure = failure(DecodeFailure::Kind::ReadError, readErrorReason());
        return;
    }
    if (outOfData) {
        result.failure = failure(DecodeFailure::Kind::Truncated, kTruncatedReason);
        return;
    }
    if (decodingStopped()) {
        result.failure = failure(DecodeFailure::Kind::Stopped, kStoppedReason);
        return;
    }
    if (!reading.decoded.isNull()) {
        // The compressed data is not needed any more.
        reading.source->whole = LargeBuffer();
        reading.stored = lanczosScaled(reading.decoded, want.width, want.height, threads,
                                       stored.width * scale / 8.0, stored.height * scale / 8.0);
        reading.decoded = {};
    } else {
        jpeg_start_decompress(&info); // reads a progressive or multi-scan file whole
        if (jpeg_has_multiple_scans(&info) && JpegErrors::of(reinterpret_cast<j_common_ptr>(&info)).ended &&
            !scansComplete(info)) {
            result.failure = failure(DecodeFailure::Kind::Truncated, kTruncatedReason);
            return;
        }
        if (int(info.output_width) == want.width && int(info.output_height) == want.height) {
            reading.stored = Picture32::allocate(want.width, want.height);
            if (!reading.stored.isNull())
                readRowsInto(info, reading.stored);
            if (!reading.stored.isNull() && info.output_scanline < info.output_height) {
                result.failure = failure(DecodeFailure::Kind::Truncated, kTruncatedReason);
                return;
            }
        } else {
            reading.stored = readRowsFiltered(info, reading, stored, want, threads);
        }
        if (!reading.stored.isNull() && info.output_scanline == info.output_height)
            jpeg_finish_decompress(&info); // up to the end-of-image marker: one missing is a cut
    }
    if (reading.stored.isNull())
        result.failure = failure(DecodeFailure::Kind::NoMemory, kNoMemoryReason);
}

} // namespace

void setJpegReadHook(std::function<void(int fd)> hook) { g_readHook = std::move(hook); }

// What a reader keeps between its header and its read, on the heap: the JPEG library's state and
// the jump back from its errors.
struct JpegRowReader::State {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    jpeg_progress_mgr progress{};
    Reading reading;
    bool created = false;
    bool read = false;
};

JpegRowReader::JpegRowReader(int fd) : m_state(std::make_unique<State>())
{
    State &state = *m_state;
    Reading &reading = state.reading;
    jpeg_decompress_struct &info = state.info;
    state.errors.install(info);
    state.progress.progress_monitor = monitorProgress;
    try {
        reading.source = std::make_unique<FileSource>(fd);
        if (setjmp(state.errors.jump)) {
            reading.failure = vistrel::failure(state.errors.kind, state.errors.message);
        } else {
            jpeg_create_decompress(&info);
            state.created = true;
            info.src = &reading.source->manager;
            info.progress = &state.progress;
            // EXIF data is kept for its orientation, no more of it than the policy allows a chunk.
            jpeg_save_markers(&info, JPEG_APP0 + 1,
                              unsigned(std::min<std::size_t>(0xffff, decodePolicy().maxChunkBytes)));
            // So is a colour profile, in pieces of a marker each.
            jpeg_save_markers(&info, JPEG_APP0 + 2,
                              unsigned(std::min<std::size_t>(0xffff, decodePolicy().maxChunkBytes)));
            readHeader(info, reading);
        }
    } catch (const std::bad_alloc &) {
        reading.failure = vistrel::failure(DecodeFailure::Kind::NoMemory, kNoMemoryReason);
    } catch (const std::exception &e) {
        reading.failure = vistrel::failure(DecodeFailure::Kind::Unreadable, e.what());
    }
    m_colourIgnored = reading.profileIgnored;
    // Inks without a profile that turns them are left to the general reader, as CMYK always was.
    if (!reading.notHandled && !reading.profile.empty() &&
        !useProfile(reading.profile.data(), reading.profile.size(), reading.colours))
        reading.notHandled = reading.inks;
    reading.profile = {};
    m_notHandled = reading.notHandled;
    m_failure = reading.failure;
    if (reading.storedSize.width > 0 && !m_notHandled) {
        const PixelSize upright = reading.orientation >= 5 ? transposed(reading.storedSize) : reading.storedSize;
        m_width = upright.width;
        m_height = upright.height;
    }
}

JpegRowReader::~JpegRowReader()
{
    m_state->reading.pipe.reset();
    if (m_state->created)
        jpeg_destroy_decompress(&m_state->info);
}

Picture32 JpegRowReader::read(int targetWidth, int targetHeight, int threads)
{
    State &state = *m_state;
    if (m_notHandled || m_failure.failed() || !hasSize() || state.read)
        return {};
    state.read = true;
    if (targetWidth <= 0 || targetHeight <= 0) {
        m_failure = vistrel::failure(DecodeFailure::Kind::Unreadable, "no size to decode it at");
        return {};
    }
    // In the stored orientation.
    const PixelSize want = state.reading.orientation >= 5 ? PixelSize{targetHeight, targetWidth}
                                                          : PixelSize{targetWidth, targetHeight};
    decodeUpright(state, want, threads);
    Reading &reading = state.reading;
    reading.pipe.reset();
    m_failure = reading.failure;
    Picture32 picture = m_failure.failed() ? Picture32() : std::move(reading.stored);
    reading.stored = {};
    return picture;
}

void JpegRowReader::decodeUpright(State &state, PixelSize want, int threads)
{
    Reading &reading = state.reading;
    try {
        if (setjmp(state.errors.jump)) {
            reading.failure = vistrel::failure(state.errors.kind, state.errors.message);
        } else {
            decodeStored(state.info, reading, want, threads);
            if (!reading.failure.failed()) {
                reading.stored = uprightPicture(reading.stored, reading.orientation);
                if (reading.stored.isNull())
                    reading.failure = vistrel::failure(DecodeFailure::Kind::NoMemory, kNoMemoryReason);
            }
        }
    } catch (const std::bad_alloc &) {
        reading.failure = vistrel::failure(DecodeFailure::Kind::NoMemory, kNoMemoryReason);
    } catch (const std::exception &e) {
        reading.failure = vistrel::failure(DecodeFailure::Kind::Unreadable, e.what());
    }
}

JpegPicture readJpeg(int fd, const JpegTargetSize &target, int threads)
{
    JpegRowReader reader(fd);
    return readPicture(
        reader,
        [&](const PictureReader &header, DecodeFailure &) {
            const PixelSize upright{header.width(), header.height()};
            return target ? target(upright) : upright;
        },
        threads);
}

} // namespace vistrel
