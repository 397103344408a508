#pragma once
// The two copies the import tool makes of a photo: "<target base>-200.jpg" fitted into 8192 x 150
// and "<target base>-600.jpg" fitted into 8192 x 600 (enlarged when smaller), JPEG at the export's
// default quality.
#include "platform/imagecore/FilesTogether.h"
#include "platform/imagecore/JpegCopies.h"
#include "platform/base/Log.h"

#include <exception>

namespace vistrel::importcopies {

constexpr ImportBox kSmallBox{8192, 150};
constexpr ImportBox kLargeBox{8192, 600};
constexpr const char *kSmallSuffix = "-200.jpg";
constexpr const char *kLargeSuffix = "-600.jpg";

// The name of the module, beside the tool, that reads every file the tool's own JPEG reading
// leaves: it brings the GUI toolkit's image readers, which the tool loads only then. It exports
// kGeneralEntry, an ImportFunction.
constexpr const char *kGeneralModule = "libvistrel-import-general.so";
constexpr const char *kGeneralEntry = "vistrelImportGeneral";
// Makes both copies of `source` under `targetBase` on up to `threads` threads and places them with
// the tool's `write` (whose signal handler removes its unplaced temporaries); the tool's exit
// status (ImporterMain.cpp).
using ImportFunction = int (*)(const char *source, const char *targetBase, int threads, JpegFilesWriter write);

// The exit status `import` gives, or -1 after logging an exception it throws.
template <typename Import>
int statusOf(Import import)
{
    try {
        return import();
    } catch (const std::exception &e) {
        Log::logf("Caught Exception %s", e.what());
    } catch (...) {
        Log::write("Caught Exception (unknown)");
    }
    return -1;
}

} // namespace vistrel::importcopies
