// The real programs on an X server with two 1280 x 800 screens side by side (Xorg with the dummy
// driver), the screen read off the server all along while the desktop takes a change:
//   - a caption edited in the editor, with live updates off (the desktop reloads the set 5 s
//     later) and on (the photo is updated in place, and the editor's quit reloads the set): no
//     look at the screen differs from the look before by more than a fifth of the prints, and the
//     edit shows in the end;
//   - another set chosen in the status menu: each screen shows its part of the old set until it
//     shows its part of the new one, never the bare desktop picture in between.
#include "library/PhotoSet.h"
#include "platform/ui/KyMultiMonitor.h"
#include "support/BothPrograms.h"
#include "support/DummyXorgScreens.h"
#include "support/ScreenLooks.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QElapsedTimer>

#include <atomic>
#include <mutex>
#include <thread>

using namespace vistrel;
using namespace bothprograms;
using screenlooks::Look;
using screenlooks::Region;
using screenlooks::difference;

namespace {

constexpr int kScreenW = 1280, kScreenH = 800;
constexpr int kStep = 4;
constexpr std::uint32_t kDesktopBlue = 0x2040a0;

// Prints in a grid over both screens: six columns and four rows, colours of their own.
std::vector<desktopstore::Photo> grid(int firstId, double shift)
{
    std::vector<desktopstore::Photo> photos;
    for (int i = 0; i < 24; ++i) {
        const QColor colour = QColor::fromHsv((i * 53 + firstId * 7) % 360, 200, 220);
        photos.push_back({firstId + i, colour, (i % 6 + 0.5 + shift) / 6, (i / 6 + 0.5) / 4, 0.08});
    }
    return photos;
}

// Every photo of the set shows its caption.
void captionEveryPhoto(const std::string &setId)
{
    PhotoSet::resetCachingForTesting();
    const auto set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString());
    ASSERT_TRUE(set);
    {
        std::lock_guard lock(set->mutex());
        for (Value &photo : set->photos()) {
            photo.set("showCaption", Value(true));
            photo.set("caption", Value("Print " + std::to_string(photo["id"].intValue())));
        }
    }
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    PhotoSet::resetCachingForTesting();
}

void rename(const std::string &setId, const std::string &name)
{
    PhotoSet::resetCachingForTesting();
    const auto set = PhotoSet::photoSetWithIdAndDisplaySet(setId, KyMultiMonitor::displaySetString());
    ASSERT_TRUE(set);
    set->setName(name);
    set->storePhotoSet();
    PhotoSet::storePendingChanges();
    PhotoSet::resetCachingForTesting();
}

std::int64_t loads() { return desktopprobe::state()["loads"].intValue(); }

// The rectangles of the root's mapped windows other than the desktop's own (the editor's).
std::vector<QRect> otherWindows(xcb_connection_t *c, xcb_window_t root, const Value &desktopState)
{
    std::vector<xcb_window_t> desktop;
    for (const Value &w : desktopState["screenWindows"].asArray())
        desktop.push_back(xcb_window_t(w["windowId"].intValue()));
    std::vector<QRect> rects;
    for (xcb_window_t w : desktopprobe::stackingOrder(c, root)) {
        if (std::find(desktop.begin(), desktop.end(), w) != desktop.end())
            continue;
        xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        xcb_get_geometry_reply_t *g = viewable ? xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr) : nullptr;
        if (g)
            rects.emplace_back(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        std::free(g);
    }
    return rects;
}

// Takes looks at the screen on a thread of its own (the test's calls to the programs wait for
// their answers) until stopped, each compared with `before` at once.
class Watcher {
public:
    Watcher(const QString &display, Look before, Region region) : before_(std::move(before)), region_(std::move(region))
    {
        thread_ = std::thread([this, name = display.toStdString()] {
            xcb_connection_t *c = xcb_connect(name.c_str(), nullptr);
            const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
            while (!stop_.load()) {
                Look l = screenlooks::look(c, root, 2 * kScreenW, kScreenH, kStep);
                const std::size_t d = difference(before_, l, region_);
                std::lock_guard lock(mutex_);
                worst_ = std::max(worst_, d);
                ++looks_;
                last_ = std::move(l);
            }
            xcb_disconnect(c);
        });
    }
    ~Watcher() { finish(); }

    void finish()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    // Waits until the screen has not changed for a second (two looks that far apart agree).
    bool settle(int ms)
    {
        return desktopprobe::waitFor(
            [&] {
                const Look a = last();
                desktopprobe::waitFor([] { return false; }, 1000);
                return !a.pixels.empty() && difference(a, last(), region_) == 0;
            },
            ms, 1);
    }
    Look last()
    {
        std::lock_guard lock(mutex_);
        return last_;
    }
    std::size_t worst()
    {
        std::lock_guard lock(mutex_);
        return worst_;
    }
    int looks()
    {
        std::lock_guard lock(mutex_);
        return looks_;
    }

private:
    const Look before_;
    const Region region_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::size_t worst_ = 0;
    int looks_ = 0;
    Look last_;
    std::thread thread_;
};

// Two screens of an X server of the test's own with the desktop picture published on them, and a
// look at the bare screen.
class TwoScreens {
protected:
    // Empty when the server runs; else why there is none.
    QString startServer()
    {
        server_ = std::make_unique<DummyXorgScreens>(kScreenW, kScreenH);
        if (const QString why = server_->start(); !why.isEmpty())
            return "no X server with two screens: " + why;
        c_ = server_->connection();
        root_ = server_->screen()->root;
        desktopprobe::publishRootPicture(c_, kDesktopBlue);
        server_->sync();
        bare_ = look();
        return QString();
    }
    Look look() const { return screenlooks::look(c_, root_, 2 * kScreenW, kScreenH, kStep); }
    // A look once the screen has been still for a second; empty when it was not within `ms`.
    Look stillLook(int ms) const
    {
        Look last = look();
        const bool still = desktopprobe::waitFor(
            [&] {
                desktopprobe::waitFor([] { return false; }, 1000);
                Look next = look();
                const bool same = difference(last, next) == 0;
                last = std::move(next);
                return same;
            },
            ms, 1);
        return still ? last : Look();
    }

    std::unique_ptr<DummyXorgScreens> server_;
    xcb_connection_t *c_ = nullptr;
    xcb_window_t root_ = 0;
    Look bare_;
};

class DesktopKeepsShowing : public ::testing::TestWithParam<bool>, protected TwoScreens, protected BothPrograms {
protected:
    void SetUp() override
    {
        if (const QString why = startServer(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }
    // The programs end before their X server.
    void TearDown() override
    {
        for (QProcess *p : {&editor_, &desktop_}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
};

class DesktopKeepsShowingSets : public ::testing::Test, protected TwoScreens {
protected:
    void SetUp() override
    {
        if (const QString why = startServer(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        if (!PrivateSessionBus::start())
            GTEST_SKIP() << "no dbus-daemon";
    }
};

// A pixel of `look` at a root position.
std::uint32_t at(const Look &look, QPointF p)
{
    const std::size_t i = std::size_t(int(p.y()) / look.step) * std::size_t(look.columns) + std::size_t(int(p.x()) / look.step);
    return i < look.pixels.size() ? look.pixels[i] : 0xff000000u;
}

} // namespace

TEST_P(DesktopKeepsShowing, ACaptionEditedInTheEditorNeverEmptiesTheDesktop)
{
    if (IsSkipped())
        return;
    const bool liveUpdate = GetParam();
    const std::vector<desktopstore::Photo> photos = grid(1, 0);
    ASSERT_NO_FATAL_FAILURE(startBothOver(
        photos, liveUpdate,
        [&](const QImage &shown) {
            return !shown.isNull() && near(shown.pixelColor(int(photos[0].x * shown.width()),
                                                            int((1 - photos[0].y) * shown.height())),
                                           photos[0].colour);
        },
        server_->display(), [](const std::string &setId) { captionEveryPhoto(setId); }));
    if (IsSkipped())
        return;
    // With live updates on, the editor's heartbeat puts the desktop into live mode (its own
    // quality) for as long as the editor runs: the edit is made in that mode.
    if (liveUpdate) {
        ASSERT_TRUE(desktopprobe::waitFor([] { return desktopprobe::state()["liveUpdating"].boolValue(); }, 20000));
    }

    const Region region{0, 2 * kScreenW, otherWindows(c_, root_, desktopprobe::state())};
    const Look before = stillLook(20000);
    ASSERT_FALSE(before.pixels.empty()) << "the desktop did not come to rest";
    const std::size_t prints = difference(bare_, before, region);
    ASSERT_GT(prints, before.pixels.size() / 50) << "too few prints to be seen beside the editor's window";
    const std::int64_t loadsBefore = loads();

    Watcher watcher(server_->display(), before, region);
    // The caption of the topmost photo that the editor's window leaves in sight.
    const auto seen = std::find_if(photos.rbegin(), photos.rend(), [&](const desktopstore::Photo &p) {
        const QPointF centre(p.x * 2 * kScreenW, (1 - p.y) * kScreenH);
        return std::none_of(region.leftOut.begin(), region.leftOut.end(),
                            [&](const QRect &r) { return r.adjusted(-80, -80, 80, 80).contains(centre.toPoint()); });
    });
    ASSERT_NE(seen, photos.rend()) << "the editor's window hides every photo";
    const QDBusMessage edited = editorCall(
        "UpdatePhoto", {qlonglong(seen->id), xml(Value::dictionary({{"caption", Value("Print at the lake, 1987")}}))});
    ASSERT_TRUE(edited.type() == QDBusMessage::ReplyMessage && edited.arguments().value(0).toBool());
    if (liveUpdate) {
        // Shown in place; then the editor quits, and the desktop reloads the set from the store.
        EXPECT_TRUE(desktopprobe::waitFor([&] { return difference(before, watcher.last(), region) > 0; }, 15000))
            << "the edit did not reach the desktop";
        editor_.terminate();
        ASSERT_TRUE(editor_.waitForFinished(15000));
    }
    ASSERT_TRUE(desktopprobe::waitFor([&] { return loads() > loadsBefore; }, 20000, 100))
        << "the desktop did not reload the set";
    // A snapshot waits until the screens have composed the set and draws it.
    desktopShows();
    ASSERT_TRUE(watcher.settle(20000)) << "the desktop did not come to rest after the reload";
    watcher.finish();

    EXPECT_GE(watcher.looks(), 10);
    EXPECT_LE(double(watcher.worst()), 0.2 * double(prints))
        << "a look at the screen differed from the one before the edit in " << watcher.worst() << " of the "
        << prints << " pixels of the prints";
    const Look after = watcher.last();
    EXPECT_GT(difference(before, after, region), 0u) << "the edit does not show";
    EXPECT_TRUE(screenlooks::differs(at(after, QPointF(seen->x * 2 * kScreenW, (1 - seen->y) * kScreenH)),
                                     at(bare_, QPointF(seen->x * 2 * kScreenW, (1 - seen->y) * kScreenH))))
        << "the edited photo is gone";
}

INSTANTIATE_TEST_SUITE_P(LiveUpdate, DesktopKeepsShowing, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

TEST_F(DesktopKeepsShowingSets, AnotherSetIsShownOnceDrawnAndTheOldOneUntilThen)
{
    TempHome home;

    // The second set first (each set made is current), its prints between the first set's.
    const std::string second = desktopstore::prepare(grid(101, 0.5));
    ASSERT_FALSE(second.empty());
    ASSERT_NO_FATAL_FAILURE(rename(second, "Second"));
    const std::string first = desktopstore::prepare(grid(1, 0));
    ASSERT_FALSE(first.empty());
    ASSERT_NO_FATAL_FAILURE(rename(first, "First"));

    QProcess program;
    ASSERT_FALSE(desktopprobe::startShown(program, server_->display()).isNull()) << "the desktop was not shown";
    const Look before = stillLook(20000);
    ASSERT_FALSE(before.pixels.empty()) << "the desktop did not come to rest";

    // Chosen in the status menu; the answer is not waited for, the screen is looked at all along
    // until it has been still for a second at another picture with prints.
    QDBusMessage call = QDBusMessage::createMethodCall(desktopprobe::kBusName, "/org/vistrel/Vistrel/Test",
                                                       "org.vistrel.Vistrel.Test", "TriggerStatusMenuItem");
    call.setArguments({QStringLiteral("Photosets/Second")});
    QDBusConnection::sessionBus().asyncCall(call, 20000);
    std::vector<Look> looks;
    QElapsedTimer clock;
    clock.start();
    const bool settled = desktopprobe::waitFor(
        [&] {
            looks.push_back(look());
            looks.back().ms = clock.elapsed();
            if (difference(before, looks.back()) == 0 || difference(bare_, looks.back()) == 0)
                return false;
            // Still for a second.
            for (auto it = looks.rbegin(); it != looks.rend(); ++it) {
                if (difference(*it, looks.back()) != 0)
                    return false;
                if (looks.back().ms - it->ms >= 1000)
                    return true;
            }
            return false;
        },
        20000, 1);
    ASSERT_TRUE(settled) << "the second set did not come to rest";
    EXPECT_EQ(desktopprobe::state()["currentPhotoSetId"].stringValue(), second);
    const Look &after = looks.back();

    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE("screen " + std::to_string(s + 1));
        const Region screen{s * kScreenW, (s + 1) * kScreenW, {}};
        const double oldPrints = double(difference(bare_, before, screen));
        const double newPrints = double(difference(bare_, after, screen));
        ASSERT_GT(oldPrints, 0);
        ASSERT_GT(newPrints, 0);
        int neither = 0;
        for (const Look &l : looks) {
            if (double(difference(before, l, screen)) > 0.2 * oldPrints &&
                double(difference(after, l, screen)) > 0.2 * newPrints)
                ++neither;
        }
        EXPECT_EQ(neither, 0) << "of " << looks.size() << " looks, " << neither
                              << " showed neither set (the bare desktop picture, or a set half drawn)";
    }
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(10000));
}
