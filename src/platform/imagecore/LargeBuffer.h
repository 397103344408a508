#pragma once
// Working memory of several megabytes in a mapping of its own: the memory goes back to the system
// as soon as the buffer goes (the heap would keep it), and the kernel may back it with 2 MB pages:
// a new buffer of several megabytes is otherwise mapped one 4 KB page at a time as it is first
// written, and on machines where a page fault is dear (virtual machines) that costs more than
// filling it. Zero-filled; touched pages only cost memory. Uses nothing of the GUI toolkit.
#include <cstddef>

namespace vistrel {

// Below this many bytes a mapping of its own is not worth it.
constexpr std::size_t kLargeBufferBytes = std::size_t(2) << 20;

class LargeBuffer {
public:
    LargeBuffer() = default;
    // data() is null when the memory could not be mapped (or for no bytes).
    explicit LargeBuffer(std::size_t bytes);
    ~LargeBuffer();
    LargeBuffer(LargeBuffer &&other) noexcept;
    LargeBuffer &operator=(LargeBuffer &&other) noexcept;
    LargeBuffer(const LargeBuffer &) = delete;
    LargeBuffer &operator=(const LargeBuffer &) = delete;

    void *data() const { return m_start; }

private:
    void *m_start = nullptr;
    std::size_t m_length = 0;
};

} // namespace vistrel
