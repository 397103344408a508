/*
 * Tests KyMultiMonitor's screen queries against a FixedScreenSource that the fixture installs
 * before each test and removes after it, so every query reads only the screens a test has set. The
 * cases cover the display-set string's exact format, that it changes with every change of
 * arrangement and ignores a thread's decimal-comma locale, the surface spanning all frames and the
 * origin, pictures per screen, the rules for choosing the smallest and largest visible frame, and
 * which screen lies under a point. CommaLocale finds or builds a locale with a comma separator for
 * the locale case.
 */
#include "platform/ui/FixedScreenSource.h"
#include "platform/ui/KyMultiMonitor.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <thread>

using namespace vistrel;

namespace {

// The visible frame defaults to the whole frame, and the name is "S" followed by the number, e.g.
// "S7".
KyScreen screen(std::uint32_t number, KyRect frame, std::optional<KyRect> visible = std::nullopt)
{
    return KyScreen{number, frame, visible.value_or(frame), "S" + std::to_string(number)};
}

class KyMultiMonitorTest : public ::testing::Test {
protected:
    // KyMultiMonitor keeps the installed source, so resetting it to nullptr in TearDown keeps one
    // test's screens from reaching the next.
    void SetUp() override { KyMultiMonitor::setScreenSource(source_); }
    void TearDown() override { KyMultiMonitor::setScreenSource(nullptr); }

    // Replaces all earlier entries; every screen gets no picture (nullopt), which the picture test
    // sets itself.
    void setScreens(const std::vector<KyScreen> &screens)
    {
        std::vector<FixedScreenSource::Entry> entries;
        for (const KyScreen &s : screens)
            entries.push_back({s, std::nullopt});
        source_->setEntries(entries);
    }

    // Shared with KyMultiMonitor, so a later setEntries changes what the queries return without
    // installing the source again.
    std::shared_ptr<FixedScreenSource> source_ = std::make_shared<FixedScreenSource>();
};

// A locale whose decimal separator is a comma: an installed one, else one compiled with
// localedef into a temporary folder (found through LOCPATH). Null when neither works.
class CommaLocale {
public:
    // Installed names are tried in turn and the first that newlocale accepts is kept.
    CommaLocale()
    {
        for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "de_DE"}) {
            if ((locale_ = newlocale(LC_ALL_MASK, name, locale_t(nullptr))))
                return;
        }
        // Without a usable temporary folder nothing can be compiled, and get() returns null.
        if (!dir_.isValid())
            return;
        QProcess localedef;
        // Compiles the de_DE definition with the UTF-8 charmap into the folder, under the name
        // newlocale looks up below.
        localedef.start(QStringLiteral("/usr/bin/localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                         QStringLiteral("UTF-8"), dir_.filePath(QStringLiteral("de_DE.UTF-8"))});
        // A localedef that does not finish within 60 s leaves the locale null; one that ends
        // without output shows only as newlocale failing below.
        if (!localedef.waitForFinished(60000))
            return;
        // LOCPATH points at the folder only around this one newlocale call; the old value is put
        // back, or the variable removed if there was none.
        const char *old = std::getenv("LOCPATH");
        const std::string saved = old ? old : "";
        setenv("LOCPATH", dir_.path().toLocal8Bit().constData(), 1);
        locale_ = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(nullptr));
        if (old)
            setenv("LOCPATH", saved.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    // locale_ is freed in the body, before dir_ and its compiled files are removed.
    ~CommaLocale()
    {
        if (locale_)
            freelocale(locale_);
    }
    locale_t get() const { return locale_; }

private:
    QTemporaryDir dir_;
    locale_t locale_ = locale_t(nullptr);
};

// Rectangles read as x, y, width, height: kLeft spans x from -1920 to 0, ending where kMain
// begins.
const KyRect kMain(0, 0, 1280, 800);
const KyRect kLeft(-1920, 0, 1920, 1080);

} // namespace

TEST_F(KyMultiMonitorTest, DisplaySetStringTable)
{
    struct Case {
        const char *what;
        std::vector<KyScreen> screens;
        std::string expected;
    };
    // Format: "DisplaySet", then for each screen in list order "-number[x,y][width,height]" with
    // six decimals; an empty list gives the bare prefix.
    const Case cases[] = {
        {"no screens", {}, "DisplaySet"},
        {"one screen at the origin", {screen(1, kMain)},
         "DisplaySet-1[0.000000,0.000000][1280.000000,800.000000]"},
        {"second screen left of the first", {screen(1, kMain), screen(2, kLeft)},
         "DisplaySet-1[0.000000,0.000000][1280.000000,800.000000]"
         "-2[-1920.000000,0.000000][1920.000000,1080.000000]"},
        {"screen below", {screen(7, kMain), screen(8, {0, -768, 1024, 768})},
         "DisplaySet-7[0.000000,0.000000][1280.000000,800.000000]"
         "-8[0.000000,-768.000000][1024.000000,768.000000]"},
        {"fractions get six decimals", {screen(3, {0.5f, -0.5f, 1280.5f, 800.25f})},
         "DisplaySet-3[0.500000,-0.500000][1280.500000,800.250000]"},
        {"large values never use an exponent", {screen(4, {0, 0, 1e7f, 16384})},
         "DisplaySet-4[0.000000,0.000000][10000000.000000,16384.000000]"},
        {"full unsigned display number", {screen(4294967295u, kMain)},
         "DisplaySet-4294967295[0.000000,0.000000][1280.000000,800.000000]"},
        {"visible frame does not count", {screen(1, kMain, KyRect(0, 0, 1280, 700))},
         "DisplaySet-1[0.000000,0.000000][1280.000000,800.000000]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setScreens(c.screens);
        const std::string s = KyMultiMonitor::displaySetString();
        EXPECT_EQ(s, c.expected);
        // Only letters, digits and "-[],." may appear, so no exponent, space or locale-dependent
        // separator slips in.
        EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-[],."),
                  std::string::npos);
    }
}

TEST_F(KyMultiMonitorTest, EveryChangeOfArrangementChangesTheString)
{
    const std::vector<KyScreen> base = {screen(1, kMain), screen(2, kLeft)};
    setScreens(base);
    const std::string original = KyMultiMonitor::displaySetString();

    // Each entry differs from base in one respect; putting base back afterwards must give the
    // original string, so the string depends only on the current screens.
    const std::vector<std::pair<const char *, std::vector<KyScreen>>> changes = {
        {"order", {screen(2, kLeft), screen(1, kMain)}},
        {"screen removed", {screen(1, kMain)}},
        {"screen added", {screen(1, kMain), screen(2, kLeft), screen(3, {1280, 0, 800, 600})}},
        {"display number", {screen(1, kMain), screen(5, kLeft)}},
        {"placement", {screen(1, kMain), screen(2, {-1920, -280, 1920, 1080})}},
        {"resolution", {screen(1, {0, 0, 1440, 900}), screen(2, kLeft)}},
    };
    for (const auto &[what, screens] : changes) {
        SCOPED_TRACE(what);
        setScreens(screens);
        EXPECT_NE(KyMultiMonitor::displaySetString(), original);
    }
    setScreens(base);
    EXPECT_EQ(KyMultiMonitor::displaySetString(), original);
}

TEST_F(KyMultiMonitorTest, DisplaySetStringIgnoresCommaLocale)
{
    CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma available and localedef failed";
    setScreens({screen(1, {0.5f, -1920, 1280, 800})});
    const std::string expected = "DisplaySet-1[0.500000,-1920.000000][1280.000000,800.000000]";

    // uselocale changes only this thread; the snprintf check proves the locale really prints 0.5
    // as "0,500000", and the assertions wait until the previous locale is restored so a failure
    // cannot leave this thread in the comma locale.
    const locale_t previous = uselocale(comma.get());
    char check[32];
    std::snprintf(check, sizeof check, "%f", 0.5);
    const std::string onThisThread = KyMultiMonitor::displaySetString();
    uselocale(previous);
    ASSERT_STREQ(check, "0,500000") << "the locale does not use a decimal comma";
    EXPECT_EQ(onThisThread, expected);

    // A worker with the comma locale, as the desktop application's refill workers may have.
    std::string onWorker;
    // The worker sets its own thread locale, so this checks a thread other than the one that set
    // up the screens.
    std::thread worker([&] {
        uselocale(comma.get());
        onWorker = KyMultiMonitor::displaySetString();
        uselocale(LC_GLOBAL_LOCALE);
    });
    worker.join();
    EXPECT_EQ(onWorker, expected);
}

TEST_F(KyMultiMonitorTest, SurfaceCoversAllFramesAndTheOrigin)
{
    struct Case {
        const char *what;
        std::vector<KyScreen> screens;
        KyRect expected;
    };
    // Surface is the bounding box of every frame and the point (0,0): with kLeft, x runs from
    // -1920 to 1280, width 3200; a 50x50 frame at (100,100) is stretched to the origin, giving
    // 150x150.
    const Case cases[] = {
        {"no screens", {}, {0, 0, 0, 0}},
        {"one screen", {screen(1, kMain)}, kMain},
        {"screen to the left", {screen(1, kMain), screen(2, kLeft)}, {-1920, 0, 3200, 1080}},
        {"right and lower", {screen(1, kMain), screen(2, {1280, -200, 1024, 768})}, {0, -200, 2304, 1000}},
        {"three screens", {screen(1, kMain), screen(2, kLeft), screen(3, {0, 800, 1280, 1024})},
         {-1920, 0, 3200, 1824}},
        {"origin stays inside", {screen(1, {100, 100, 50, 50})}, {0, 0, 150, 150}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setScreens(c.screens);
        EXPECT_EQ(KyMultiMonitor::surface(), c.expected);
    }
}

TEST_F(KyMultiMonitorTest, WallPaperPerScreen)
{
    const KyScreen a = screen(1, kMain), b = screen(2, kLeft), c = screen(3, {1280, 0, 800, 600});
    // Pictures come back in screen order, a missing one stays nullopt and a path with a space is
    // kept as given.
    source_->setEntries({{a, "/pics/a.jpg"}, {b, std::nullopt}, {c, "/pics/c b.png"}});
    const std::vector<KyScreenPicture> expected = {{a, "/pics/a.jpg"}, {b, std::nullopt}, {c, "/pics/c b.png"}};
    EXPECT_EQ(KyMultiMonitor::wallPaperPerScreen(), expected);

    source_->setEntries({});
    EXPECT_TRUE(KyMultiMonitor::wallPaperPerScreen().empty());
}

TEST_F(KyMultiMonitorTest, SmallestAndLargestVisibleFrame)
{
    struct Case {
        const char *what;
        std::vector<KyRect> visible;
        std::uint32_t smallest, largest;
    };
    // Areas are compared; an equal area in a different place replaces the earlier pick, an
    // identical frame does not. In the last case the areas are 100, 400, 400, 100, so screen 4
    // ties screen 1 and wins smallest while screen 3 ties screen 2 and wins largest.
    const Case cases[] = {
        {"one screen", {{0, 0, 10, 10}}, 1, 1},
        {"distinct areas", {{0, 0, 100, 100}, {100, 0, 10, 10}}, 2, 1},
        {"distinct areas reversed", {{0, 0, 10, 10}, {100, 0, 100, 100}}, 1, 2},
        {"same area, other place: later wins", {{0, 0, 100, 50}, {100, 0, 50, 100}}, 2, 2},
        {"identical frames: earlier stays", {{0, 0, 100, 50}, {0, 0, 100, 50}}, 1, 1},
        {"tie after a winner",
         {{0, 0, 10, 10}, {0, 0, 20, 20}, {50, 50, 20, 20}, {9, 9, 10, 10}}, 4, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KyScreen> screens;
        for (size_t i = 0; i < c.visible.size(); ++i)
            screens.push_back(screen(std::uint32_t(i + 1), {float(i) * 5000, 0, 4000, 3000}, c.visible[i]));
        setScreens(screens);
        ASSERT_TRUE(KyMultiMonitor::screenWithSmallestVisibleFrame());
        EXPECT_EQ(KyMultiMonitor::screenWithSmallestVisibleFrame()->number, c.smallest);
        EXPECT_EQ(KyMultiMonitor::screenWithLargestVisibleFrame()->number, c.largest);
    }
    setScreens({});
    EXPECT_FALSE(KyMultiMonitor::screenWithSmallestVisibleFrame());
    EXPECT_FALSE(KyMultiMonitor::screenWithLargestVisibleFrame());
}

TEST_F(KyMultiMonitorTest, ScreenUnderAPoint)
{
    // Left screen, main screen, and a mirror of the main screen listed after it.
    setScreens({screen(1, kMain), screen(2, kLeft), screen(3, kMain)});
    struct Case {
        KyPoint point;
        std::optional<std::uint32_t> expected;
    };
    // y grows upward, so 800 is kMain's top; left and bottom edges belong to a screen, right and
    // top edges do not, and on overlap the screen listed first wins, so mirror 3 is never
    // returned.
    const Case cases[] = {
        {{0, 0}, 1},          // lower left corner belongs to the main screen, not its mirror
        {{-0.5f, 0}, 2},      // just left of it: the left screen
        {{1280, 10}, {}},     // right edge: nobody right of the main screen
        {{10, 800}, {}},      // top edge of the main screen
        {{-10, 800}, 2},      // the left screen is higher
        {{-1920, 1079.5f}, 2}, // left screen, left edge, just below its top
        {{-1920, 1080}, {}},  // its top edge
        {{-1920.5f, 5}, {}},  // left of everything
        {{1279.9f, 799.9f}, 1},
        {{10, -0.1f}, {}},    // below
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y);
        // The rectangle's size does not matter.
        for (const KySize size : {KySize(0, 0), KySize(5000, 5000), KySize(-10, -10)}) {
            const std::optional<KyScreen> s = KyMultiMonitor::screenWithRect({c.point, size});
            EXPECT_EQ(s ? std::optional(s->number) : std::nullopt, c.expected);
        }
    }
    // With no screens even a point inside the old main frame finds nothing.
    setScreens({});
    EXPECT_FALSE(KyMultiMonitor::screenWithRect({0, 0, 1, 1}));
}
