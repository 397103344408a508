// Vistrel Importer: turns one image file into a photo's image pair.
//
//   Vistrel Importer <source image> <target base>
//
// writes "<target base>-200.jpg" fitted into 8192 x 150 and "<target base>-600.jpg" fitted into
// 8192 x 600 (enlarged when smaller), JPEG at the export's default quality. Both arguments are
// taken as the bytes passed. Exit status: 0 when both copies were written; 1 when the source could
// not be read (the programs' decoding rule: a JPEG cut short or a header claiming more pixels than
// the decode limit is refused) or a copy could not be written, and then no new copy is left (an
// old pair under the same base stays as it was), so that the caller never keeps a photo without
// pictures; -1 for missing arguments or an exception.
//
// A JPEG, what cameras and phones give, is read here with the JPEG library alone, so the tool
// starts in a few milliseconds: the GUI toolkit and the many libraries it brings take longer to
// load than a photo takes to decode. Every other file (PNG, TIFF, GIF, WebP, a CMYK JPEG ...) is
// read by the general module beside the tool (ImporterGeneral.cpp), loaded only for it, from the
// tool's own folder, only when nobody but root or the user running the tool can have put it there,
// and through the descriptor on which that was checked. A kill by SIGTERM, SIGINT, SIGHUP or SIGQUIT
// leaves both copies or neither, and no temporary file: the pair is placed with those signals held
// back. SIGKILL cannot be held: between the two placements it leaves one new copy beside an old
// (or no) other, and the old copy it replaced under a hidden name, which the next write into that
// folder removes (FilesTogether.h).
#include "platform/imagecore/JpegCopies.h"
#include "platform/base/FileTrust.h"
#include "platform/base/Log.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/imagecore/FilesTogether.h"
#include "tools/ImportCopies.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

using namespace vistrel;
using namespace vistrel::importcopies;

namespace {

// A camera's photo is decoded on several threads, as many as the processors the tool may run on
// (a caller may pin it to a few), at most 8: the tool imports one photo while the caller waits.
// On two processors one thread decodes while the other filters (JpegCopies.h).
int decodeThreads()
{
    cpu_set_t allowed;
    const int processors = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                               ? CPU_COUNT(&allowed)
                               : int(std::thread::hardware_concurrency());
    return std::clamp(processors, 1, 8);
}

// The copies of a JPEG this tool reads itself: the exit status, or -2 when the file is left to the
// general module.
int importJpeg(const std::string &source, const std::string &targetBase, int threads)
{
    const int fd = openRegularFile(source);
    if (fd < 0) {
        Log::logf("image: cannot read \"%s\": %s", source.c_str(), std::strerror(errno));
        return 1;
    }
    if (!startsLikeJpeg(fd)) {
        ::close(fd);
        return -2;
    }
    Picture32 largest;
    ImportSize upright;
    const JpegOutcome outcome = decodeJpeg(fd, source, {kSmallBox, kLargeBox}, threads, largest, upright);
    ::close(fd);
    if (outcome == JpegOutcome::NotHandled)
        return -2;
    if (outcome == JpegOutcome::Failed)
        return 1;
    const std::vector<ImportSize> sizes = copySizes(upright, {kSmallBox, kLargeBox});
    const std::vector<Picture32> copies = reducedCopies(largest, sizes, threads);
    if (copies.empty())
        return 1;
    auto copyFor = [&](ImportBox box) {
        const ImportSize size = fittedPixels(upright, box);
        const auto at = std::find(sizes.begin(), sizes.end(), size);
        return copies[std::size_t(at - sizes.begin())];
    };
    // The pair is placed together or not at all.
    return writeJpegFiles({{copyFor(kSmallBox), targetBase + kSmallSuffix}, {copyFor(kLargeBox), targetBase + kLargeSuffix}},
                          kDefaultJpegQuality)
               ? 0
               : 1;
}

// The folder of this executable, with a trailing slash, from /proc/self/exe. Empty when it cannot
// be told: without /proc the module could not be loaded as it was checked anyway (loadChecked).
std::string ownFolder()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const std::string self = length > 0 ? std::string(path, std::size_t(length)) : std::string();
    const auto slash = self.rfind('/');
    return self.empty() || self[0] != '/' || slash == std::string::npos ? std::string() : self.substr(0, slash + 1);
}

// The copies of any other file, by the module beside this executable. The loader is given the
// module's open descriptor, through /proc/self/fd: the file loaded is the file checked, whatever
// happens to its path meanwhile; never a bare name, which the loader would look up on the library
// path.
int importGeneral(const char *source, const char *targetBase, int threads)
{
    const std::string folder = ownFolder();
    if (folder.empty()) {
        Log::write("cannot load the image readers: the tool's own folder cannot be told");
        return 1;
    }
    // Only a module that nobody but root or the user running the tool can have put there or changed
    // (FileTrust.h), opened without following a link.
    std::string refusal;
    const int fd = openTrusted(folder, kGeneralModule, refusal);
    if (fd < 0) {
        Log::logf("cannot load the image readers: %s", refusal.c_str());
        return 1;
    }
    const std::string checked = "/proc/self/fd/" + std::to_string(fd);
    void *handle = ::dlopen(checked.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::close(fd);
    if (!handle) {
        Log::logf("cannot load the image readers: %s", ::dlerror());
        return 1;
    }
    const auto entry = reinterpret_cast<ImportFunction>(::dlsym(handle, kGeneralEntry));
    if (!entry) {
        Log::logf("cannot load the image readers: %s", ::dlerror());
        return 1;
    }
    return entry(source, targetBase, threads, writeJpegFiles);
}

pthread_t g_mainThread;

// The signals that end the tool and can be caught go to the main thread, which holds them back
// while it places the pair (writeFilesTogether): one that lands on a helper thread (the decoder's,
// or one the toolkit's readers start in the module) is passed on to it; on the main thread the
// hidden temporaries not yet placed are removed, the signal's own action, ending the tool, is
// restored and the signal raised again, to arrive as soon as this handler returns.
void passToMainThread(int signal)
{
    if (!::pthread_equal(::pthread_self(), g_mainThread)) {
        ::pthread_kill(g_mainThread, signal);
        return;
    }
    removeUnplacedTemporaries();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void endingSignalsToMainThread()
{
    g_mainThread = ::pthread_self();
    struct sigaction action {};
    action.sa_handler = passToMainThread;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction before {};
        // A signal the caller chose to ignore stays ignored.
        if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        Log::write("Expecting 2 parameters");
        return -1;
    }
    endingSignalsToMainThread();
    const int threads = decodeThreads();
    const int status = statusOf([&] { return importJpeg(argv[1], argv[2], threads); });
    return status != -2 ? status : importGeneral(argv[1], argv[2], threads);
}
