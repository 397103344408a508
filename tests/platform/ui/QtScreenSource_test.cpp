/*
 * Tests the static helpers of QtScreenSource that need no screen at all. It covers mapping Qt's
 * y-down rectangles into a y-up space whose origin is the primary screen's bottom-left corner, and
 * the fixed number hashed from a display's four identity fields. It also covers turning a
 * gsettings picture value into a local path and picking the picture key from the color scheme.
 * Each table test runs its cases through one static function and labels each case with
 * SCOPED_TRACE.
 */
#include "platform/ui/QtScreenSource.h"

#include <gtest/gtest.h>

using namespace vistrel;

TEST(QtScreenSource, ToYUpTable)
{
    struct Case {
        const char *what;
        QRect qt, primary;
        KyRect expected;
    };
    const QRect primary(0, 0, 1280, 800);
    const Case cases[] = {
        {"primary itself", primary, primary, {0, 0, 1280, 800}},
        {"right, top edges aligned", {1280, 0, 1920, 1080}, primary, {1280, -280, 1920, 1080}},
        {"above", {0, -1080, 1920, 1080}, primary, {0, 800, 1920, 1080}},
        {"below", {0, 800, 1280, 800}, primary, {0, -800, 1280, 800}},
        {"primary not at Qt's origin", {0, 0, 1920, 1080}, {1920, 0, 1280, 800}, {-1920, -280, 1920, 1080}},
        {"primary itself away from Qt's origin", {1920, 100, 1280, 800}, {1920, 100, 1280, 800},
         {0, 0, 1280, 800}},
        {"available area under a top panel", {0, 27, 1280, 773}, primary, {0, 0, 1280, 773}},
        {"available area above a bottom panel", {0, 0, 1280, 752}, primary, {0, 48, 1280, 752}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case fits x = qt.x - primary.x and y = (primary.y + primary.height) - (qt.y +
        // qt.height), with width and height unchanged; for "right, top edges aligned" that gives
        // 1280 - 0 = 1280 and 800 - (0 + 1080) = -280.
        EXPECT_EQ(QtScreenSource::toYUp(c.qt, c.primary), c.expected);
    }
}

TEST(QtScreenSource, DisplayNumberIsAFixedHashOfTheIdentity)
{
    // 32-bit FNV-1a over the four fields, each followed by a zero byte: fixed values, so the
    // numbers (and the layouts keyed by them) survive restarts and rebuilds.
    EXPECT_EQ(QtScreenSource::displayNumber({}, {}, {}, {}), 1268118805u);
    // Pins the exact number for a full identity, so any change to how the four fields are hashed
    // fails here.
    EXPECT_EQ(QtScreenSource::displayNumber("DP-1", "Dell Inc.", "DELL U2415", "ABC123"), 1022502268u);
    // Field boundaries count; every field counts.
    EXPECT_NE(QtScreenSource::displayNumber("ab", "c", {}, {}), QtScreenSource::displayNumber("a", "bc", {}, {}));
    EXPECT_NE(QtScreenSource::displayNumber("DP-1", "Dell Inc.", "DELL U2415", "ABC123"),
              QtScreenSource::displayNumber("DP-1", "Dell Inc.", "DELL U2415", "ABC124"));
    EXPECT_NE(QtScreenSource::displayNumber("DP-1", "Dell Inc.", "DELL U2415", "ABC123"),
              QtScreenSource::displayNumber("DP-2", "Dell Inc.", "DELL U2415", "ABC123"));
}

TEST(QtScreenSource, PictureFromGSettingsOutput)
{
    struct Case {
        const char *output;
        std::optional<std::string> expected;
    };
    // A value is accepted only inside single or double quotes and naming an absolute path, either
    // plain or as a file URI whose percent escapes are decoded; a trailing newline is ignored and
    // an escaped quote is unescaped, while empty, unquoted, half-quoted, relative or non-file
    // values give nullopt.
    const Case cases[] = {
        {"'file:///usr/share/backgrounds/blue.jpg'\n", "/usr/share/backgrounds/blue.jpg"},
        {"'file:///home/ann/My%20Pictures/sea.png'", "/home/ann/My Pictures/sea.png"},
        {"\"file:///home/ann/Ann's beach.jpg\"\n", "/home/ann/Ann's beach.jpg"},
        {"'/home/ann/plain path.jpg'", "/home/ann/plain path.jpg"},
        {"'/home/ann/it\\'s.jpg'", "/home/ann/it's.jpg"},
        {"''\n", std::nullopt},
        {"'https://example.org/a.jpg'", std::nullopt},
        {"'relative/a.jpg'", std::nullopt},
        {"file:///unquoted.jpg", std::nullopt},
        {"'", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(QtScreenSource::pictureFromGSettingsOutput(QByteArray(c.output)), c.expected);
    }
}

TEST(QtScreenSource, TheDarkStyleReadsTheDarkPicture)
{
    EXPECT_STREQ(QtScreenSource::pictureKeyForColorScheme("'prefer-dark'\n"), "picture-uri-dark");
    // Only the exact prefer-dark output picks the dark key; every other scheme and empty output
    // fall back to the plain key.
    for (const char *other : {"'prefer-light'\n", "'default'\n", ""})
        EXPECT_STREQ(QtScreenSource::pictureKeyForColorScheme(other), "picture-uri") << other;
}
