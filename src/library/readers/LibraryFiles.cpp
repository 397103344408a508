#include "library/readers/LibraryFiles.h"

#include <QUrl>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vistrel::libraryfiles {

namespace {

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

std::string fileUrl(const std::string &path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

} // namespace vistrel::libraryfiles
