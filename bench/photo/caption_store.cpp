// Writes the store of a desktop with many captioned prints into the current HOME (a temporary one):
// the suite set up, and one current photo set of `photos` plain-coloured prints on a grid, each
// with a caption of `bytes` bytes of words in the strip under its picture. The probe
// long_captions.sh then runs the desktop program and the editor on it.
//
// With "styles" the captions are ordinary ones in the styles a user picks, print after print: flat,
// shadowed and embossed, in the strip and on the picture at several positions and sizes, in two
// fonts and colours, on tilted prints; `bytes` is then unused. With "styles-hidden" the same prints
// hide their captions. The probe caption_renders.sh draws such stores with two builds and compares
// the pictures where the captions lie.
//
// Usage: bench_caption_store PHOTOS BYTES [styles | styles-hidden] (under the display the programs
// will use).
#include "support/DesktopStoreFixture.h"
#include "platform/foundation/ColorCodec.h"

#include <QGuiApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

using namespace vistrel;

namespace {

// The i-th print's caption and style: every combination of the captions, the looks and the places
// below comes up as i runs.
void style(Value &record, int i)
{
    static const char *const captions[] = {"Summer 2019", "Grandma's 80th birthday", "Lake\nat dawn", "Oslo",
                                           "A very long walk along the coast path"};
    struct Look {
        bool threeD, shadow;
        const char *font;
        KyColor colour;
    };
    static const Look looks[] = {{false, false, "Marker Felt", {0, 0, 0, 1}},
                                 {false, true, "Marker Felt", {0.1f, 0.2f, 0.6f, 1}},
                                 {true, false, "Marker Felt", {0.8f, 0.3f, 0.1f, 1}},
                                 {true, true, "DejaVu Serif", {0.2f, 0.5f, 0.2f, 1}},
                                 {false, false, "DejaVu Serif", {0.5f, 0, 0.5f, 1}}};
    struct Place {
        bool onPicture;
        float position, size;
    };
    static const Place places[] = {{false, 0, 0}, {false, 0, 1}, {true, 0, 0.5f}, {true, 90, 0},
                                   {true, 200, 1}, {true, 315, 0.5f}};
    const Look &look = looks[i % std::size(looks)];
    const Place &place = places[(i / std::size(looks)) % std::size(places)];
    record.set(PhotoRecord::kCaption, Value(captions[i % std::size(captions)]));
    record.set(PhotoRecord::kCaption3d, Value(look.threeD));
    record.set(PhotoRecord::kCaptionShadow, Value(look.shadow));
    record.set(PhotoRecord::kFontName, Value(look.font));
    record.set(PhotoRecord::kFontColor, ColorCodec::toValue(look.colour));
    record.set(PhotoRecord::kCaptionOnImage, Value(place.onPicture));
    record.set(PhotoRecord::kCaptionPosition, Value(place.position));
    record.set(PhotoRecord::kCaptionSize, Value(place.size));
    record.set(PhotoRecord::kRotation, Value(float((i * 7) % 25 - 12)));
}

} // namespace

int main(int argc, char **argv)
{
    // It writes into the current HOME: only when told what to write, as the probes do in a
    // temporary one (not when a run of every benchmark starts it without its arguments).
    const auto number = [](const char *s) { return *s && std::strspn(s, "0123456789") == std::strlen(s); };
    if (argc < 3 || !number(argv[1]) || !number(argv[2])) {
        std::fprintf(stderr, "usage: bench_caption_store PHOTOS BYTES [styles | styles-hidden] (writes into HOME)\n");
        return 0;
    }
    QGuiApplication app(argc, argv);
    const int photos = std::max(1, std::atoi(argv[1]));
    const std::size_t bytes = std::size_t(std::max(1, std::atoi(argv[2])));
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
    const std::string variant = argc > 3 ? argv[3] : "";
    const bool styled = variant == "styles" || variant == "styles-hidden";
    std::string caption;
    for (int i = 0; caption.size() < bytes; ++i)
        caption += "Word" + std::to_string(i) + ' ';
    caption.resize(bytes);
    const auto set = PhotoSet::photoSetWithIdAndDisplaySet(id, KyMultiMonitor::displaySetString());
    {
        std::lock_guard lock(set->mutex());
        int i = 0;
        for (Value &record : set->photos()) {
            record.set(PhotoRecord::kShowCaption, Value(variant != "styles-hidden"));
            record.set(PhotoRecord::kCaption, Value(caption));
            if (styled)
                style(record, i++);
        }
    }
    desktopstore::store(set);
    if (styled)
        std::printf("store: %d prints with ordinary captions in several styles%s, set %s\n", photos,
                    variant == "styles-hidden" ? ", hidden" : "", id.c_str());
    else
        std::printf("store: %d prints with %zu-byte captions, set %s\n", photos, bytes, id.c_str());
    return 0;
}
