/*
 * Locates and reads files inside a library folder. resolve first tries the path as written, then
 * walks it component by component, replacing each missing component with a case-insensitive match
 * that matchingEntry finds in the folder reached so far. readRegularFile opens without blocking,
 * checks on the open descriptor that it is a regular file within the cap, then reads into a
 * growing buffer so a file that grows past the cap is still caught. isFile and fileUrl are thin
 * wrappers used beside them.
 */
#include "library/readers/LibraryFiles.h"

#include "platform/base/Log.h"

#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vistrel::libraryfiles {

namespace {

// Only A to Z are folded, so other letters must match exactly; unequal lengths fail before any
// character is compared.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The entry of `folder` whose name matches `name` without regard to case; empty when none.
std::string matchingEntry(const std::filesystem::path &folder, std::string_view name)
{
    std::error_code ec;
    std::vector<std::string> matches;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (equalsIgnoringAsciiCase(entry, name))
            matches.push_back(std::move(entry));
    }
    if (matches.empty())
        return {};
    // Several entries can match when the folder itself tells case apart ("Database" and
    // "database"); the smallest byte string wins, so "Database" is chosen because 'D' sorts before
    // 'd'.
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

std::string resolve(const std::string &library, std::string_view relative)
{
    namespace fs = std::filesystem;
    const std::string asWritten = library + "/" + std::string(relative);
    std::error_code ec;
    if (fs::exists(asWritten, ec))
        return asWritten;
    fs::path current = library;
    size_t start = 0;
    // The <= lets the last component, which has no trailing slash, be taken with slash set to the
    // size; empty components from doubled or trailing slashes, as in "a//b/", are skipped.
    while (start <= relative.size()) {
        size_t slash = relative.find('/', start);
        if (slash == std::string_view::npos)
            slash = relative.size();
        const std::string_view component = relative.substr(start, slash - start);
        start = slash + 1;
        if (component.empty())
            continue;
        fs::path next = current / std::string(component);
        if (!fs::exists(next, ec)) {
            const std::string match = matchingEntry(current, component);
            // One component without any match ends the whole walk with the path as written, so the
            // caller gets a path that does not exist rather than an empty string.
            if (match.empty())
                return asWritten;
            next = current / match;
        }
        current = std::move(next);
    }
    return current.string();
}

bool isFile(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::optional<ByteArray> readRegularFile(const std::string &path, std::uint64_t maxBytes)
{
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            Log::logf("Couldn't open %s: %s", path.c_str(), std::strerror(errno));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Log::logf("Didn't read %s: not a regular file", path.c_str());
        return std::nullopt;
    }
    // Checked before allocating, so a large file never gets a buffer of its size.
    if (std::uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        Log::logf("Didn't read %s: %lld bytes, more than the %llu allowed", path.c_str(),
                  static_cast<long long>(st.st_size), static_cast<unsigned long long>(maxBytes));
        return std::nullopt;
    }
    ByteArray bytes(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    // The file may grow while it is read: at most one byte past the cap is read, to notice that.
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                break;
            // Example: a file that fstat reports as 0 bytes, with a 4 MiB cap, first gets 4096
            // bytes, then doubles each time the buffer fills, never beyond maxBytes + 1.
            bytes.resize(std::min<std::uint64_t>(maxBytes + 1, std::max<std::uint64_t>(bytes.size() * 2, 4096)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Log::logf("Couldn't read %s: %s", path.c_str(), std::strerror(errno));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += size_t(n);
    }
    ::close(fd);
    // Holding maxBytes + 1 bytes means the file grew beyond the cap after fstat.
    if (filled > maxBytes) {
        Log::logf("Didn't read %s: it grew past the %llu bytes allowed", path.c_str(),
                  static_cast<unsigned long long>(maxBytes));
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

std::string fileUrl(const std::string &path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

} // namespace vistrel::libraryfiles
