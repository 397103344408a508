#pragma once
// Reduced-size decoding of large baseline JPEGs on several threads.
//
// The compressed data of a JPEG is one stream of variable-length codes with no points where
// decoding may start, so the JPEG library decodes it on one thread, and for a camera's photo that
// takes most of an import. Here the stream is cut into pieces of equal length and each thread
// starts decoding its piece at a guess: the codes resynchronise after a few blocks, so a thread
// soon decodes exactly what a decoder coming from the start would. Where the decoder of the piece
// before meets the same block boundary at the same bit, the hand-over is proven and the rest of
// the piece is kept; the colour offsets the guess got wrong (each block's DC value is a difference
// from the one before) are constant from there on and are corrected afterwards. A piece whose
// hand-over is not found, or any damage in the data, makes the whole decode give up, and the
// caller decodes the file the usual way. A scan with restart intervals needs no guess: its pieces
// start after restart markers, where the decoder's state is known.
//
// Every 8 x 8 block is reduced to 1, 2 or 4 pixels a side by averaging its pixels exactly (the
// transform's basis functions averaged over each output pixel), and subsampled colour is computed
// at the output's full resolution, so no upsampling pass is needed.
#include <cstddef>
#include <cstdint>

struct jpeg_decompress_struct;

namespace vistrel {

class ParallelJpegDecoder {
public:
    ParallelJpegDecoder() = delete;

    // Whether `info`, a header read by jpeg_read_header from a memory source, describes a file
    // decoded here at `scale` / 8 (scale 1, 2 or 4): 8-bit baseline Huffman coding, one
    // interleaved scan of grey or YCbCr, sampling factors of 1 or 2 with the first component's the
    // largest.
    static bool handles(const jpeg_decompress_struct &info, int scale);

    // Decodes the scan that starts at info.src->next_input_byte and ends inside `data` ..
    // `data` + `length` at `scale` / 8 into 32-bit pixels (bytes B, G, R, 255), as many as the
    // JPEG library's own decoding at that scale gives: ceil(width * scale / 8) by
    // ceil(height * scale / 8). `threads` is the most threads used. False, with nothing written,
    // for a file handles() refuses; false when the data is damaged, a piece could not be handed
    // over, or more data than a device pads is left unused before a marker (the JPEG library then
    // judges it), the pixels then undefined. Data that ends with no marker after the scan (a file without
    // its end-of-image marker) ends the scan there: false with `outOfData` set (when given) when the
    // scan's MCUs are not all found before it, the file cut short.
    static bool decode(const jpeg_decompress_struct &info, const std::uint8_t *data, std::size_t length, int scale,
                       int threads, std::uint8_t *pixels, std::size_t bytesPerLine, bool *outOfData = nullptr);

    // Where the entropy-coded data starting at `data` ends: at its first marker other than a
    // restart marker (an FF not followed by a stuffed zero), else `end`; `end` - 1 when the data
    // read so far ends in an FF whose marker is yet to come.
    static const std::uint8_t *scanEnd(const std::uint8_t *data, const std::uint8_t *end);

    // The least length of compressed data a thread is given; shorter data uses fewer threads.
    // Tests set it low to hand over many times in a small file.
    static void setMinimumPieceLength(std::size_t bytes);
};

} // namespace vistrel
