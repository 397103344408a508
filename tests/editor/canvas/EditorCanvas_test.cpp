// The canvas as the controller fills and follows it: the current set's photos on layer 1 in
// stacking order, the selected photo on layer 2 with the stacking order stored and the desktop
// application told, property changes stored and announced, and the batch that holds them back.
//
//   layer 2   [selected]
//   layer 1   [bottom ... top]        (the set's records, first at the bottom)
#include "library/SuiteNotifications.h"
#include "library/PhotoSet.h"
#include "photo/CorePhoto.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include "support/EditorControllerTest.h"

using namespace vistrel;
using N = SuiteNotifications;

class EditorCanvasTest : public EditorControllerTest {
protected:
    void startWithPhotos(bool smart = false)
    {
        setId_ = makeCurrentSet({photo(11), photo(12), photo(13)}, smart);
        start();
        window_.finishFades();
        controller_->setPhotoInfo(&photoInfo_);
        sink_.posts.clear();
    }
    void TearDown() override
    {
        if (controller_)
            controller_->setPhotoInfo(nullptr);
        EditorControllerTest::TearDown();
    }
    bool select(long long id) { return controller_->coreSurface()->coreElementRequestSelection(photoWithId(id)); }
    std::optional<Value> layoutOnDisk() const
    {
        return PropertyList::readFile(Paths::supportFolder() + "/PhotoSet-" + setId_ + "/Photos-" +
                                      KyMultiMonitor::displaySetString() + ".xml");
    }

    std::string setId_;
    test::FakePhotoInfo photoInfo_;
};

TEST_F(EditorCanvasTest, ReloadShowsTheCurrentSetInStackingOrder)
{
    startWithPhotos();
    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{11, 12, 13}));
    EXPECT_TRUE(idsOnLayer(2).empty());
    for (long long id : {11, 12, 13}) {
        auto photo = photoWithId(id);
        EXPECT_TRUE(photo->useLowQualitySource());
        EXPECT_FALSE(photo->isTemplate());
        EXPECT_EQ(photo->delegate().get(), static_cast<KyCoreElementDelegate *>(controller_.get()));
    }
}

TEST_F(EditorCanvasTest, PhotosOfASmartSetAreTemplates)
{
    startWithPhotos(true);
    for (long long id : {11, 12, 13})
        EXPECT_TRUE(photoWithId(id)->isTemplate());
}

TEST_F(EditorCanvasTest, SelectionMovesToLayerTwoStoresTheOrderAndBringsToFront)
{
    defaults().setBool("liveUpdate", true);
    startWithPhotos();

    ASSERT_TRUE(select(11));
    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{12, 13}));
    EXPECT_EQ(idsOnLayer(2), std::vector<long long>{11});
    EXPECT_EQ(storedIds(), (std::vector<long long>{12, 13, 11}));
    ASSERT_EQ(sink_.names(), std::vector<std::string>{N::kPhotoToFront});
    EXPECT_EQ(sink_.posts[0].userInfo, Value::dictionary({{"id", Value(11)}}));
    EXPECT_EQ(photoInfo_.selected, photoWithId(11));
    EXPECT_EQ(controller_->selectedPhoto(), photoWithId(11));

    // The selected photo again: nothing new.
    select(11);
    EXPECT_EQ(sink_.posts.size(), 1u);

    // Another photo: the first lands on top of layer 1, the second goes up.
    ASSERT_TRUE(select(12));
    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{13, 11}));
    EXPECT_EQ(idsOnLayer(2), std::vector<long long>{12});
    EXPECT_EQ(storedIds(), (std::vector<long long>{13, 11, 12}));
    EXPECT_EQ(sink_.posts.size(), 2u);
    EXPECT_EQ(sink_.posts[1].userInfo, Value::dictionary({{"id", Value(12)}}));

    // Deselecting stores and posts nothing.
    controller_->coreSurface()->coreElementRequestSelection(nullptr);
    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{13, 11, 12}));
    EXPECT_EQ(sink_.posts.size(), 2u);
    EXPECT_FALSE(photoInfo_.selected);
    EXPECT_FALSE(controller_->selectedPhoto());
}

TEST_F(EditorCanvasTest, WithoutLiveUpdatesSelectionAsksForAReload)
{
    defaults().setBool("liveUpdate", false);
    startWithPhotos();
    select(13);
    ASSERT_EQ(sink_.names(), std::vector<std::string>{N::kCurrentPhotoSetUpdated});
    EXPECT_TRUE(sink_.posts[0].userInfo.isNull());
}

TEST_F(EditorCanvasTest, PropertyChangesAreStoredAndAnnouncedWithTheWholeRecord)
{
    defaults().setBool("liveUpdate", true);
    startWithPhotos();
    auto photo = photoWithId(12);
    photo->setX(0.25f);

    ASSERT_EQ(sink_.names(), std::vector<std::string>{N::kPhotoUpdated});
    const Value &info = sink_.posts[0].userInfo;
    EXPECT_EQ(info["id"], Value(12));
    EXPECT_EQ(info["newProperties"], photo->properties());
    EXPECT_EQ(info["newProperties"]["x"], Value(0.25f));
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy()[1]["x"], Value(0.25f));

    // The inspector re-reads only the photo it shows.
    select(12);
    photoInfo_.log.clear();
    controller_->corePhotoRequestSettingsRead(*photoWithId(11));
    controller_->corePhotoRequestSettingsRead(*photo);
    EXPECT_EQ(photoInfo_.log, std::vector<std::string>{"read"});
}

TEST_F(EditorCanvasTest, ABatchStoresOnceAndPostsOneCoarseNotification)
{
    defaults().setBool("liveUpdate", true);
    startWithPhotos();
    select(11);
    sink_.posts.clear();

    controller_->setApplyAllUpdatePending(true);
    for (long long id : {11, 12, 13})
        photoWithId(id)->setFrameSize(0.05f);
    EXPECT_TRUE(sink_.posts.empty());

    controller_->setApplyAllUpdatePending(false);
    EXPECT_EQ(sink_.names(), std::vector<std::string>{N::kCurrentPhotoSetUpdated});
    // Written at once, in layer order with the selected photo last.
    const std::optional<Value> layout = layoutOnDisk();
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->size(), 3u);
    EXPECT_EQ(layout->at(0)["id"], Value(12));
    EXPECT_EQ(layout->at(2)["id"], Value(11));
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(layout->at(i)["frameSize"], Value(0.05f));
}

TEST_F(EditorCanvasTest, RevealAndCleanUpFollowTheDrawnFrame)
{
    defaults().setBool("editorEffects", true);
    startWithPhotos();
    // The fade-in played the reveal: a water drop on layer 11.
    EXPECT_EQ(controller_->coreSurface()->coreElementsOnLayer(EditorViewController::kEffectLayer).size(), 1u);

    controller_->setPlanRevealAnimation();
    controller_->surfaceHasDrawn(*controller_->coreSurface());
    EXPECT_EQ(controller_->coreSurface()->coreElementsOnLayer(EditorViewController::kEffectLayer).size(), 2u);
    // Planned once: the next frame plays nothing more.
    controller_->surfaceHasDrawn(*controller_->coreSurface());
    EXPECT_EQ(controller_->coreSurface()->coreElementsOnLayer(EditorViewController::kEffectLayer).size(), 2u);
}

TEST_F(EditorCanvasTest, PicturesThatCannotBeReadAreLoggedOncePerKindWhenTheCanvasHasDrawn)
{
    // 50 records side by side without "imported", whose files are missing and whose "alpha" is
    // no number.
    std::vector<Value> photos;
    for (int i = 0; i < 50; ++i) {
        Value r = photo(100 + i, 0.05f + 0.1f * float(i % 10), 0.1f + 0.2f * float(i / 10));
        r.remove("imported");
        r.set("alpha", Value("opaque"));
        photos.push_back(r);
    }
    makeCurrentSet(photos);
    start();
    window_.finishFades();
    controller_->coreSurface()->renderSnapShot();
    controller_->surfaceHasDrawn(*controller_->coreSurface());
    // One load, drawn: its problems are told once drawn (the start-up's loads each told theirs).
    LogCapture log;
    controller_->reloadPhotos();
    controller_->coreSurface()->renderSnapShot();
    controller_->surfaceHasDrawn(*controller_->coreSurface());

    const auto linesWith = [&](const std::string &text) {
        std::vector<std::string> found;
        for (const std::string &line : log.lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    };
    const std::vector<std::string> unreadable = linesWith("/nonexistent/photo");
    ASSERT_EQ(unreadable.size(), 1u) << ::testing::PrintToString(unreadable);
    EXPECT_NE(unreadable[0].find("50 photos: image: cannot read: no such file (the first: \"/nonexistent/photo\")"),
              std::string::npos)
        << unreadable[0];
    const std::vector<std::string> records = linesWith("Photo record from a stored photo");
    ASSERT_EQ(records.size(), 1u) << ::testing::PrintToString(records);
    EXPECT_NE(records[0].find("50 photos: Photo record from a stored photo: alpha: of another type"), std::string::npos)
        << records[0];
}

TEST_F(EditorCanvasTest, ALargeSetIsBuiltAcrossTurnsOfTheMainLoopAndWholeBeforeItIsStored)
{
    const int count = int(EditorViewController::kPhotosAtOnce) + 500;
    const Value first = photo(1);
    std::vector<Value> photos;
    std::vector<long long> ids;
    for (int i = 0; i < count; ++i) {
        Value r = first;
        r.set("id", Value(1000 + i));
        photos.push_back(r);
        ids.push_back(1000 + i);
    }
    const struct {
        const char *name;
        bool selectMeanwhile;
        bool addMeanwhile = false;
    } rows[] = {{"a photo selected meanwhile (the canvas showing no set before)", true},
                {"left to its slices", false},
                {"a photo added meanwhile, left to the slices", false, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        setId_ = makeCurrentSet(photos);
        std::vector<long long> shownBefore;
        if (!controller_) {
            start();
            window_.finishFades();
        } else {
            shownBefore = idsOnLayer(1);
            controller_->reloadPhotos();
        }
        if (row.selectMeanwhile) {
            // A photo added while the set loads is selected: the canvas stores the set from its
            // photos, so the load ends first and nothing of the set is lost.
            ASSERT_TRUE(controller_->photosLoading());
            auto extra = std::make_shared<CorePhoto>(photo(7), controller_->coreSurface());
            controller_->coreSurface()->addCoreElementOnLayer(extra, 1);
            ASSERT_TRUE(select(7));
            EXPECT_FALSE(controller_->photosLoading());
            std::vector<long long> stored = ids;
            stored.push_back(7);
            EXPECT_EQ(storedIds(), stored);
            continue;
        }
        if (row.addMeanwhile) {
            // Added as an import or a paste adds it: on top of the set in the store and on the canvas.
            ASSERT_TRUE(controller_->photosLoading());
            auto added = std::make_shared<CorePhoto>(photo(7), controller_->coreSurface());
            const std::shared_ptr<PhotoSet> set = PhotoSet::currentPhotoSet();
            set->photos().push_back(added->properties());
            set->storePhotoSet();
            controller_->coreSurface()->addCoreElementOnLayer(added, 1);
        }
        for (int turn = 0; controller_->photosLoading() && turn < 10000; ++turn) {
            if (!row.addMeanwhile) {
                EXPECT_EQ(idsOnLayer(1), shownBefore)
                    << "the canvas shows the set before until the new photos go onto it together";
            }
            const auto [built, total] = controller_->photosLoaded();
            EXPECT_EQ(total, std::size_t(count));
            EXPECT_LE(built, total);
            advance(0);
        }
        EXPECT_FALSE(controller_->photosLoading());
        if (!row.addMeanwhile) {
            EXPECT_EQ(idsOnLayer(1), ids);
            continue;
        }
        // What was added stays on top of the set, and the set stored from the canvas keeps it there.
        std::vector<long long> shown = ids;
        shown.push_back(7);
        EXPECT_EQ(idsOnLayer(1), shown);
        ASSERT_TRUE(select(ids.front()));
        std::vector<long long> stored(ids.begin() + 1, ids.end());
        stored.push_back(7);
        stored.push_back(ids.front());
        EXPECT_EQ(storedIds(), stored);
    }
}
