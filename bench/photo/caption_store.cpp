// Writes the store of a desktop with many captioned prints into the current HOME (a temporary one):
// the suite set up, and one current photo set of `photos` plain-coloured prints on a grid, each
// with a caption of `bytes` bytes of words in the strip under its picture. The probe
// long_captions.sh then runs the desktop program and the editor on it.
//
// Usage: bench_caption_store PHOTOS BYTES (under the display the programs will use).
#include "support/DesktopStoreFixture.h"

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace vistrel;

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const int photos = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const std::size_t bytes = argc > 2 ? std::size_t(std::max(1, std::atoi(argv[2]))) : PhotoRecord::kMaxCaptionBytes;
    const int side = int(std::ceil(std::sqrt(double(photos))));
    std::vector<desktopstore::Photo> grid;
    for (int i = 0; i < photos; ++i)
        grid.push_back({i + 1, QColor::fromHsv(i * 37 % 360, 160, 220), (i % side + 0.5) / side,
                        (i / side + 0.5) / side, 0.6 / side});
    const std::string id = desktopstore::prepare(grid);
    if (id.empty()) {
        std::fprintf(stderr, "bench_caption_store: the store could not be written\n");
        return 1;
    }
    std::string caption;
    for (int i = 0; caption.size() < bytes; ++i)
        caption += "Word" + std::to_string(i) + ' ';
    caption.resize(bytes);
    const auto set = PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString());
    {
        std::lock_guard lock(set->mutex());
        for (Value &record : set->photos()) {
            record.set(PhotoRecord::kShowCaption, Value(true));
            record.set(PhotoRecord::kCaption, Value(caption));
        }
    }
    desktopstore::store(set);
    std::printf("store: %d prints with %zu-byte captions, set %s\n", photos, bytes, id.c_str());
    return 0;
}
