// The import completions: imported copies become photos of the set the import was started for,
// placed, styled, stored before they are announced, and never put into a set that became current
// after the import started.
#include "editor/chooser/EditorPhotoChooser.h"
#include "editor/chooser/EditorPhotoImport.h"
#include "library/Importer.h"
#include "editor/EditorCommands.h"
#include "editor/canvas/EditorViewController.h"
#include "library/PhotoSet.h"
#include "library/SuiteNotifications.h"
#include "photo/CorePhoto.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreSurface.h"

#include "support/EditorControllerTest.h"
#include "UnreadablePictures.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

using namespace vistrel;
using N = SuiteNotifications;

namespace {

// Fills the descriptor's target set, file base and caption. Details are set only when given, so
// the default leaves that key absent, as an import without chooser crop would.
ImportFileDescriptor result(const std::string &setId, const std::string &base, const std::string &caption,
                            const Value &details = Value())
{
    ImportFileDescriptor r;
    r.info.set(ImportFileDescriptor::kTargetPhotoSetId, setId);
    r.info.set(ImportFileDescriptor::kTargetFileName, base);
    r.info.set(ImportFileDescriptor::kCaption, caption);
    if (!details.isNull())
        r.info.set(ImportFileDescriptor::kDetails, details);
    return r;
}

} // namespace

class EditorPhotoImportTest : public EditorControllerTest {
protected:
    // Makes a current set holding photo 11, starts the controller and completes its fades. It then
    // clears the posts so each test sees only the posts its own import causes.
    void startWith(bool smart = false)
    {
        setId_ = makeCurrentSet({photo(11)}, smart);
        start();
        window_.finishFades();
        sink_.posts.clear();
    }
    EditorPhotoImport &import() { return controller_->photoImport(); }
    std::string base(int n) const { return "/base/Image-" + std::to_string(n); }
    // The records of a set as written on disk.
    ValueArray onDisk(const std::string &setId) const
    {
        // The path is the support folder, then PhotoSet-<id>, then Photos-<display set>.xml. A
        // missing or non-array file yields an empty list, so size checks fail instead of crashing.
        std::optional<Value> v = PropertyList::readFile(Paths::supportFolder() + "/PhotoSet-" + setId +
                                                        "/Photos-" + KyMultiMonitor::displaySetString() + ".xml");
        return v && v->isArray() ? v->asArray() : ValueArray();
    }
    std::string setId_;
};

// The prototype's frameSize is applied, but the chooser's "_zoom" detail overrides the prototype's
// zoom of 5. The double 2.0 is stored as the float 2.0f.
TEST_F(EditorPhotoImportTest, AChooserPhotoIsStyledStoredSelectedAndAnnouncedWithItsCrop)
{
    defaults().setBool("liveUpdate", true);
    defaults().setObject("prototypePhoto", Value::dictionary({{"frameSize", Value(0.2f)}, {"zoom", Value(5.0f)}}));
    startWith();

    import().importedFromPanel({result(setId_, base(1), "Beach", Value::dictionary({{"_zoom", Value(2.0)}}))});

    const ValueArray stored = onDisk(setId_);
    // Photo 11 plus the import gives two records, the imported one last.
    ASSERT_EQ(stored.size(), 2u);
    const Value &record = stored[1];
    EXPECT_EQ(record["photosource"], Value(base(1)));
    EXPECT_EQ(record["caption"], Value("Beach"));
    EXPECT_EQ(record["frameSize"], Value(0.2f)) << "the prototype's style";
    EXPECT_EQ(record["zoom"], Value(2.0f)) << "the chooser's crop, not the prototype's zoom";
    // x and y are expected between 0.4 and 0.6, around the middle of the canvas.
    for (const char *key : {"x", "y"}) {
        EXPECT_GE(record[key].doubleValue(), 0.4);
        EXPECT_LE(record[key].doubleValue(), 0.6);
    }
    const long long id = record["id"].intValue();
    // Layer 2 is the one this test file treats as the selection; the imported photo alone is on
    // it.
    EXPECT_EQ(idsOnLayer(2), std::vector<long long>{id});
    // Selected first, then announced with the record as stored.
    ASSERT_EQ(sink_.names(), (std::vector<std::string>{N::kPhotoToFront, N::kPhotoAdded}));
    EXPECT_EQ(sink_.posts[1].userInfo["newProperties"]["zoom"], Value(2.0f));
    EXPECT_EQ(sink_.posts[1].userInfo["newProperties"]["id"], Value(id));
}

// A descriptor with only a caption, and no target set or file, is what the smart-set path expects.
// It becomes a template record whose photosource is "smart".
TEST_F(EditorPhotoImportTest, InASmartSetTheChooserAddsATemplate)
{
    startWith(true);
    ImportFileDescriptor smart;
    smart.info.set(ImportFileDescriptor::kCaption, "smart");
    import().importedFromPanel({smart});
    const ValueArray stored = PhotoSet::currentPhotoSet()->photosCopy();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["photosource"], Value("smart"));
    EXPECT_TRUE(photoWithId(stored[1]["id"].intValue())->isTemplate());
}

// The cases place the limit between five and six photos. Five dropped photos each post
// kPhotoAdded, while six post a single kCurrentPhotoSetUpdated.
TEST_F(EditorPhotoImportTest, DroppedPhotosScatterAroundTheDropPointAndLargeDropsPostOnce)
{
    struct Case {
        int count;
        std::vector<std::string> posts;
    };
    const std::vector<Case> cases = {
        {5, std::vector<std::string>(5, N::kPhotoAdded)},
        {6, {N::kCurrentPhotoSetUpdated}},
    };
    defaults().setBool("liveUpdate", true);
    defaults().setBool("editorEffects", true);
    startWith();
    const KyRect bounds = controller_->coreSurface()->surfaceBounds();
    // The drop sits at 30% of the width and 70% of the height, so each stored x and y should land
    // within about 0.05 of 0.3 and 0.7.
    const KyPoint drop(bounds.width() * 0.3f, bounds.height() * 0.7f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        sink_.posts.clear();
        // The loop adds to the same set twice, so the expected counts are measured from the state
        // before each drop.
        const size_t before = PhotoSet::currentPhotoSet()->photosCopy().size();
        const size_t drops = controller_->coreSurface()->coreElementsOnLayer(EditorViewController::kEffectLayer).size();
        EditorPhotoImport::Results results;
        for (int i = 0; i < c.count; ++i)
            results.push_back(result(setId_, base(i), "p" + std::to_string(i),
                                     Value::dictionary({{"_panX", Value(0.25)}})));
        import().doneDropImporting(results, drop);

        EXPECT_EQ(sink_.names(), c.posts);
        const ValueArray stored = onDisk(setId_);
        ASSERT_EQ(stored.size(), before + size_t(c.count)) << "written at once";
        for (size_t i = before; i < stored.size(); ++i) {
            EXPECT_NEAR(stored[i]["x"].doubleValue(), 0.3, 0.0501);
            EXPECT_NEAR(stored[i]["y"].doubleValue(), 0.7, 0.0501);
            // The "_panX" detail reaches the record as panX 0.25f, the same way "_zoom" becomes
            // zoom.
            EXPECT_EQ(stored[i]["panX"], Value(0.25f));
        }
        EXPECT_TRUE(idsOnLayer(2).empty()) << "dropped photos are not selected";
        // One water drop for the whole drop.
        EXPECT_EQ(controller_->coreSurface()->coreElementsOnLayer(EditorViewController::kEffectLayer).size(), drops + 1);
    }
}

// A second set is made current after the import started. Both a panel import and a drop aimed at
// the first set must then write only into that set's file and leave the canvas and the sink
// untouched.
TEST_F(EditorPhotoImportTest, AnImportEndingAfterASetSwitchLandsInItsOwnSetOrNowhere)
{
    defaults().setBool("liveUpdate", true);
    startWith();
    const std::string first = setId_;
    const std::string second = makeCurrentSet({photo(21)});
    controller_->photoSetUpdated();
    sink_.posts.clear();

    import().importedFromPanel({result(first, base(1), "late")});
    import().doneDropImporting({result(first, base(2), "late drop")}, KyPoint(10, 10));

    EXPECT_EQ(idsOnLayer(1), std::vector<long long>{21}) << "nothing of the other set on the canvas";
    EXPECT_TRUE(sink_.posts.empty());
    const ValueArray stored = onDisk(first);
    // Photo 11 plus the two late imports, in the order they completed.
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[1]["photosource"], Value(base(1)));
    EXPECT_EQ(stored[2]["photosource"], Value(base(2)));
    EXPECT_EQ(onDisk(second).size(), 1u);

    // A set removed meanwhile: the photo is dropped.
    PhotoSet::removePhotoSetWithId(first);
    import().importedFromPanel({result(first, base(3), "gone")});
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 1u);
    EXPECT_TRUE(sink_.posts.empty());
}

// With two 1280×800 screens and flashing set to 3, a flash import is expected low on the left,
// with x and y between 0.1 and 0.3. Its caption is turned off and flashing is reset to 0.
TEST_F(EditorPhotoImportTest, ASnapshotWithTwoScreensLandsLowLeftWithItsCaptionHidden)
{
    useScreens({{1280, 800}, {1280, 800}});
    startWith();
    controller_->setFlashing(3);
    import().importedFromFlash({result(setId_, base(1), "")});
    const Value record = PhotoSet::currentPhotoSet()->photosCopy().back();
    for (const char *key : {"x", "y"}) {
        EXPECT_GE(record[key].doubleValue(), 0.1);
        EXPECT_LE(record[key].doubleValue(), 0.3);
    }
    EXPECT_EQ(record["showCaption"], Value(false));
    EXPECT_EQ(controller_->flashing(), 0);
}

// The batch completes asynchronously, so events are pumped for up to ten seconds until the
// callback has filled got.
TEST_F(EditorPhotoImportTest, ABatchRunsOnTheImporterAndEndsInItsCompletion)
{
    startWith();
    const std::string picture = home_.str() + "/red.png";
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(picture)));

    EditorPhotoImport::Results got;
    import().importFileDescriptors({ImportFileDescriptor::withFile(picture, setId_)},
                                   [&](const EditorPhotoImport::Results &r) { got = r; });
    const QDeadlineTimer deadline(10000);
    while (got.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(got.size(), 1u);
    const std::string target = got[0].targetFileName();
    // 1067×800 keeps the 40×30 source's 4:3 shape: 800 × 4/3 = 1066.67, rounded to 1067.
    EXPECT_TRUE(QImage(QString::fromStdString(target + "-600.jpg")).size() == QSize(1067, 800));
}

TEST_F(EditorPhotoImportTest, AChosenBackgroundReplacesTheSetsOwnAndIsAnnounced)
{
    startWith();
    // Two target names are taken in the current set, one to act as the old background and one as
    // the new.
    const std::string old = Importer().importFileTargetPhotoSetId("/nonexistent.png", setId_);
    PhotoSet::currentPhotoSet()->setBackgroundPhoto(old);
    // Storing first puts the old background on disk, so replacing it has something to remove.
    PhotoSet::storePendingChanges();
    const std::string fresh = Importer().importFileTargetPhotoSetId("/nonexistent.png", setId_);

    import().importedBackgroundFromPanel({result(setId_, fresh, "")});
    EXPECT_EQ(PhotoSet::currentPhotoSet()->backgroundPhoto(), fresh);
    // The old background's copy is expected to be deleted once the new one replaces it.
    EXPECT_FALSE(FileUtils::exists(old + "-600.jpg"));
    EXPECT_EQ(sink_.names(), std::vector<std::string>{N::kPhotoSetUpdated});
    import().importedBackgroundFromPanel({});
    EXPECT_EQ(sink_.posts.size(), 1u);
}

namespace {

// Records the chooser's showings.
struct RecordingChooser : EditorPhotoChooser {
    int runs = 0;
    std::vector<bool> backgroundRuns; // the clear button's state at each showing
    std::vector<bool> canClear;       // later changes of it
    void closeIfOpened() override {}
    void runForDelegate(PhotoChooserDelegate &) override { ++runs; }
    void runBackgroundForDelegate(PhotoChooserDelegate &, bool canClearBackground) override
    {
        backgroundRuns.push_back(canClearBackground);
    }
    void setCanClearBackground(bool can) override { canClear.push_back(can); }
};

// A failed ASSERT here returns only from this helper, so callers go on and fail on the missing
// file.
void writePicture(const std::string &path, QColor colour)
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(QString::fromStdString(path)));
}

// Pumps the event loop for at most ten seconds and returns quietly on timeout, leaving the
// caller's expectations to report the failure.
template <typename Done> void waitFor(Done done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

TEST_F(EditorPhotoImportTest, TheAddActionOpensTheChooserExceptInASmartSetWhereATemplateLandsAtOnce)
{
    for (bool smart : {false, true}) {
        SCOPED_TRACE(smart);
        // TearDown and SetUp rebuild the fixture, so each pass starts from a fresh controller and
        // store.
        TearDown();
        SetUp();
        RecordingChooser chooser;
        startWith(smart);
        controller_->setPhotoChooser(&chooser);
        // Marking a smart update means the add action should place a template at once and reset
        // the mark to 0.
        if (smart)
            PhotoSet::currentPhotoSet()->setLastSmartUpdate();
        ASSERT_TRUE(controller_->perform(EditorCommands::kAddPhoto));
        const ValueArray stored = PhotoSet::currentPhotoSet()->photosCopy();
        if (!smart) {
            EXPECT_EQ(chooser.runs, 1);
            // Opening the chooser for Add leaves the import in adding mode, and nothing is stored
            // until a pick arrives.
            EXPECT_TRUE(import().addingNew());
            EXPECT_EQ(stored.size(), 1u);
        } else {
            EXPECT_EQ(chooser.runs, 0) << "no chooser in a smart set";
            ASSERT_EQ(stored.size(), 2u);
            EXPECT_EQ(stored[1]["photosource"], Value("smart"));
            EXPECT_EQ(stored[1]["caption"], Value("smart"));
            EXPECT_EQ(PhotoSet::currentPhotoSet()->lastSmartUpdate(), 0.0);
            // The new template is expected to become the selected photo.
            EXPECT_EQ(controller_->selectedPhoto(), photoWithId(stored[1]["id"].intValue()));
        }
        controller_->setPhotoChooser(nullptr);
    }
}

// A chooser pick is a template or a picture by the set it was started for, whatever set is current
// when its import ends; a template's unused copies go, and the crop reaches a record that is not on
// the canvas by the photo setters' rules.
TEST_F(EditorPhotoImportTest, ALateImportIsDecidedByTheSetItWasStartedFor)
{
    struct Case {
        const char *name;
        bool ownSetBecameSmart;
        bool otherSetMadeCurrent;
        bool otherSetSmart;
    };
    const Case cases[] = {
        {"a smart set made current", false, true, true},
        {"its own set turned smart", true, false, false},
        {"its own set turned smart, a plain set made current", true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Each case starts from the first set current, with picture copies already in its folder
        // under the name the import will target.
        startWith();
        const std::string first = setId_;
        const std::string copies = StoreFiles::photoSetFolder(first) + "/Image-late";
        for (const char *suffix : {"-200.jpg", "-600.jpg"})
            writePicture(copies + suffix, Qt::green);
        // Turning the set smart after the import started must make the pick a template, even
        // though it was a picture when chosen.
        if (c.ownSetBecameSmart) {
            PhotoSet::currentPhotoSet()->setSmart(true);
            PhotoSet::storePendingChanges();
        }
        if (c.otherSetMadeCurrent) {
            makeCurrentSet({photo(21)}, c.otherSetSmart);
            controller_->photoSetUpdated();
        }

        // The crop given is zoom 9 and panX -4. The record is expected to hold 3 and -1, which is
        // what the photo setters' rules make of them when the record is not on the canvas.
        const Value crop = Value::dictionary({{"_zoom", Value(9.0)}, {"_panX", Value(-4.0)}});
        import().importedFromPanel({result(first, copies, "late", crop)});

        // The record may still be pending in memory when its set is not current, so it is stored
        // before the file is read.
        PhotoSet::storePendingChanges();
        const ValueArray stored = onDisk(first);
        ASSERT_EQ(stored.size(), 2u);
        const Value &record = stored[1];
        EXPECT_EQ(record["photosource"], Value(c.ownSetBecameSmart ? std::string("smart") : copies));
        // Copies are deleted only when the pick became a template; as a picture they stay because
        // the record names them.
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(copies + "-600.jpg")), !c.ownSetBecameSmart)
            << "a template's copies go, a picture's stay";
        EXPECT_EQ(record["zoom"], Value(3.0f));
        EXPECT_EQ(record["panX"], Value(-1.0f));
        if (c.otherSetMadeCurrent) {
            // Whatever set is current, it keeps only its own photo.
            EXPECT_EQ(onDisk(PhotoSet::currentPhotoSetId().value()).size(), 1u) << "nothing in the current set";
        }
    }
}

// Changing a photo's picture: its old copies go only after the new import succeeded, only when
// they are its own copies inside the support folder, never for a template, and only while the photo
// is still on the canvas; no stored record is left naming a missing file.
TEST_F(EditorPhotoImportTest, ChangingASourceDeletesOnlyThePhotosOwnCopiesAndTakesTheNewImport)
{
    // The three kinds of old source are copies inside the support folder, a file elsewhere, and
    // the "smart" template.
    enum class Old { InStore, Outside, Template };
    struct Case {
        const char *name;
        Old old;
        bool imported;
        bool setChangedDuringImport;
        bool oldCopiesGo;
    };
    const Case cases[] = {
        {"own copies in the support folder", Old::InStore, true, false, true},
        {"imported copies outside the support folder", Old::Outside, true, false, false},
        {"copies not imported", Old::Outside, false, false, false},
        {"template of a smart set", Old::Template, true, false, false},
        {"another set made current during the import", Old::InStore, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A template names "smart", whose copies would be looked for in the working folder.
        const QString workingFolder = QDir::currentPath();
        const std::string cwd = home_.str() + "/cwd";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(cwd)));
        QDir::setCurrent(QString::fromStdString(cwd));
        // The support folder must exist before the InStore case writes its old copies into it.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Paths::supportFolder())));
        const std::string old = c.old == Old::Template ? std::string("smart")
                                : c.old == Old::InStore ? Paths::supportFolder() + "/Image-old"
                                                        : home_.str() + "/old";
        // For a template, the files on disk live under cwd/smart, not under the name the record
        // stores.
        const std::string oldFiles = c.old == Old::Template ? cwd + "/smart" : old;
        for (const char *suffix : {"-200.jpg", "-600.jpg"})
            writePicture(oldFiles + suffix, Qt::blue);
        Value record = photo(11);
        record.set("photosource", old);
        record.set("imported", c.imported);
        setId_ = makeCurrentSet({record}, c.old == Old::Template);
        start();
        window_.finishFades();
        RecordingChooser chooser;
        controller_->setPhotoChooser(&chooser);
        const std::shared_ptr<CorePhoto> p = photoWithId(11);
        // The change command acts on the selected photo, so photo 11 is selected first.
        ASSERT_TRUE(controller_->coreSurface()->coreElementRequestSelection(p));
        ASSERT_TRUE(controller_->perform(EditorCommands::kChangePhoto));
        EXPECT_EQ(chooser.runs, 1);
        EXPECT_FALSE(import().addingNew());

        LogCapture log;
        const std::string picture = home_.str() + "/green.png";
        writePicture(picture, Qt::green);
        import().photoChooserChoseFileWithCaptionWithDetails(false, picture, "green", Value());
        EXPECT_TRUE(import().addingNew()) << "left set for the next choice";
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(oldFiles + "-600.jpg"))) << "kept until the import ends";
        // Switching sets while the import runs takes the photo off the canvas. The test waits for
        // that log line, then checks that the record kept its old picture and that no new Image-
        // copies were left in the set's folder.
        if (c.setChangedDuringImport) {
            makeCurrentSet({photo(31)});
            controller_->photoSetUpdated();
            waitFor([&] { return log.contains("left the canvas"); });
            const ValueArray stored = onDisk(setId_);
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0]["photosource"], Value(old)) << "the record keeps its picture";
            for (const std::string &entry : StoreFiles::sortedEntryNames(StoreFiles::photoSetFolder(setId_)))
                EXPECT_NE(entry.rfind("Image-", 0), 0u) << "the unused new copies went: " << entry;
        } else {
            // Without a switch, the test waits until the photo's source has changed, then checks
            // that the new copy exists and that no photo was added.
            waitFor([&] { return p->properties()["photosource"] != Value(old); });
            const std::string source = p->properties()["photosource"].stringValue();
            EXPECT_NE(source, old);
            EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(source + "-200.jpg")));
            EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 1u) << "no photo added";
        }
        // Only the first case, the photo's own copies inside the support folder, loses its old
        // files.
        for (const char *suffix : {"-200.jpg", "-600.jpg"})
            EXPECT_EQ(QFileInfo::exists(QString::fromStdString(oldFiles + suffix)), !c.oldCopiesGo) << suffix;
        // No stored record names a missing file.
        for (const Value &r : onDisk(setId_)) {
            const std::string source = r["photosource"].stringValue();
            if (source != "smart") {
                EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(source + "-600.jpg"))) << source;
            }
        }
        controller_->setPhotoChooser(nullptr);
        QDir::setCurrent(workingFolder);
    }
}

// An Image() and an Image::empty() each raise one alert and add nothing. Only the yellow frame,
// chosen after the add action, becomes a photo.
TEST_F(EditorPhotoImportTest, AChooserPictureBecomesAPhotoWithItsCaptionButAnEmptyPictureNever)
{
    startWith();
    import().photoChooserChoseImageWithCaption(false, Image(), "nothing");
    import().photoChooserChoseImageWithCaption(false, Image::empty(), "nothing");
    ASSERT_EQ(window_.alerts.size(), 2u) << "each empty picture is told";
    EXPECT_EQ(window_.alerts[0].second, "The camera picture: it cannot be read");
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::yellow);
    // addingNew is set by the add action; here the chooser was opened for adding.
    RecordingChooser chooser;
    controller_->setPhotoChooser(&chooser);
    // The add action puts the import in adding mode, so the next chooser picture becomes a new
    // photo rather than a replacement.
    ASSERT_TRUE(controller_->perform(EditorCommands::kAddPhoto));
    import().photoChooserChoseImageWithCaption(false, Image::fromQImage(frame), "Sunny");
    waitFor([&] { return PhotoSet::currentPhotoSet()->photosCopy().size() > 1; });
    const ValueArray stored = PhotoSet::currentPhotoSet()->photosCopy();
    ASSERT_EQ(stored.size(), 2u) << "the empty pictures added nothing";
    EXPECT_EQ(stored[1]["caption"], Value("Sunny"));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(stored[1]["photosource"].stringValue() + "-600.jpg")));
    controller_->setPhotoChooser(nullptr);
}

// A chooser pick that cannot be read adds nothing and writes nothing, whether the chooser refused
// it (its file is gone from the library, its type is not read) or its import did; each pick is told
// in one alert naming the file and why. A background pick that cannot be read leaves the
// background as it was.
TEST_F(EditorPhotoImportTest, AnUnreadableChooserPickAddsNothingAndIsTold)
{
    // Each unreadable file is picked in turn. Each must give exactly one alert with the fixed
    // title, followed by the file name in curly quotes and a reason.
    startWith();
    const std::vector<testimages::UnreadablePicture> pictures = testimages::writeUnreadablePictures(home_.str());
    ASSERT_FALSE(pictures.empty());
    RecordingChooser chooser;
    controller_->setPhotoChooser(&chooser);
    ASSERT_TRUE(controller_->perform(EditorCommands::kAddPhoto));

    for (const testimages::UnreadablePicture &p : pictures) {
        SCOPED_TRACE(p.name);
        window_.alerts.clear();
        import().photoChooserChoseFileWithCaptionWithDetails(false, home_.str() + "/" + p.name, "caption", Value());
        waitFor([&] { return !window_.alerts.empty(); });
        ASSERT_EQ(window_.alerts.size(), 1u);
        EXPECT_EQ(window_.alerts[0].first, "The picture could not be added.");
        EXPECT_NE(window_.alerts[0].second.find("\u201c" + p.name + "\u201d: "), std::string::npos)
            << window_.alerts[0].second;
    }
    window_.alerts.clear();
    import().photoChooserCouldNotChoose(false, "IMG_0001", Importer::kFileMissing);
    ASSERT_EQ(window_.alerts.size(), 1u);
    EXPECT_EQ(window_.alerts[0].second, "\u201cIMG_0001\u201d: the file is missing");

    window_.alerts.clear();
    import().photoChooserChoseFileWithCaptionWithDetails(true, home_.str() + "/cut.jpg", "", Value());
    waitFor([&] { return !window_.alerts.empty(); });
    ASSERT_EQ(window_.alerts.size(), 1u);
    EXPECT_EQ(window_.alerts[0].first, "The background stays as it was: the picture could not be used.");
    EXPECT_FALSE(PhotoSet::currentPhotoSet()->backgroundPhoto());

    // After all the failures, the set still holds only photo 11 and its folder has no Image-
    // copies.
    EXPECT_EQ(onDisk(setId_).size(), 1u) << "no photo added";
    EXPECT_EQ(idsOnLayer(1), std::vector<long long>{11});
    for (const std::string &entry : StoreFiles::sortedEntryNames(StoreFiles::photoSetFolder(setId_)))
        EXPECT_NE(entry.rfind("Image-", 0), 0u) << "no copies written: " << entry;
    controller_->setPhotoChooser(nullptr);
}

// A damaged JPEG (bytes that do not belong before its scan) is told with the reason the log gives
// for it, not only as a picture that cannot be read.
TEST_F(EditorPhotoImportTest, ADamagedJpegIsToldWithTheReasonTheLogGives)
{
    startWith();
    QImage picture(120, 80, QImage::Format_RGB32);
    // The varied pixel pattern gives the JPEG scan enough data to corrupt well after its start.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * 7 + y * 53) % 256, (x * y) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "JPEG"));
    // A restart marker inside the scan's data, where none is due: the decoder would make up the rest.
    const qsizetype scan = jpeg.indexOf(QByteArray("\xff\xda", 2));
    ASSERT_GT(scan, 0);
    // Skipping the marker and its header gives where the entropy-coded data begins. For example, a
    // length of 12 at scan 600 makes data 614.
    const qsizetype data = scan + 2 + ((std::uint8_t(jpeg[scan + 2]) << 8) | std::uint8_t(jpeg[scan + 3]));
    ASSERT_LT(data + 12, jpeg.size() - 2);
    // FF D0 is a restart marker placed ten bytes into the scan data, where none is expected.
    jpeg[data + 10] = '\xff';
    jpeg[data + 11] = '\xd0';
    const std::string path = home_.str() + "/damaged.jpg";
    ASSERT_TRUE(FileUtils::writeFileAtomically(path, std::string(jpeg.constData(), std::size_t(jpeg.size()))));
    RecordingChooser chooser;
    controller_->setPhotoChooser(&chooser);
    ASSERT_TRUE(controller_->perform(EditorCommands::kAddPhoto));

    const LogCapture log;
    import().photoChooserChoseFileWithCaptionWithDetails(false, path, "caption", Value());
    waitFor([&] { return !window_.alerts.empty(); });
    ASSERT_EQ(window_.alerts.size(), 1u);
    const std::string told = window_.alerts[0].second;
    const std::string named = "\u201cdamaged.jpg\u201d: ";
    // The alert must begin with the quoted file name, and the rest is taken as the reason.
    ASSERT_EQ(told.rfind(named, 0), 0u) << told;
    const std::string reason = told.substr(named.size());
    EXPECT_EQ(reason.rfind("the JPEG data is damaged (Corrupt JPEG data: ", 0), 0u) << reason;
    // The same reason text must appear in the captured log.
    EXPECT_TRUE(log.contains(reason)) << "the log names the same reason";
    controller_->setPhotoChooser(nullptr);
}

// The first background command runs with no background, so clearing is off. After a background is
// set, the second runs with clearing on.
TEST_F(EditorPhotoImportTest, TheBackgroundCommandOpensTheBackgroundChooserWhoseClearButtonFollowsTheSet)
{
    startWith(false);
    RecordingChooser chooser;
    controller_->setPhotoChooser(&chooser);
    const std::string background = home_.str() + "/bg";
    writePicture(background + "-600.jpg", Qt::red);

    ASSERT_TRUE(controller_->perform(EditorCommands::kSetPhotosetBackground));
    PhotoSet::currentPhotoSet()->setBackgroundPhoto(background);
    ASSERT_TRUE(controller_->perform(EditorCommands::kSetPhotosetBackground));
    EXPECT_EQ(chooser.backgroundRuns, (std::vector<bool>{false, true}));
    EXPECT_EQ(chooser.runs, 0) << "the normal chooser stays closed";

    // The chooser's clear button clears the set's picture and then disables itself.
    import().photoChooserWantsToClearBackground();
    EXPECT_FALSE(PhotoSet::currentPhotoSet()->backgroundPhoto());
    EXPECT_EQ(chooser.canClear, std::vector<bool>{false});
    controller_->setPhotoChooser(nullptr);
}
