// Both programs on the X server and a private session bus, over a store of a red and a blue photo,
// with live updates on: a picture file dropped onto the editor's canvas by another program (a real
// XDND drag) becomes a photo on the canvas and on the desktop; copy, paste and duplicate make new
// photos with their own copies; a cut photo pasted again shows its picture; remove takes a photo
// and its files away; shuffle and align move the photos on disk and on the desktop.
#include "library/PhotoSet.h"
#include "platform/foundation/FileUtils.h"
#include "platform/ui/KyMultiMonitor.h"
#include "support/BothPrograms.h"
#include "support/XdndSource.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <set>

using namespace vistrel;
using namespace bothprograms;
using desktopstore::storedPhotos;

namespace {

const QColor kRed(220, 20, 20);
const QColor kBlue(20, 20, 220);
const QColor kGreen(20, 200, 20);

std::optional<Value> storedPhoto(const std::string &setId, long long id)
{
    for (const Value &p : storedPhotos(setId)) {
        if (p["id"].intValue() == id)
            return p;
    }
    return std::nullopt;
}

std::set<long long> idsOf(const ValueArray &photos)
{
    std::set<long long> ids;
    for (const Value &p : photos)
        ids.insert(p["id"].intValue());
    return ids;
}

bool hasCopies(const Value &photo)
{
    const std::string base = photo["photosource"].stringValue();
    return FileUtils::exists(base + "-200.jpg") && FileUtils::exists(base + "-600.jpg");
}

// The colour a snapshot shows at a photo's centre (record fractions, y up).
bool showsAtPhoto(const QImage &image, const QColor &colour, const Value &photo)
{
    if (image.isNull())
        return false;
    const int x = int(photo["x"].doubleValue() * image.width());
    const int y = int((1.0 - photo["y"].doubleValue()) * image.height());
    return near(image.pixelColor(std::clamp(x, 0, image.width() - 1), std::clamp(y, 0, image.height() - 1)), colour);
}

bool perform(const char *action) { return editorSays("Perform", {QString(action)}); }
bool select(long long id) { return editorSays("SelectPhoto", {qlonglong(id)}); }

class EditorCanvasEditing : public ::testing::Test, protected BothPrograms {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(startBothOver({{1, kRed, 0.25, 0.5, 0.15}, {3, kBlue, 0.75, 0.5, 0.15}}, true,
                                              [](const QImage &shown) {
                                                  return near(shown.pixelColor(shown.width() / 4, shown.height() / 2), kRed);
                                              }));
    }

    // Waits until the store holds a photo that `ids` does not name; returns it.
    std::optional<Value> newPhoto(const std::set<long long> &ids)
    {
        std::optional<Value> found;
        desktopprobe::waitFor(
            [&] {
                for (const Value &p : storedPhotos(setId_)) {
                    if (!ids.count(p["id"].intValue()))
                        found = p;
                }
                return found.has_value();
            },
            15000, 100);
        return found;
    }
    bool desktopShowsAtPhoto(const QColor &colour, const Value &photo)
    {
        return desktopprobe::waitFor([&] { return showsAtPhoto(desktopShows(), colour, photo); }, 12000, kSnapshotPoll);
    }
};

} // namespace

TEST_F(EditorCanvasEditing, AUserDropsCopiesCutsRemovesAndRearrangesPhotos)
{
    if (IsSkipped())
        return;

    // ── A green picture dragged from another program onto the canvas centre ──
    const QString green = home_->path() + "/Green Field.png";
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(kGreen);
    ASSERT_TRUE(picture.save(green));
    xdnd::XdndSource source;
    ASSERT_TRUE(source.connected());
    const Value frame = editorState()["contentFrame"];
    ASSERT_EQ(frame.size(), 4u);
    const int cx = int(frame.at(0).doubleValue() + frame.at(2).doubleValue() / 2);
    const int cy = source.rootHeight() - int(frame.at(1).doubleValue() + frame.at(3).doubleValue() / 2);
    std::string why;
    ASSERT_TRUE(source.dropFiles({green}, cx, cy, why)) << why;

    std::optional<Value> dropped = newPhoto({1, 3});
    ASSERT_TRUE(dropped) << "the dropped file did not become a photo";
    EXPECT_EQ((*dropped)["caption"], Value("Green Field"));
    EXPECT_TRUE(hasCopies(*dropped));
    EXPECT_NEAR((*dropped)["x"].doubleValue(), 0.5, 0.06);
    EXPECT_TRUE(desktopShowsAtPhoto(kGreen, *dropped)) << "the dropped photo is not on the desktop";
    EXPECT_TRUE(showsAtPhoto(editorShows(), kGreen, *dropped)) << "the dropped photo is not on the canvas";
    const long long greenId = (*dropped)["id"].intValue();

    // ── Copy and paste, then duplicate: new ids, their own copies ──
    ASSERT_TRUE(select(greenId));
    ASSERT_TRUE(perform("copy:"));
    ASSERT_TRUE(perform("paste:"));
    std::optional<Value> pasted = newPhoto({1, 3, greenId});
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(hasCopies(*pasted));
    EXPECT_NE((*pasted)["photosource"], (*dropped)["photosource"]);
    ASSERT_TRUE(perform("duplicate:"));
    std::optional<Value> duplicated = newPhoto({1, 3, greenId, (*pasted)["id"].intValue()});
    ASSERT_TRUE(duplicated);
    EXPECT_TRUE(hasCopies(*duplicated));
    EXPECT_NE((*duplicated)["photosource"], (*pasted)["photosource"]);

    // ── Cut the red photo, paste it back: the picture is there ──
    ASSERT_TRUE(select(1));
    ASSERT_TRUE(perform("cut:"));
    EXPECT_TRUE(desktopprobe::waitFor([&] { return !storedPhoto(setId_, 1); }, 5000, 100));
    std::set<long long> before = idsOf(storedPhotos(setId_));
    ASSERT_TRUE(perform("paste:"));
    std::optional<Value> back = newPhoto(before);
    ASSERT_TRUE(back);
    EXPECT_TRUE(hasCopies(*back));
    EXPECT_TRUE(desktopShowsAtPhoto(kRed, *back)) << "the pasted cut photo does not show its picture";

    // ── Remove blue: gone from the store, its files and the desktop ──
    const Value blue = *storedPhoto(setId_, 3);
    ASSERT_TRUE(hasCopies(blue));
    ASSERT_TRUE(select(3));
    ASSERT_TRUE(perform("removePhoto:"));
    EXPECT_TRUE(desktopprobe::waitFor([&] { return !storedPhoto(setId_, 3); }, 5000, 100));
    EXPECT_FALSE(FileUtils::exists(blue["photosource"].string() + "-600.jpg"));
    EXPECT_TRUE(desktopprobe::waitFor([&] { return !showsAtPhoto(desktopShows(), kBlue, blue); }, 12000, kSnapshotPoll))
        << "the removed photo is still on the desktop";

    // ── Shuffle, then align: new places on disk, shown on the desktop ──
    const ValueArray unshuffled = storedPhotos(setId_);
    ASSERT_TRUE(perform("shufflePhotoSet:"));
    ValueArray shuffled;
    ASSERT_TRUE(desktopprobe::waitFor(
        [&] {
            shuffled = storedPhotos(setId_);
            return shuffled.size() == unshuffled.size() && shuffled != unshuffled;
        },
        5000, 100));
    const Value top = shuffled.back();
    const QColor topColour = top["id"].intValue() == (*back)["id"].intValue() ? kRed : kGreen;
    EXPECT_TRUE(desktopShowsAtPhoto(topColour, top)) << "the shuffle did not reach the desktop";

    ASSERT_TRUE(perform("alignPhotoSet:"));
    ValueArray aligned;
    ASSERT_TRUE(desktopprobe::waitFor(
        [&] {
            aligned = storedPhotos(setId_);
            return aligned.size() == shuffled.size() &&
                   std::all_of(aligned.begin(), aligned.end(), [](const Value &p) {
                       // Four photos: a 3 x 2 grid, cells centred at 1/6, 1/2, 5/6 and 3/4, 1/4.
                       const double x = p["x"].doubleValue(), y = p["y"].doubleValue();
                       auto on = [](double v, std::initializer_list<double> grid) {
                           return std::any_of(grid.begin(), grid.end(), [v](double g) { return std::abs(v - g) < 1e-4; });
                       };
                       return on(x, {1.0 / 6, 0.5, 5.0 / 6}) && on(y, {0.75, 0.25});
                   });
        },
        5000, 100))
        << "the photos were not aligned on a grid";
    for (const Value &p : aligned) {
        const QColor colour = p["id"].intValue() == (*back)["id"].intValue() ? kRed : kGreen;
        EXPECT_TRUE(desktopShowsAtPhoto(colour, p)) << "photo " << p["id"].intValue() << " not at its grid place";
    }
}
