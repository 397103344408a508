#pragma once
// The rule by which the programs and the command-line tools alike refuse a file before decoding
// it, without the GUI toolkit (ImageIO::refusalReason gives it to the toolkit's readers).
#include <string>

namespace vistrel {

// The most memory one decoded picture may take, at four bytes a pixel.
constexpr int kDecodeLimitMiB = 1024;

// A JPEG ends with its end-of-image marker FF D9; a file cut short would decode with its missing
// rows grey. Inside the compressed data FF is always followed by 00 or a restart marker, so FF D9
// near the end is the real end marker. `fd` is read without moving its offset.
bool jpegLooksTruncated(int fd);

// Empty when a picture of `width` x `height` (as its header gives it; negative: not given) in the
// open file `fd` may be decoded, else the reason: a JPEG (`jpeg`) cut short, or more pixels than
// the decode limit.
std::string decodeRefusal(int fd, bool jpeg, int width, int height);

} // namespace vistrel
