/*
 * Keeps the one decode policy and a stop flag that readers consult, and turns a header's size or a
 * JPEG's coefficient bytes into an empty string when allowed or a refusal text. The size checks
 * run in order: no pixels, longest side, pixel count, then bytes decoded whole. The stop flag only
 * ever goes from false to true.
 */
#include "platform/imagecore/DecodeLimits.h"

#include <algorithm>
#include <atomic>

namespace vistrel {

namespace {
DecodePolicy g_policy;
std::atomic<bool> g_stopped{false};

std::string sizeText(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}
} // namespace

const DecodePolicy &decodePolicy() { return g_policy; }

std::string sizeRefusal(std::uint64_t width, std::uint64_t height)
{
    const DecodePolicy &policy = g_policy;
    if (width == 0 || height == 0)
        return "it has no pixels";
    if (width > policy.maxSide || height > policy.maxSide)
        return sizeText(width, height) + " exceeds the longest side a picture may have";
    // Dividing instead of multiplying keeps width times height from overflowing; height is nonzero
    // here. With the default 268435456 pixels, 20000x20000 is refused because 20000 exceeds
    // 268435456 / 20000 = 13421.
    if (width > policy.maxPixels / height)
        return sizeText(width, height) + " exceeds the decode limit";
    return {};
}

std::string wholeDecodeRefusal(std::uint64_t width, std::uint64_t height, unsigned bytesPerPixel)
{
    if (std::string refusal = sizeRefusal(width, height); !refusal.empty())
        return refusal;
    // Done in doubles so that the product cannot wrap.
    if (double(width) * double(height) * bytesPerPixel > double(g_policy.maxWholeDecodeBytes))
        return sizeText(width, height) + " is too large to decode whole";
    return {};
}

std::uint64_t jpegCoefficientLimit(std::uint64_t fileBytes)
{
    const DecodePolicy &policy = g_policy;
    const std::uint64_t perByte = policy.jpegCoefficientBytesPerFileByte, ceiling = policy.maxJpegCoefficientBytes;
    // Clamps to the ceiling before multiplying can pass it: 3 MB at 128 bytes a byte gives 384 MB,
    // above the 256 MB floor. A rate of zero leaves only maxJpegBufferBytes.
    const std::uint64_t grown = perByte != 0 && fileBytes > ceiling / perByte ? ceiling : fileBytes * perByte;
    return std::max<std::uint64_t>(policy.maxJpegBufferBytes, grown);
}

std::string jpegCoefficientRefusal(std::uint64_t width, std::uint64_t height, std::uint64_t bytes,
                                   std::uint64_t fileBytes)
{
    const std::uint64_t limit = jpegCoefficientLimit(fileBytes);
    if (bytes <= limit)
        return {};
    constexpr std::uint64_t mb = std::uint64_t(1) << 20;
    return sizeText(width, height) + " needs " + std::to_string((bytes + mb - 1) / mb) +
           " MB to decode, more than the decode limit of " + std::to_string(limit / mb) + " MB";
}

void stopDecoding() { g_stopped.store(true, std::memory_order_relaxed); }

namespace {
std::atomic<void (*)()> g_stopLookHook{nullptr};
} // namespace

bool decodingStopped()
{
    // The hook runs before the flag is read.
    if (void (*hook)() = g_stopLookHook.load(std::memory_order_relaxed))
        hook();
    return g_stopped.load(std::memory_order_relaxed);
}

void setStopLookHookForTesting(void (*hook)()) { g_stopLookHook.store(hook); }

// Nested scopes restore in reverse order of creation.
ScopedDecodePolicy::ScopedDecodePolicy(const DecodePolicy &policy) : m_saved(g_policy) { g_policy = policy; }
ScopedDecodePolicy::~ScopedDecodePolicy() { g_policy = m_saved; }

} // namespace vistrel
