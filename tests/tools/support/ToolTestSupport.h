#pragma once
// Helpers of the tests of the import and the command-line tools (header only, so the importer's
// in-process tests use them too): running a program as a child with extra environment and capturing
// its standard error, image fixtures, and facts read back from JPEG files. Paths are byte strings
// throughout, so names that are not UTF-8 work too.
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSize>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tooltest {

// "<bundle>/Vistrel.app/Contents/Resources/<name>" of the build.
inline std::string toolPath(const char *name)
{
    return std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/" + name;
}
inline std::string importerTool() { return toolPath("Vistrel Importer"); }
inline std::string reridevTool() { return toolPath("Vistrel Reridev"); }
inline std::string desktopBundle() { return std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app"; }

struct RunResult {
    bool exited = false; // else ended by a signal
    int status = -1;     // exit status 0..255
    int signal = 0;
    std::string stderrText;
    std::chrono::milliseconds elapsed{0};
};

// Runs `program` with `args` and the environment plus `env` (an empty value unsets). When
// `killAfter` is given the child is sent `killSignal` after that long (if still running); a child
// still running after `limit` is sent it as well. `argv0` replaces the program's path as argument 0.
inline RunResult run(const std::string &program, const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &env = {},
                     std::optional<std::chrono::milliseconds> killAfter = std::nullopt,
                     std::chrono::milliseconds limit = std::chrono::seconds(60), int killSignal = SIGKILL,
                     const std::string &argv0 = {})
{
    RunResult result;
    std::vector<std::string> argStore{argv0.empty() ? program : argv0};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key))
            envStore.push_back(entry);
    }
    for (const auto &[k, v] : env) {
        if (!v.empty())
            envStore.push_back(k + "=" + v);
    }
    std::vector<char *> envp;
    for (std::string &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        result.stderrText = std::string("cannot start: ") + std::strerror(rc);
        return result;
    }
    const auto killAt = start + (killAfter ? std::min(*killAfter, limit) : limit);
    bool killed = false;
    char buffer[4096];
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        int wait = -1;
        if (!killed)
            wait = int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(killAt - now).count()));
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready == 0 && !killed) {
            ::kill(pid, killSignal); // the child is unreaped until waitpid below, so the id is ours
            killed = true;
            continue;
        }
        if (ready < 0)
            continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break; // every writer has closed (the child and anything it started)
        result.stderrText.append(buffer, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

enum Quadrant { TopLeft, TopRight, BottomLeft, BottomRight };
inline QRgb quadrantColor(Quadrant q)
{
    static const QRgb colors[] = {qRgb(220, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 220), qRgb(250, 250, 250)};
    return colors[q];
}
// A picture whose quadrants have four colours (so flips, turns and mix-ups of the axes show).
inline QImage quadrants(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    const int hw = width / 2, hh = height / 2;
    QPainter p(&image);
    p.fillRect(0, 0, hw, hh, QColor(quadrantColor(TopLeft)));
    p.fillRect(hw, 0, width - hw, hh, QColor(quadrantColor(TopRight)));
    p.fillRect(0, hh, hw, height - hh, QColor(quadrantColor(BottomLeft)));
    p.fillRect(hw, hh, width - hw, height - hh, QColor(quadrantColor(BottomRight)));
    return image;
}
// True when `c` is within `tolerance` of `expected` in each of red, green and blue.
inline bool near(QRgb c, QRgb expected, int tolerance = 40)
{
    return std::abs(qRed(c) - qRed(expected)) <= tolerance && std::abs(qGreen(c) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(c) - qBlue(expected)) <= tolerance;
}
// The pixel at the centre of quadrant `q` of `image`.
inline QRgb quadrantPixel(const QImage &image, Quadrant q)
{
    const int x = (q == TopLeft || q == BottomLeft) ? image.width() / 4 : image.width() * 3 / 4;
    const int y = (q == TopLeft || q == TopRight) ? image.height() / 4 : image.height() * 3 / 4;
    return image.pixel(x, y);
}
// True when the four quadrants of `image` show the four colours in their places.
inline bool showsQuadrants(const QImage &image)
{
    if (image.isNull())
        return false;
    for (Quadrant q : {TopLeft, TopRight, BottomLeft, BottomRight}) {
        if (!near(quadrantPixel(image, q), quadrantColor(q)))
            return false;
    }
    return true;
}

inline std::optional<std::string> readFile(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, size_t(n));
    ::close(fd);
    return bytes;
}
inline bool writeFile(const std::string &path, const std::string &bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return ::close(fd) == 0 && ok;
}
inline bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
inline std::vector<std::string> listFolder(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Encodes `image` in `format` ("jpeg", "png", "tiff", ...) into the file at `path` (JPEG at
// quality 95, other formats at their defaults).
inline bool writeImage(const QImage &image, const std::string &path, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (std::strcmp(format, "jpeg") == 0)
        writer.setQuality(95);
    if (!writer.write(image))
        return false;
    return writeFile(path, bytes.toStdString());
}

// The decoded picture, null unless the file decodes completely (libjpeg reports a premature end
// as a warning, which Qt lets through: such files count as not decoding).
inline QImage decodeComplete(const std::string &path)
{
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes || bytes->size() < 4)
        return {};
    const bool jpeg = (unsigned char)(*bytes)[0] == 0xFF && (unsigned char)(*bytes)[1] == 0xD8;
    if (jpeg && ((unsigned char)(*bytes)[bytes->size() - 2] != 0xFF || (unsigned char)(*bytes)[bytes->size() - 1] != 0xD9))
        return {};
    QImage image;
    image.loadFromData(QByteArray::fromStdString(*bytes));
    return image;
}
// The pixel size from the file's header; invalid when unreadable.
inline QSize imageSize(const std::string &path)
{
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes)
        return {};
    QByteArray data = QByteArray::fromStdString(*bytes);
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

// The quality (1..100) whose standard libjpeg luminance table, scaled as libjpeg scales it, is the
// file's first quantisation table; nullopt when it matches none.
inline std::optional<int> jpegQuality(const std::string &path)
{
    // The standard luminance table in natural order, and the zigzag order the file stores it in.
    static const int base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes)
        return std::nullopt;
    const auto *b = reinterpret_cast<const unsigned char *>(bytes->data());
    const size_t n = bytes->size();
    for (size_t i = 2; i + 4 < n;) {
        if (b[i] != 0xFF)
            return std::nullopt;
        const int marker = b[i + 1];
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (marker == 0xDB) {
            if (i + 5 + 64 > n || (b[i + 4] >> 4) != 0)
                return std::nullopt; // 16-bit tables are not what the encoder writes
            for (int q = 1; q <= 100; ++q) {
                const int scale = q < 50 ? 5000 / q : 200 - q * 2;
                bool same = true;
                for (int k = 0; k < 64 && same; ++k) {
                    const int expected = std::clamp((base[zigzag[k]] * scale + 50) / 100, 1, 255);
                    same = b[i + 5 + k] == expected;
                }
                if (same)
                    return q;
            }
            return std::nullopt;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

} // namespace tooltest
