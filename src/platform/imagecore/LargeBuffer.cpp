#include "platform/imagecore/LargeBuffer.h"

#include <cstdint>
#include <utility>

#include <sys/mman.h>

namespace vistrel {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// A new zero-filled mapping of at least `bytes`, aligned to a huge page, which the kernel is asked
// to back with huge pages; its length goes to `length`. Null when none can be made.
void *mapAligned(std::size_t bytes, std::size_t &length)
{
    length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto *base = static_cast<std::uint8_t *>(mapped);
    const std::size_t head = (kHugePage - reinterpret_cast<std::uintptr_t>(base) % kHugePage) % kHugePage;
    if (head > 0)
        ::munmap(base, head);
    ::munmap(base + head + length, kHugePage - head); // head < kHugePage: a tail always remains
    std::uint8_t *start = base + head;
    ::madvise(start, length, MADV_HUGEPAGE); // a hint: without it the pages are small
    return start;
}

} // namespace

LargeBuffer::LargeBuffer(std::size_t bytes)
{
    if (bytes > 0)
        m_start = mapAligned(bytes, m_length);
}

LargeBuffer::~LargeBuffer()
{
    if (m_start)
        ::munmap(m_start, m_length);
}

LargeBuffer::LargeBuffer(LargeBuffer &&other) noexcept
    : m_start(std::exchange(other.m_start, nullptr)), m_length(std::exchange(other.m_length, 0))
{
}

LargeBuffer &LargeBuffer::operator=(LargeBuffer &&other) noexcept
{
    if (this != &other) {
        if (m_start)
            ::munmap(m_start, m_length);
        m_start = std::exchange(other.m_start, nullptr);
        m_length = std::exchange(other.m_length, 0);
    }
    return *this;
}

} // namespace vistrel
