// The import tool's reading of every file its own JPEG reading leaves (ImporterMain.cpp): a module
// loaded by the tool only for such a file, since it brings the GUI toolkit's image readers.
#include "library/ImportDecoder.h"
#include "platform/imagecore/JpegEncoder.h"
#include "platform/image/JpegImages.h"
#include "tools/ImportCopies.h"

#include <string>
#include <type_traits>

using namespace vistrel;
using namespace vistrel::importcopies;

extern "C" __attribute__((visibility("default"))) int vistrelImportGeneral(const char *source,
                                                                            const char *targetBase, int threads,
                                                                            JpegFilesWriter write)
{
    static_assert(std::is_same_v<decltype(&vistrelImportGeneral), ImportFunction>);
    return statusOf([&] {
        const QSizeF small(kSmallBox.width, kSmallBox.height), large(kLargeBox.width, kLargeBox.height);
        // The programs' own decoding rule: a file they would refuse gives no pictures here either.
        const ImportDecoder file(source, {small, large}, threads);
        if (!file.loaded())
            return 1;
        const QImage smallCopy = file.pixelsForBox(small);
        const QImage largeCopy = file.pixelsForBox(large);
        if (smallCopy.isNull() || largeCopy.isNull())
            return 1;
        const std::string base = targetBase;
        // The pair is placed together or not at all.
        return writeJpegImages({{smallCopy, base + kSmallSuffix}, {largeCopy, base + kLargeSuffix}},
                               kDefaultJpegQuality, write)
                   ? 0
                   : 1;
    });
}
