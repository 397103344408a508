// The desktop following the editor live: photos added, updated, removed and brought to the front
// on every screen's surface, live-update mode with its quality and its end, payload checks, the
// per-photo update queue and its worker, which waits for the main thread.
#include "support/DesktopControllerTest.h"

#include "LargestPhotoRecord.h"
#include "photo/CorePhoto.h"
#include "photo/CorePhotoPictures.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "toolbox/KyCoreSurface.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <chrono>
#include <cmath>
#include <limits>

using namespace vistrel;

namespace {

using Ids = std::vector<long long>;

class LiveMirrorTest : public DesktopControllerTest {
protected:
    // A photo whose picture lies in the support folder, as the editor's imported photos do.
    static Value stored(int id, double x = 0.5)
    {
        Value record = photo(id, Paths::supportFolder() + "/Photos/" + std::to_string(id));
        record.set("x", Value(x));
        return record;
    }

    void updated(int id, double x) { controller_->photoUpdatedNotification(Value::dictionary({{"id", Value(id)}, {"newProperties", stored(id, x)}})); }
    void toFront(int id) { controller_->photoUpdatedToFrontNotification(Value::dictionary({{"id", Value(id)}})); }
    void removed(int id) { controller_->VistrelPhotoRemovedNotification(Value::dictionary({{"id", Value(id)}})); }
    void added(const Value &record) { controller_->VistrelPhotoAddedNotification(Value::dictionary({{"newProperties", record}})); }

    // Runs the main loop until the update worker has drained its queue.
    void drainWorker()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (controller_->hasLiveUpdateThread() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_FALSE(controller_->hasLiveUpdateThread()) << "the update worker did not finish";
    }

    std::shared_ptr<CorePhoto> photoOn(std::size_t surface, int id) const
    {
        const auto s = (*controller_->coreSurfaces())[surface];
        for (int layer : s->layerNumbers())
            for (const auto &e : s->coreElementsOnLayer(layer))
                if (const auto p = std::dynamic_pointer_cast<CorePhoto>(e); p && p->properties()["id"].intValue() == id)
                    return p;
        return nullptr;
    }

    // Drawn pixels in a band across the right half of a screen's middle, where the empty-set
    // text lies and a photo near the left edge does not.
    int inkRightOfMiddle(std::size_t surface) const
    {
        const auto s = (*controller_->coreSurfaces())[surface];
        KyCoreOffscreenPresenter presenter(s);
        s->display();
        const QImage pixels = presenter.pixels();
        int inked = 0;
        for (int y = pixels.height() / 2 - 20; y <= pixels.height() / 2 + 20; y += 5)
            for (int x = pixels.width() * 11 / 20; x < pixels.width() * 19 / 20; x += 2)
                inked += qAlpha(pixels.pixel(x, y)) > 0;
        return inked;
    }

    int quality(std::size_t surface) const { return (*controller_->coreSurfaces())[surface]->coreSurfaceQuality(); }
};

} // namespace

// ── Single photos on every screen ───────────────────────────────────────────────────────────

TEST_F(LiveMirrorTest, EditorChangesReachEveryScreensSurfaceOnTheRightLayers)
{
    start({stored(1), stored(2), stored(3)}, 2);

    toFront(2);
    EXPECT_TRUE(controller_->isLiveUpdating());
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(idsOnLayer(s, 1), (Ids{1, 3})) << s;
        EXPECT_EQ(idsOnLayer(s, 2), (Ids{2})) << s;
    }

    // A new photo takes layer 2; the one there goes back on top of layer 1.
    added(stored(4));
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(idsOnLayer(s, 1), (Ids{1, 3, 2})) << s;
        EXPECT_EQ(idsOnLayer(s, 2), (Ids{4})) << s;
        EXPECT_TRUE(photoOn(s, 4)->doCache());
    }

    updated(1, 0.25);
    drainWorker();
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(idsOnLayer(s, 1), (Ids{3, 2, 4})) << s;
        EXPECT_EQ(idsOnLayer(s, 2), (Ids{1})) << s;
        EXPECT_FLOAT_EQ(photoOn(s, 1)->x(), 0.25f) << s;
    }

    // The removed photo was on layer 2: it goes back to layer 1 and is removed from there.
    removed(1);
    removed(99); // no such photo: nothing changes
    updated(98, 0.3);
    drainWorker();
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(idsOnLayer(s, 1), (Ids{3, 2, 4})) << s;
        EXPECT_TRUE(idsOnLayer(s, 2).empty()) << s;
    }
}

TEST_F(LiveMirrorTest, AnAdditionAfterAReloadThatLoadedThePhotoAddsNoSecondOne)
{
    start({stored(1)});
    controller_->photoSetUpdated(false); // a pending reload
    addToCurrentSet(stored(2));
    // The editor brings the new photo to the front before it announces it.
    toFront(2);
    EXPECT_FALSE(controller_->hasPendingReload());
    EXPECT_EQ(idsOnLayer(0, 2), (Ids{2}));
    added(stored(2));
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1, 2}));
    EXPECT_TRUE(idsOnLayer(0, 2).empty());
}

TEST_F(LiveMirrorTest, TheFirstPhotoAddedToAnEmptySetTakesTheEmptySetTextAway)
{
    start({stored(1)}, 2);
    toFront(1);
    ASSERT_TRUE(controller_->isLiveUpdating());
    // The editor switches to a new, empty set while live mode lasts: the reload shows the text
    // that says how to fill it.
    makeCurrentSet({});
    controller_->photoSetUpdated(true);
    finishFades();
    ASSERT_TRUE(controller_->isLiveUpdating());
    for (std::size_t s = 0; s < 2; ++s)
        EXPECT_GT(inkRightOfMiddle(s), 50) << "no empty-set text on screen " << s;

    // A photo dropped or pasted at the left: the text goes with it on every screen.
    added(stored(2, 0.1));
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(idsOnLayer(s, 2), (Ids{2})) << s;
        EXPECT_EQ(inkRightOfMiddle(s), 0) << "the empty-set text stayed on screen " << s;
    }
}

// ── Live-update mode ────────────────────────────────────────────────────────────────────────

TEST_F(LiveMirrorTest, LiveModeUsesTheLiveQualityAndEndsTwentySecondsAfterTheLastEvent)
{
    start({stored(1), stored(2)});
    defaults_->setInteger("liveEditingQuality", 2);
    defaults_->setBool("liveUpdate", true);
    const auto surface = (*controller_->coreSurfaces())[0];

    toFront(1);
    EXPECT_EQ(quality(0), 2);
    EXPECT_FALSE(surface->allowsFullCopy());
    EXPECT_TRUE(photoOn(0, 2)->doCache());

    // Every editor event, the heartbeat included, pushes the end back.
    advance(15);
    controller_->VistrelEditorAliveNotification(Value());
    advance(19.9);
    EXPECT_TRUE(controller_->isLiveUpdating());
    advance(0.1);
    EXPECT_FALSE(controller_->isLiveUpdating());
    EXPECT_EQ(quality(0), 0);
    EXPECT_TRUE(surface->allowsFullCopy());

    // Then the set is loaded from the store onto the windows as they are.
    EXPECT_TRUE(windows()[0]->fades.empty());
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1, 2}));
    EXPECT_TRUE(idsOnLayer(0, 2).empty());
}

TEST_F(LiveMirrorTest, HeartbeatAndQualityChangeFollowTheLiveUpdatePreference)
{
    start({stored(1)});
    defaults_->setInteger("liveEditingQuality", 1);

    defaults_->setBool("liveUpdate", false);
    controller_->VistrelEditorAliveNotification(Value());
    EXPECT_FALSE(controller_->isLiveUpdating());
    EXPECT_EQ(controller_->secondsSindsLastSpy(), 0);
    controller_->enableLiveUpdating();
    defaults_->setInteger("liveEditingQuality", 2);
    controller_->VistrelQualityUpdateNotification(Value());
    EXPECT_EQ(quality(0), 1); // live updates off: no surface changes

    defaults_->setBool("liveUpdate", true);
    controller_->VistrelQualityUpdateNotification(Value());
    EXPECT_EQ(quality(0), 2);
}

TEST_F(LiveMirrorTest, EditorQuitRestoresFullQualityAndReloadsAgainFifteenSecondsLater)
{
    start({stored(1)});
    defaults_->setInteger("liveEditingQuality", 1);
    toFront(1);
    EXPECT_EQ(quality(0), 1);

    controller_->VistrelEditingEndedNotification(Value());
    EXPECT_FALSE(controller_->isLiveUpdating());
    EXPECT_EQ(quality(0), 0);
    finishFades();
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1}));

    addToCurrentSet(stored(2));
    advance(14.9);
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1}));
    advance(0.1);
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1, 2}));
}

// Until the reload replaces them, the photos of the live mode are drawn again at full quality
// while the windows fade out: if they still kept their renderings, every photo's rendering at that
// size would be held at once (hundreds of MB with a few hundred photos).
TEST_F(LiveMirrorTest, AfterLiveModeThePhotosDrawnUntilTheReloadKeepNoRenderings)
{
    start({stored(1), stored(2)});
    defaults_->setInteger("liveEditingQuality", 1);
    toFront(1);
    addToCurrentSet(stored(3, 0.3));
    added(stored(3, 0.3));
    for (int id : {1, 2, 3})
        ASSERT_TRUE(photoOn(0, id)->doCache()) << id;

    controller_->VistrelEditingEndedNotification(Value());
    for (int id : {1, 2, 3}) {
        const auto photo = photoOn(0, id);
        ASSERT_NE(photo, nullptr) << id;
        EXPECT_FALSE(photo->doCache()) << "photo " << id << " still keeps its renderings";
    }
    finishFades();
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1, 2, 3}));
}

TEST_F(LiveMirrorTest, AShuffleReloadsOneAndAHalfSecondsLaterInLiveMode)
{
    start({stored(1)});
    addToCurrentSet(stored(2));
    controller_->VistrelShuffledNotification(Value());
    advance(1.4);
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1}));
    advance(0.1);
    EXPECT_TRUE(controller_->isLiveUpdating());
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{1, 2}));
    EXPECT_EQ(windows()[0]->orderOuts, 0);
}

// ── Payloads from outside ───────────────────────────────────────────────────────────────────

TEST_F(LiveMirrorTest, HostilePayloadsAreLoggedAndDropped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Value nanX = stored(1);
    nanX.set("x", Value(nan));
    Value wrongType = stored(1);
    wrongType.set("rotation", Value("left"));
    const std::string outside = Paths::supportFolder() + "/../../etc/passwd";

    struct Case {
        const char *name;
        void (DesktopViewController::*handler)(const Value &);
        Value payload;
    };
    const Case cases[] = {
        {"update, id a string", &DesktopViewController::photoUpdatedNotification,
         Value::dictionary({{"id", Value("1")}, {"newProperties", stored(1, 0.1)}})},
        {"update, id a fraction", &DesktopViewController::photoUpdatedNotification,
         Value::dictionary({{"id", Value(1.5)}, {"newProperties", stored(1, 0.1)}})},
        {"update, NaN", &DesktopViewController::photoUpdatedNotification,
         Value::dictionary({{"id", Value(1)}, {"newProperties", nanX}})},
        {"update, wrong type", &DesktopViewController::photoUpdatedNotification,
         Value::dictionary({{"id", Value(1)}, {"newProperties", wrongType}})},
        {"update, path outside", &DesktopViewController::photoUpdatedNotification,
         Value::dictionary({{"id", Value(1)}, {"newProperties", photo(1, outside)}})},
        {"add, path outside", &DesktopViewController::VistrelPhotoAddedNotification,
         Value::dictionary({{"newProperties", photo(7, "/etc/passwd")}})},
        {"add, no record", &DesktopViewController::VistrelPhotoAddedNotification,
         Value::dictionary({{"newProperties", Value("x")}})},
        {"remove, no id", &DesktopViewController::VistrelPhotoRemovedNotification, Value::dictionary()},
        {"to front, id a list", &DesktopViewController::photoUpdatedToFrontNotification,
         Value::dictionary({{"id", Value::array({Value(1)})}})},
        {"to front, payload not a dictionary", &DesktopViewController::photoUpdatedToFrontNotification, Value(1)},
    };

    start({stored(1), stored(2)});
    for (const Case &c : cases) {
        LogCapture log;
        (controller_.get()->*c.handler)(c.payload);
        drainWorker();
        EXPECT_TRUE(log.contains("dropped")) << c.name;
        EXPECT_FALSE(controller_->isLiveUpdating()) << c.name;
        EXPECT_EQ(idsOnLayer(0, 1), (Ids{1, 2})) << c.name;
        EXPECT_TRUE(idsOnLayer(0, 2).empty()) << c.name;
        EXPECT_FLOAT_EQ(photoOn(0, 1)->x(), 0.5f) << c.name;
    }

    // A smart-set photo names no file and is taken.
    added(photo(7, "smart"));
    EXPECT_EQ(idsOnLayer(0, 2), (Ids{7}));
}

// A record whose unknown key holds a large array (each level holding the next one twice) is taken
// without that key (its small unknown keys stay), as an update and as an addition.
TEST_F(LiveMirrorTest, PayloadRecordsKeepOnlyTheKeysTheSuiteKnowsAndSmallOnes)
{
    Value amplified(1);
    for (int i = 0; i < 12; ++i)
        amplified = Value::array({amplified, amplified});
    const auto withJunk = [&](Value record) {
        record.set("junk", amplified);
        record.set("note", Value("kept"));
        return record;
    };
    start({stored(1)});
    controller_->photoUpdatedNotification(
        Value::dictionary({{"id", Value(1)}, {"newProperties", withJunk(stored(1, 0.25))}}));
    drainWorker();
    added(withJunk(stored(4)));
    EXPECT_FLOAT_EQ(photoOn(0, 1)->x(), 0.25f);
    const Value properties = photoOn(0, 4)->properties();
    EXPECT_FALSE(properties.contains("junk"));
    EXPECT_EQ(properties["note"], Value("kept"));
}

// The editor's records with the longest caption a photo may hold (cut from one pasted at 20,000
// characters), the longest font name and every unknown key at its bound are mirrored live, as an
// addition and as updates, once they have crossed the bus.
TEST_F(LiveMirrorTest, RecordsWithTheLongestCaptionAreMirroredLive)
{
    const auto overTheBus = [](const Value &payload) {
        return PropertyList::parse(PropertyList::toXml(payload), "bus").value_or(Value());
    };
    const Value largest = largestPhotoRecord(Paths::supportFolder(), longCaption());
    Value record = stored(4);
    for (const auto &[key, value] : largest.asDict()) {
        const bool travels = key == "id" || key == "photosource" || key == "imported" || key == "SpyDate";
        if (key == "caption" || key == "fontName" || (!PhotoRecord::isDrawnKey(key) && !travels))
            record.set(key, value);
    }
    start({stored(1)});
    controller_->VistrelPhotoAddedNotification(overTheBus(Value::dictionary({{"newProperties", record}})));
    ASSERT_NE(photoOn(0, 4), nullptr);
    const Value shown = photoOn(0, 4)->properties();
    for (const auto &[key, value] : record.asDict())
        EXPECT_EQ(shown[key], value) << key;

    Value edited = record;
    edited.set("caption", PhotoRecord::boundedCaption(std::string(20000, '&')));
    edited.set("x", 0.25);
    controller_->photoUpdatedNotification(overTheBus(Value::dictionary({{"id", 4}, {"newProperties", edited}})));
    drainWorker();
    EXPECT_FLOAT_EQ(photoOn(0, 4)->x(), 0.25f);
    EXPECT_EQ(photoOn(0, 4)->properties()["caption"], edited["caption"]);
}

// ── The update queue and its worker ─────────────────────────────────────────────────────────

TEST_F(LiveMirrorTest, QueuedUpdatesOfAPhotoCoalesceAndPhotosApplyInQueueOrder)
{
    start({stored(9), stored(5), stored(2)});
    const auto surface = (*controller_->coreSurfaces())[0];
    {
        // While the surface is held the worker cannot get past the first update it took, so the
        // later ones wait in the queue together.
        std::lock_guard hold(surface->surfaceLock());
        updated(9, 0.5);
        for (int i = 1; i <= 10; ++i)
            updated(5, 0.05 * i);
        updated(2, 0.9);
        updated(5, 0.75); // replaces the queued record of 5, which keeps its place before 2
    }
    drainWorker();
    // 2 was handled last: it holds layer 2, the others are back on layer 1.
    EXPECT_EQ(idsOnLayer(0, 2), (Ids{2}));
    EXPECT_EQ(idsOnLayer(0, 1), (Ids{9, 5}));
    EXPECT_FLOAT_EQ(photoOn(0, 5)->x(), 0.75f);
    EXPECT_FLOAT_EQ(photoOn(0, 2)->x(), 0.9f);
}

TEST_F(LiveMirrorTest, TheWorkerWaitingForTheMainThreadNeverBlocksDrawingOrNewUpdates)
{
    start({stored(1), stored(2), stored(3)}, 2);
    const auto surface = (*controller_->coreSurfaces())[0];
    KyCoreOffscreenPresenter presenter(surface);
    for (int i = 0; i < 60; ++i) {
        updated(1 + i % 3, 0.01 * (i + 1));
        surface->display(); // a draw pass takes the surface lock on the main thread
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    drainWorker();
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_FLOAT_EQ(photoOn(s, 1)->x(), 0.58f);
        EXPECT_FLOAT_EQ(photoOn(s, 2)->x(), 0.59f);
        EXPECT_FLOAT_EQ(photoOn(s, 3)->x(), 0.60f);
        EXPECT_EQ(idsOnLayer(s, 2).size(), 1u); // the photo handled last
        EXPECT_EQ(idsOnLayer(s, 1).size(), 2u);
    }
}

TEST_F(LiveMirrorTest, TheControllerEndsWhileTheWorkerWaitsForTheMainThread)
{
    start({stored(1), stored(2)});
    const auto kept = photoOn(0, 1);
    // Nothing runs the main loop: the worker is left waiting for it.
    updated(1, 0.25);
    updated(2, 0.25);
    controller_.reset();
    // The call the worker had queued finds the controller gone and changes nothing.
    QCoreApplication::processEvents();
    EXPECT_FLOAT_EQ(kept->x(), 0.5f);
}

// What live-update mode keeps of a set goes when another set is shown: its photos, the updates
// still queued for it (which would otherwise reach the photos of the new set that bear the same
// ids), and, once every screen has drawn the new set, the memory they took. A reload of the same
// set (an edit) keeps them.
TEST_F(LiveMirrorTest, AnotherSetShownInLiveModeLetsGoOfWhatTheSetBeforeHeld)
{
    int returned = 0;
    controller_->setReturnFreedMemory([&] { ++returned; });
    start({stored(1), stored(2)}, 2);
    const auto drawAll = [&] {
        for (const auto &surface : *controller_->coreSurfaces())
            surface->display();
    };
    toFront(2);
    ASSERT_TRUE(controller_->isLiveUpdating());
    controller_->photoSetUpdated(true);
    drawAll();
    EXPECT_EQ(returned, 0) << "an edit of the set shown gave its memory back";

    const std::weak_ptr<CorePhoto> before = photoOn(0, 2);
    // Nothing runs the main loop: the worker waits with the update of 1, the update of 2 is queued.
    updated(1, 0.25);
    updated(2, 0.25);
    makeCurrentSet({stored(2), stored(3)});
    controller_->photoSetUpdated(true);
    drainWorker();
    EXPECT_TRUE(before.expired()) << "a photo of the set before is still held";
    EXPECT_FLOAT_EQ(photoOn(0, 2)->x(), 0.5f) << "an update queued for the set before reached the new one";
    EXPECT_FLOAT_EQ(photoOn(1, 2)->x(), 0.5f);

    (*controller_->coreSurfaces())[0]->display();
    EXPECT_EQ(returned, 0) << "given back before every screen had drawn the new set";
    (*controller_->coreSurfaces())[1]->display();
    EXPECT_EQ(returned, 1);
    drawAll();
    EXPECT_EQ(returned, 1);
}

// Mirroring the editor, a screen still for 3 s keeps its photos' renderings, from which the next
// edit composes its layers at once, but lets go of what they were composed from (the pictures)
// and gives the memory back; the photo being edited keeps its picture. A redraw then reads no
// picture again and shows the same pixels.
TEST_F(LiveMirrorTest, AStillScreenMirroringTheEditorKeepsRenderingsButNotPictures)
{
    int returned = 0;
    controller_->setReturnFreedMemory([&] { ++returned; });
    const std::string folder = Paths::supportFolder() + "/Photos";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    std::vector<Value> photos;
    for (int id : {1, 2}) {
        const std::string file = folder + "/" + std::to_string(id) + ".jpg";
        QImage picture(30, 20, QImage::Format_RGB32);
        picture.fill(id == 1 ? Qt::red : Qt::blue);
        ASSERT_TRUE(picture.save(QString::fromStdString(file), "JPEG", 95));
        Value record = photo(id, file);
        record.set("x", Value(id == 1 ? 0.3 : 0.7));
        photos.push_back(record);
    }
    start(photos);
    toFront(2);
    ASSERT_TRUE(controller_->isLiveUpdating());
    const auto surface = (*controller_->coreSurfaces())[0];
    KyCoreOffscreenPresenter presenter(surface);
    surface->display();
    QCoreApplication::processEvents(); // the surface tells the controller of its frame
    const QImage drawn = presenter.pixels().copy();
    ASSERT_FALSE(photoOn(0, 1)->image().isNull());
    ASSERT_FALSE(photoOn(0, 2)->image().isNull());
    EXPECT_EQ(returned, 0);

    advance(3.1);
    EXPECT_TRUE(photoOn(0, 1)->image().isNull()) << "a photo not edited kept its picture";
    EXPECT_FALSE(photoOn(0, 2)->image().isNull()) << "the photo being edited let go of its picture";
    EXPECT_GE(returned, 1) << "the memory let go of was not given back";

    const int decodes = CorePhotoPictures::shared().counts().decodes;
    surface->setNeedsDisplayOnLayer(1);
    surface->setNeedsDisplayOnLayer(2);
    surface->display();
    EXPECT_EQ(CorePhotoPictures::shared().counts().decodes, decodes) << "a kept rendering read its picture again";
    EXPECT_TRUE(photoOn(0, 1)->image().isNull());
    EXPECT_EQ(presenter.pixels(), drawn);

    // Moved, the photo is placed anew from its rendering: its picture is not taken again. (The
    // count of decodes no longer tells: the second screen's copy of the photo, never drawn here,
    // may read its picture ahead once it moves.)
    Value moved = photoOn(0, 1)->properties();
    moved.set("x", Value(0.35));
    controller_->photoUpdatedNotification(Value::dictionary({{"id", Value(1)}, {"newProperties", moved}}));
    drainWorker();
    surface->display();
    EXPECT_TRUE(photoOn(0, 1)->image().isNull()) << "a moved photo took its picture again";
    EXPECT_NE(presenter.pixels(), drawn);
}
