#pragma once
// Reading a file's bytes at an offset, as every reader of the image core does: a read interrupted
// by a signal is tried again, and a failure of the disk (EIO and the like) is told apart from the
// end of the file, so that a reader can call the one an I/O error and the other a file cut short.
#include <cstddef>
#include <cstdint>

namespace vistrel {

struct FileRead {
    std::size_t bytes = 0; // read into the buffer, from the offset on
    int error = 0;         // errno of a failed read; 0 when the bytes end where the file does
};

// Reads up to `size` bytes at `offset` of `fd` into `into`, going on after short reads until `size`
// bytes are read, the file ends or a read fails. Never moves the descriptor's own offset.
FileRead readFileAt(int fd, void *into, std::size_t size, std::uint64_t offset);

// The reason a reader gives for a failed read, as the log and the user are told it.
const char *readErrorReason();

} // namespace vistrel
