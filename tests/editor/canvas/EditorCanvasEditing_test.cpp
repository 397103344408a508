// Editing on the canvas: drags and drops of files, the pointer while a drag hovers, the photo and
// set commands, and the clipboard (copy, cut, paste, duplicate). The photos of the fixture have
// real copies in their set's folder, so file deletions and re-imports can be seen on disk.
#include "HostilePropertyLists.h"
#include "LargestPhotoRecord.h"
#include "UnreadablePictures.h"
#include "editor/chooser/EditorPhotoImport.h"
#include "library/Importer.h"
#include "library/PhotoRecord.h"
#include "library/PhotoSet.h"
#include "library/StoreFiles.h"
#include "library/SuiteNotifications.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreDrag.h"
#include "toolbox/KyCoreSurface.h"

#include "support/EditorControllerTest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <algorithm>

using namespace vistrel;
using N = SuiteNotifications;

// Fixture for canvas editing. The home folder, window, notification sink, platform, controller and
// defaults it uses come from EditorControllerTest.
class EditorCanvasEditingTest : public EditorControllerTest {
protected:
    // A set of three imported photos (ids 11, 12, 13), current, and the editor started on it.
    void startWithImportedPhotos(bool smart = false)
    {
        // The set starts empty and smart only when asked; the photos are put in below.
        setId_ = makeCurrentSet({}, smart);
        // A solid red 64×48 picture in the home folder; paste tests later check that a copy is
        // still red.
        picture_ = home_.str() + "/red.png";
        QImage red(64, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(QString::fromStdString(picture_)));
        std::vector<Value> photos;
        for (int id : {11, 12, 13}) {
            // The x values are 0.2, 0.4 and 0.6 for ids 11, 12 and 13, all at y 0.5. That is why
            // drags at 0.4 and 0.5 of the canvas bounds land on photo 12.
            Value r = photo(id, 0.2f * float(id - 10), 0.5f);
            // Each photo imports the same picture separately, so each gets its own base path and
            // its own -200 and -600 copies to delete or keep.
            r.set("photosource", Value(Importer().importFileTargetPhotoSetId(picture_, setId_)));
            r.set("imported", Value(true));
            photos.push_back(r);
        }
        auto set = PhotoSet::currentPhotoSet();
        {
            // The photo list is replaced while the set's mutex is held.
            std::lock_guard lock(set->mutex());
            set->photos() = photos;
        }
        // Stored and flushed before start() so the editor builds its canvas from what is on disk.
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        start();
        // Fades are finished and posts dropped so every test sees only the notifications its own
        // actions send.
        window_.finishFades();
        sink_.posts.clear();
    }
    std::shared_ptr<KyCoreSurface> canvas() const { return controller_->coreSurface(); }
    // The photosource is the base path that the -200.jpg and -600.jpg copies are named from.
    std::string sourceOf(long long id) const { return photoWithId(id)->properties()["photosource"].stringValue(); }
    static bool hasCopies(const std::string &base)
    {
        return FileUtils::exists(base + "-200.jpg") && FileUtils::exists(base + "-600.jpg");
    }
    // Selecting through the canvas's request goes the same way a click does.
    void select(long long id) { canvas()->coreElementRequestSelection(photoWithId(id)); }
    // The event loop is pumped in 20 ms slices for up to 10 s. The last check is returned, so a
    // success right at the deadline still counts.
    template <typename F> bool eventually(F done)
    {
        const QDeadlineTimer deadline(10000);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    // A file drag as the canvas gets one from the window: copy allowed, the paths as an array
    // value, at the given point.
    KyCoreDrag fileDrag(const std::vector<std::string> &paths, KyPoint at) const
    {
        KyCoreDrag drag;
        drag.allowsCopy = true;
        drag.location = at;
        Value files = Value::array();
        for (const std::string &p : paths)
            files.append(Value(p));
        drag.fileNames = files;
        return drag;
    }
    // A file that exists but holds text, for checks that non-pictures are skipped or refused.
    std::string textFile() const
    {
        const std::string path = home_.str() + "/notes.txt";
        QFile f(QString::fromStdString(path));
        f.open(QIODevice::WriteOnly);
        f.write("not a picture\n");
        return path;
    }

    std::string setId_;
    std::string picture_;
};

// Whether a drag is taken is decided from the item and its type alone, before any drop.
TEST_F(EditorCanvasEditingTest, DragsAreTakenOnlyWithAnImageAndNeverIntoASmartSetOrUnderASheet)
{
    startWithImportedPhotos();
    const std::string text = textFile();
    // The unreadable pictures written into the home folder include the photo.heic used below.
    ASSERT_FALSE(testimages::writeUnreadablePictures(home_.str()).empty());
    const std::string heic = home_.str() + "/photo.heic";
    const std::string folder = home_.str() + "/Holiday";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    const Value vlPhoto = Value::dictionary({{"filename", Value(picture_)}});
    struct Case {
        const char *name;
        Value item;
        std::string type;
        bool sheet;
        bool accepted;
    };
    // A file list is taken when it holds at least one absolute path to a picture or folder; a
    // relative path is refused. A chooser photo is taken only under its own type, and nothing is
    // taken while a sheet is open.
    const std::vector<Case> cases = {
        {"text and image", Value::array({Value(text), Value(picture_)}), KyCoreDrag::FileNamesType, false, true},
        {"text only", Value::array({Value(text)}), KyCoreDrag::FileNamesType, false, false},
        // Taken so that the drop can tell why it is not used.
        {"picture of a type not read", Value::array({Value(heic)}), KyCoreDrag::FileNamesType, false, true},
        {"folder", Value::array({Value(folder)}), KyCoreDrag::FileNamesType, false, true},
        {"relative path", Value::array({Value("red.png")}), KyCoreDrag::FileNamesType, false, false},
        {"chooser photo", vlPhoto, KyCoreDrag::VLPhotoType, false, true},
        {"other type", vlPhoto, "text/plain", false, false},
        {"sheet open", Value::array({Value(picture_)}), KyCoreDrag::FileNamesType, true, false},
    };
    for (const Case &c : cases) {
        // The sheet flag is set for each case and cleared after the loop, so the smart-set check
        // below is not blocked by a sheet.
        window_.sheet = c.sheet;
        EXPECT_EQ(controller_->surfaceShouldAcceptType(*canvas(), c.item, c.type), c.accepted) << c.name;
    }
    window_.sheet = false;
    // A smart set refuses even a plain image that the first case accepted.
    PhotoSet::currentPhotoSet()->setSmart(true);
    EXPECT_FALSE(controller_->surfaceShouldAcceptType(*canvas(), Value::array({Value(picture_)}), KyCoreDrag::FileNamesType));
}

// Descriptors are built straight from the dropped item, without a canvas drop.
TEST_F(EditorCanvasEditingTest, DropDescriptorsCarryCaptionsAndOnlyTheImages)
{
    const std::string text = home_.str() + "/notes.txt";
    picture_ = home_.str() + "/Summer Beach.holiday.png";
    QImage(8, 8, QImage::Format_RGB32).save(QString::fromStdString(picture_), "PNG");
    QFile(QString::fromStdString(text)).open(QIODevice::WriteOnly);

    auto files = EditorViewController::importFileDescriptorsForDrop(Value::array({Value(text), Value(picture_)}),
                                                                    KyCoreDrag::FileNamesType, "7");
    // The text file gives no descriptor at all.
    ASSERT_EQ(files.size(), 1u);
    // Only the last extension is cut from the caption: "Summer Beach.holiday.png" gives "Summer
    // Beach.holiday".
    EXPECT_EQ(files[0].info["caption"], Value("Summer Beach.holiday"));
    EXPECT_EQ(files[0].info["targetPhotoSetId"], Value("7"));

    // A chooser item without a caption gets an empty one and no details key.
    auto bare = EditorViewController::importFileDescriptorsForDrop(Value::dictionary({{"filename", Value(picture_)}}),
                                                                   KyCoreDrag::VLPhotoType, "7");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].info["caption"], Value(""));
    EXPECT_FALSE(bare[0].info.contains("details"));

    // A chooser item's caption and details are passed on as given.
    auto withDetails = EditorViewController::importFileDescriptorsForDrop(
        Value::dictionary({{"filename", Value(picture_)}, {"caption", Value("Beach")},
                           {"details", Value::dictionary({{"_zoom", Value(2.0)}})}}),
        KyCoreDrag::VLPhotoType, "7");
    ASSERT_EQ(withDetails.size(), 1u);
    EXPECT_EQ(withDetails[0].info["caption"], Value("Beach"));
    EXPECT_EQ(withDetails[0].info["details"]["_zoom"], Value(2.0));

    // A chooser item naming something that is no picture is refused as a whole.
    EXPECT_TRUE(EditorViewController::importFileDescriptorsForDrop(Value::dictionary({{"filename", Value(text)}}),
                                                                   KyCoreDrag::VLPhotoType, "7")
                    .empty());
}

TEST_F(EditorCanvasEditingTest, FilesDroppedOnEmptyCanvasBecomePhotosThereWhileTheDragShowsAPointer)
{
    // Both settings are on: live updates for the post checked below, effects for the drop pointer.
    defaults().setBool("liveUpdate", true);
    defaults().setBool("editorEffects", true);
    startWithImportedPhotos();
    const KyRect bounds = canvas()->surfaceBounds();
    // Empty canvas near the bottom right.
    const KyPoint at(bounds.width() * 0.9f, bounds.height() * 0.1f);
    // The same file list serves as the drop at the empty point.
    const KyCoreDrag drag = fileDrag({textFile(), picture_}, at);

    // The pointer shows once the element under the drag changes: over photo 12, then off it.
    const KyCoreDrag overPhoto = fileDrag({textFile(), picture_}, KyPoint(0.4f * bounds.width(), 0.5f * bounds.height()));
    // Entering over photo 12 must answer 1; the updates then move the element under the drag from
    // the photo to empty canvas.
    ASSERT_EQ(canvas()->draggingEntered(overPhoto), 1u);
    canvas()->draggingUpdated(overPhoto);
    canvas()->draggingUpdated(drag);
    // Each change replaces the pointer (the one before goes on a later turn of the main loop).
    EXPECT_TRUE(eventually([&] { return canvas()->coreElementsOnLayer(EditorViewController::kPointerLayer).size() == 1; }))
        << "the drop pointer";
    // Performing the drop starts an import that ends on a later turn of the event loop, hence the
    // wait below.
    ASSERT_TRUE(canvas()->performDragOperation(drag));

    // Three photos plus the one picture of the drag; the text file is skipped.
    ASSERT_TRUE(eventually([&] { return PhotoSet::currentPhotoSet()->photosCopy().size() == 4; }));
    const Value added = PhotoSet::currentPhotoSet()->photosCopy().back();
    // The caption comes from "red.png" without its extension.
    EXPECT_EQ(added["caption"], Value("red"));
    // The new photo sits at the drop point, given as fractions of the bounds, within 0.05 on each
    // axis.
    EXPECT_NEAR(added["x"].doubleValue(), 0.9, 0.0501);
    EXPECT_NEAR(added["y"].doubleValue(), 0.1, 0.0501);
    EXPECT_TRUE(hasCopies(added["photosource"].string()));
    // The drop leaves nothing on layer 2.
    EXPECT_TRUE(idsOnLayer(2).empty());
    // Exactly one post, for the one photo added.
    EXPECT_EQ(sink_.names(), std::vector<std::string>{N::kPhotoAdded});
    EXPECT_TRUE(eventually([&] { return canvas()->coreElementsOnLayer(EditorViewController::kPointerLayer).empty(); }))
        << "the pointer ends with the drop";

    // Without effects no pointer shows.
    defaults().setBool("editorEffects", false);
    // With effects off the pointer layer stays empty at once, so no wait is needed.
    canvas()->draggingEntered(overPhoto);
    canvas()->draggingUpdated(overPhoto);
    canvas()->draggingUpdated(drag);
    EXPECT_TRUE(canvas()->coreElementsOnLayer(EditorViewController::kPointerLayer).empty());
}

// A drop on a photo changes that photo's picture instead of adding one.
TEST_F(EditorCanvasEditingTest, AFileDroppedOnAPhotoReplacesItsPictureAndThenItsOldCopies)
{
    startWithImportedPhotos();
    const std::string old = sourceOf(12);
    // A "Change photo" chooser left open adds its next choice once something was dropped.
    select(12);
    controller_->photoImport().changePhoto();
    ASSERT_FALSE(controller_->photoImport().addingNew());
    const KyRect bounds = canvas()->surfaceBounds();
    const KyCoreDrag drag = fileDrag({picture_}, KyPoint(0.4f * bounds.width(), 0.5f * bounds.height()));
    ASSERT_EQ(canvas()->draggingEntered(drag), 1u);
    canvas()->draggingUpdated(drag);
    canvas()->performDragOperation(drag);
    // The drop switches the import back to adding, so a chooser still open adds its next choice.
    EXPECT_TRUE(controller_->photoImport().addingNew());

    // The change lands asynchronously. Once the source differs, the new copies exist, the old ones
    // are deleted, and the count stays at three.
    ASSERT_TRUE(eventually([&] { return sourceOf(12) != old; }));
    EXPECT_TRUE(hasCopies(sourceOf(12)));
    EXPECT_FALSE(FileUtils::exists(old + "-600.jpg"));
    EXPECT_FALSE(FileUtils::exists(old + "-200.jpg"));
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 3u);
}

// A picture that cannot be read, or a folder, dropped on a photo, changes nothing: the photo keeps
// its picture and its copies, no copies are left behind, and one alert says which file and why.
TEST_F(EditorCanvasEditingTest, AnUnreadableFileDroppedOnAPhotoLeavesItAsItWasAndIsTold)
{
    startWithImportedPhotos();
    const std::vector<testimages::UnreadablePicture> pictures = testimages::writeUnreadablePictures(home_.str());
    ASSERT_FALSE(pictures.empty());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home_.str() + "/Holiday")));
    const std::string old = sourceOf(12);
    // A listing of the set's folder taken before any drop, to prove that no copies are left
    // behind.
    const std::vector<std::string> filesBefore = StoreFiles::sortedEntryNames(StoreFiles::photoSetFolder(setId_));
    const KyRect bounds = canvas()->surfaceBounds();
    // Each file name with the reason the alert must give for it.
    const struct {
        const char *name;
        const char *told;
    } cases[] = {{"empty.jpg", "the file is empty"},
                 {"cut.jpg", "the file is truncated"},
                 {"huge.jpg", "it is too large"},
                 {"photo.heic", "its format is not supported"},
                 {"Holiday", "it is a folder"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Alerts are cleared for each case so that exactly one per drop can be counted.
        window_.alerts.clear();
        const KyCoreDrag drag = fileDrag({home_.str() + "/" + c.name}, KyPoint(0.4f * bounds.width(), 0.5f * bounds.height()));
        ASSERT_EQ(canvas()->draggingEntered(drag), 1u);
        canvas()->draggingUpdated(drag);
        canvas()->performDragOperation(drag);
        // After the first alert a few more turns of the loop run, so a second, late alert would be
        // caught.
        ASSERT_TRUE(eventually([&] { return !window_.alerts.empty(); }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        ASSERT_EQ(window_.alerts.size(), 1u);
        EXPECT_EQ(window_.alerts[0].first, "The photo keeps its picture: the new one could not be used.");
        // The reason names the file in curly quotes, then a colon and the reason.
        EXPECT_EQ(window_.alerts[0].second, std::string("\u201c") + c.name + "\u201d: " + c.told);
        EXPECT_EQ(sourceOf(12), old);
        EXPECT_TRUE(hasCopies(old));
        EXPECT_EQ(StoreFiles::sortedEntryNames(StoreFiles::photoSetFolder(setId_)), filesBefore) << "nothing written";
        // The stored record (index 1, photo 12) also keeps the old source, not just the live
        // photo.
        EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy()[1]["photosource"], Value(old));
    }
}

// Many files dropped on empty canvas: the readable one becomes a photo, and one alert names the
// first few that cannot be used and counts the others.
TEST_F(EditorCanvasEditingTest, ADropOfManyUnreadableFilesIsToldOnceAndTheReadableOneAdded)
{
    // A single drop mixes all the unreadable pictures, the red picture and two junk .heic files.
    startWithImportedPhotos();
    const std::vector<testimages::UnreadablePicture> pictures = testimages::writeUnreadablePictures(home_.str());
    ASSERT_FALSE(pictures.empty());
    std::vector<std::string> paths;
    for (const testimages::UnreadablePicture &p : pictures)
        paths.push_back(home_.str() + "/" + p.name);
    paths.push_back(picture_);
    // The two extra junk files make sure the unusable count goes past the number the alert names.
    for (const char *extra : {"b.heic", "c.heic"}) {
        QFile f(QString::fromStdString(home_.str() + "/" + extra));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("junk");
        paths.push_back(f.fileName().toStdString());
    }
    // Every path but the red picture is unusable.
    const size_t unusable = paths.size() - 1;
    ASSERT_GT(unusable, EditorPhotoImport::kNamedUnusable);

    const KyRect bounds = canvas()->surfaceBounds();
    // A drop with no element under it means empty canvas; the point is given as fractions of the
    // bounds.
    controller_->surfaceReceivedDropOfItemTypeOnElementAtPoint(
        *canvas(), *fileDrag(paths, {}).fileNames, KyCoreDrag::FileNamesType, nullptr,
        KyPoint(0.9f * bounds.width(), 0.1f * bounds.height()));
    ASSERT_TRUE(eventually([&] { return !window_.alerts.empty(); }));
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 4u) << "the readable picture only";
    ASSERT_EQ(window_.alerts.size(), 1u);
    // The title counts the unusable files against all of them. With nine paths and eight unusable
    // it would read "8 of 9 pictures could not be added."
    EXPECT_EQ(window_.alerts[0].first, std::to_string(unusable) + " of " + std::to_string(paths.size()) +
                                           " pictures could not be added.");
    // The body names kNamedUnusable files, one per line, and then adds one closing line for the
    // rest.
    const QStringList lines = QString::fromStdString(window_.alerts[0].second).split('\n');
    ASSERT_EQ(lines.size(), qsizetype(EditorPhotoImport::kNamedUnusable + 1));
    // The last line counts only the files not named, unusable minus kNamedUnusable.
    EXPECT_EQ(lines.back().toStdString(),
              "and " + std::to_string(unusable - EditorPhotoImport::kNamedUnusable) + " more.");
    // The readable picture is never among the named failures.
    for (const QString &line : lines.mid(0, lines.size() - 1))
        EXPECT_FALSE(line.contains("red.png")) << line.toStdString();
}

// A picture is known by its bytes: a JPEG named ".heic" (as a phone's export may name it) dropped
// on empty canvas becomes a photo, without a word of refusal.
TEST_F(EditorCanvasEditingTest, AJpegNamedHeicDroppedBecomesAPhoto)
{
    // The file's bytes, not its extension, decide whether it is a picture.
    startWithImportedPhotos();
    const std::string jpeg = home_.str() + "/from the phone.heic";
    QImage blue(64, 48, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(QString::fromStdString(jpeg), "JPG"));
    const Value files = Value::array({Value(jpeg)});
    // Acceptance already looks at the bytes, so the .heic name is no reason to refuse.
    ASSERT_TRUE(controller_->surfaceShouldAcceptType(*canvas(), files, KyCoreDrag::FileNamesType));
    const KyRect bounds = canvas()->surfaceBounds();
    controller_->surfaceReceivedDropOfItemTypeOnElementAtPoint(*canvas(), files, KyCoreDrag::FileNamesType, nullptr,
                                                               KyPoint(0.9f * bounds.width(), 0.1f * bounds.height()));
    ASSERT_TRUE(eventually([&] { return PhotoSet::currentPhotoSet()->photosCopy().size() == 4; }));
    const Value added = PhotoSet::currentPhotoSet()->photosCopy().back();
    // The caption drops only ".heic".
    EXPECT_EQ(added["caption"], Value("from the phone"));
    EXPECT_TRUE(hasCopies(added["photosource"].string()));
    // A few more turns of the loop so that a late refusal would show among the alerts.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(window_.alerts.empty());
}

// Removing a photo deletes its picture copies at once, unlike cut.
TEST_F(EditorCanvasEditingTest, RemoveTakesThePhotoAndItsCopiesAndPostsOnce)
{
    defaults().setBool("liveUpdate", true);
    startWithImportedPhotos();
    const std::string source = sourceOf(12);
    select(12);
    // Posts are cleared after selecting, since selecting a photo brings it to the front.
    sink_.posts.clear();

    ASSERT_TRUE(controller_->perform("removePhoto:"));
    // The canvas and the store both lose photo 12, and its -600 copy is deleted.
    EXPECT_EQ(idsOnLayer(1), (std::vector<long long>{11, 13}));
    EXPECT_TRUE(idsOnLayer(2).empty());
    EXPECT_EQ(storedIds(), (std::vector<long long>{11, 13}));
    EXPECT_FALSE(FileUtils::exists(source + "-600.jpg"));
    ASSERT_EQ(sink_.names(), std::vector<std::string>{N::kPhotoRemoved});
    // The one removal post carries just the removed photo's id.
    EXPECT_EQ(sink_.posts[0].userInfo, Value::dictionary({{"id", Value(12)}}));
    // A second removal fails because the removed photo was the selection.
    EXPECT_FALSE(controller_->perform("removePhoto:")) << "nothing selected";
}

// Cut removes the photo but keeps its copies while the clipboard holds it, so paste can rebuild
// it.
TEST_F(EditorCanvasEditingTest, CutThenPasteGivesThePictureBackAsANewPhoto)
{
    defaults().setBool("liveUpdate", true);
    startWithImportedPhotos();
    const std::string cutSource = sourceOf(12);
    photoWithId(12)->setCaption("Cut me");
    select(12);
    sink_.posts.clear();

    ASSERT_TRUE(controller_->perform("cut:"));
    EXPECT_EQ(storedIds(), (std::vector<long long>{11, 13}));
    EXPECT_TRUE(hasCopies(cutSource)) << "kept while the clipboard holds the photo";

    sink_.posts.clear();
    ASSERT_TRUE(controller_->perform("paste:"));
    const Value pasted = PhotoSet::currentPhotoSet()->photosCopy().back();
    // The paste makes a new photo with a fresh id and a fresh source, carrying over the caption.
    EXPECT_NE(pasted["id"].intValue(), 12);
    EXPECT_EQ(pasted["caption"], Value("Cut me"));
    EXPECT_NE(pasted["photosource"], Value(cutSource));
    EXPECT_TRUE(hasCopies(pasted["photosource"].string()));
    // The picture came from the cut photo's copy: red, not the empty stand-in.
    const QImage copy(QString::fromStdString(pasted["photosource"].string() + "-600.jpg"));
    ASSERT_FALSE(copy.isNull());
    EXPECT_GT(qRed(copy.pixel(copy.width() / 2, copy.height() / 2)), 200);
    EXPECT_LT(qGreen(copy.pixel(copy.width() / 2, copy.height() / 2)), 60);
    // The pasted photo is the only one on layer 2, and it is announced as added and then brought
    // to front.
    EXPECT_EQ(idsOnLayer(2), std::vector<long long>{pasted["id"].intValue()});
    EXPECT_EQ(sink_.names(), (std::vector<std::string>{N::kPhotoAdded, N::kPhotoToFront}));

    // Pasting again makes yet another photo; once the clipboard holds something else, the cut
    // photo's copies go.
    ASSERT_TRUE(controller_->perform("paste:"));
    // After cut and two pastes the set holds 3 - 1 + 2 = 4 photos, and the cut copies are still
    // kept.
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), 4u);
    EXPECT_TRUE(hasCopies(cutSource));
    select(11);
    ASSERT_TRUE(controller_->perform("copy:"));
    // Copying photo 11 replaces the clipboard: the cut photo's kept copies are deleted while photo
    // 11's own stay.
    EXPECT_FALSE(FileUtils::exists(cutSource + "-600.jpg"));
    EXPECT_TRUE(hasCopies(sourceOf(11)));
}

// A caption made 20,000 characters long (pasted into the inspector) is held to the longest a photo
// may have: the photo's records then pass every check of the suite. The live update of the edit
// and the cut photo's addition after a paste are records the desktop application takes as it
// reads them from the bus, and the cut photo is pasted with its picture and its caption.
TEST_F(EditorCanvasEditingTest, APhotoWithACaptionPastedAtAnyLengthIsCutAndPastedWhole)
{
    defaults().setBool("liveUpdate", true);
    startWithImportedPhotos();
    const std::string cutSource = sourceOf(12);
    // The expected caption is the bounded form of the long one, the longest a photo may have.
    const std::string caption = PhotoRecord::boundedCaption(longCaption());
    // Finds the first post of the given name, writes its user info to XML and parses it back, then
    // checks that its newProperties pass PhotoRecord::fromOtherProgram. With no such post the test
    // fails.
    const auto takenFromTheBus = [this](const char *name) {
        for (const auto &post : sink_.posts) {
            if (post.name != name)
                continue;
            const std::optional<Value> payload = PropertyList::parse(PropertyList::toXml(post.userInfo), name);
            return payload && PhotoRecord::fromOtherProgram((*payload)["newProperties"], name).has_value();
        }
        ADD_FAILURE() << "no " << name;
        return false;
    };
    sink_.posts.clear();
    // Setting the long caption stores the bounded one and sends a live update that must pass the
    // same checks.
    photoWithId(12)->setCaption(longCaption());
    EXPECT_EQ(photoWithId(12)->caption(), caption);
    EXPECT_TRUE(takenFromTheBus(N::kPhotoUpdated));
    select(12);

    ASSERT_TRUE(controller_->perform("cut:"));
    EXPECT_EQ(storedIds(), (std::vector<long long>{11, 13}));
    EXPECT_TRUE(hasCopies(cutSource)) << "kept while the clipboard holds the photo";
    sink_.posts.clear();
    ASSERT_TRUE(controller_->perform("paste:"));
    const Value pasted = PhotoSet::currentPhotoSet()->photosCopy().back();
    // The pasted caption is the bounded one, unchanged by the trip through the clipboard.
    EXPECT_EQ(pasted["caption"], caption);
    EXPECT_TRUE(hasCopies(pasted["photosource"].string()));
    EXPECT_TRUE(takenFromTheBus(N::kPhotoAdded));
}

// A photo that could not be placed on the clipboard is not cut: it stays with its picture, and
// the log says why.
TEST_F(EditorCanvasEditingTest, CutLeavesAPhotoTheClipboardDoesNotHold)
{
    // The platform clipboard keeps nothing, so the cut's own data never stays on it.
    startWithImportedPhotos();
    // A clipboard another program takes at once, left empty or holding what no paste takes (a
    // record the clipboard's check refuses cannot be made here: every way in bounds its fields).
    const struct {
        const char *name;
        long long id;
        QByteArray heldInstead;
    } cases[] = {{"a clipboard that keeps nothing", 13, {}},
                 {"a clipboard holding what no paste takes", 12, "<plist><dict><key>id</key>"}};
    platform_.clipboardKeepsNothing = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // What the clipboard holds instead for each case: nothing, or a truncated property list.
        platform_.clipboardData = c.heldInstead;
        const std::string source = sourceOf(c.id);
        select(c.id);
        LogCapture log;
        controller_->perform("cut:");
        // The refusal names the photo in the log.
        EXPECT_TRUE(log.contains("Cut refused: photo " + std::to_string(c.id) + " could not be placed on the clipboard"));
        std::vector<long long> ids = storedIds();
        std::sort(ids.begin(), ids.end()); // selecting a photo brings it to the front
        EXPECT_EQ(ids, (std::vector<long long>{11, 12, 13}));
        // The refused photo is still in the set, and its copies are kept.
        EXPECT_NE(photoWithId(c.id), nullptr);
        EXPECT_TRUE(hasCopies(source));
    }
}

// Copies kept for a cut photo do not outlive the editor.
TEST_F(EditorCanvasEditingTest, KeptCopiesGoWhenTheEditorQuits)
{
    startWithImportedPhotos();
    const std::string cutSource = sourceOf(13);
    select(13);
    controller_->perform("cut:");
    ASSERT_TRUE(hasCopies(cutSource));
    // Quitting deletes the kept copies even though nothing else was placed on the clipboard.
    controller_->applicationWillTerminate();
    EXPECT_FALSE(FileUtils::exists(cutSource + "-200.jpg"));
}

// Paste takes a record only if it names copies in the store and passes the record checks; the
// SpyDate mark is stripped from what is pasted.
TEST_F(EditorCanvasEditingTest, PasteTakesOnlyARecordOfTheStoreAndNeverItsSnapshotMark)
{
    startWithImportedPhotos();
    const std::string outside = home_.str() + "/Image-1";
    // Real copies made outside the support folder, so the foreign record names files that exist.
    Importer().generate600VersionSourceFile(outside, picture_);
    struct Case {
        const char *name;
        Value record;
        bool pasted;
        qsizetype padding = 0; // blank lines after the property list
    };
    Value good = photoWithId(11)->properties();
    // The mark is set on a record that is otherwise good, so the first case checks only that the
    // mark is stripped.
    good.set("SpyDate", Value(12345.0));
    Value foreign = good;
    foreign.set("photosource", Value(outside));
    // x given as text makes the record malformed.
    Value broken = good;
    broken.set("x", Value("left"));
    // The last case is the good record followed by 16 MiB of newlines, past the size a dragged
    // photo may have.
    const std::vector<Case> cases = {
        {"a photo of the store", good, true},
        {"copies outside the support folder", foreign, false},
        {"a malformed record", broken, false},
        {"a photo of the store past the size a dragged photo may have", good, false, 16 * 1024 * 1024},
    };
    for (const Case &c : cases) {
        const size_t before = PhotoSet::currentPhotoSet()->photosCopy().size();
        const std::string xml = PropertyList::toXml(c.record);
        // The clipboard bytes are the XML followed by the blank lines; the padding is 0 for every
        // case but the last.
        platform_.clipboardData = QByteArray(xml.data(), qsizetype(xml.size())) + QByteArray(c.padding, '\n');
        // paste() is called directly, so only its checks decide the outcome.
        controller_->paste();
        const ValueArray after = PhotoSet::currentPhotoSet()->photosCopy();
        EXPECT_EQ(after.size(), before + (c.pasted ? 1 : 0)) << c.name;
        if (c.pasted) {
            // Only a pasted record is checked for the stripped mark.
            EXPECT_FALSE(after.back().contains("SpyDate"));
        }
    }
}

// Clipboard data no reader may take is refused like any other that is no record, with the reason
// in the log; nothing is pasted.
TEST_F(EditorCanvasEditingTest, PasteRefusesListsNoReaderMayTake)
{
    // Every hostile list is tried against the same starting count, since none may paste.
    startWithImportedPhotos();
    const size_t before = PhotoSet::currentPhotoSet()->photosCopy().size();
    for (const HostilePropertyList &list : hostilePropertyLists(PlistTop::Dictionary)) {
        SCOPED_TRACE(list.name);
        LogCapture log;
        platform_.clipboardData = QByteArray(list.bytes.data(), qsizetype(list.bytes.size()));
        controller_->paste();
        EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), before);
        // Only lists that cannot be read at all leave the read failure in the log.
        if (!list.readable) {
            EXPECT_TRUE(log.contains("Cannot read property list clipboard: "));
        }
    }
}

// Duplicate places its copy near the original yet never off the canvas.
TEST_F(EditorCanvasEditingTest, DuplicateStaysOnTheCanvasWithItsOwnCopies)
{
    startWithImportedPhotos();
    // At x 0, 0.99 and 1 the copy stays inside 0 to 1 and within 0.025 of the original, so its
    // offset is held in at the edges.
    for (float x : {0.0f, 0.99f, 1.0f}) {
        photoWithId(11)->setX(x);
        select(11);
        ASSERT_TRUE(controller_->perform("duplicate:"));
        const Value copy = PhotoSet::currentPhotoSet()->photosCopy().back();
        EXPECT_GE(copy["x"].doubleValue(), 0.0) << x;
        EXPECT_LE(copy["x"].doubleValue(), 1.0) << x;
        EXPECT_NEAR(copy["x"].doubleValue(), x, 0.0251);
        // Every duplicate gets its own source, with both copies, and does not share the
        // original's.
        EXPECT_NE(copy["photosource"], photoWithId(11)->properties()["photosource"]);
        EXPECT_TRUE(hasCopies(copy["photosource"].string()));
    }
}

TEST_F(EditorCanvasEditingTest, DuplicateInASmartSetMakesATemplateAndForgetsTheLastRefill)
{
    // A smart set, with its last refill time set so the reset below can be seen.
    startWithImportedPhotos(true);
    auto set = PhotoSet::currentPhotoSet();
    set->setLastSmartUpdate();
    ASSERT_GT(set->lastSmartUpdate(), 0);
    photoWithId(12)->setZoom(2.0f);
    select(12);
    ASSERT_TRUE(controller_->perform("duplicate:"));
    const Value copy = PhotoSet::currentPhotoSet()->photosCopy().back();
    // A duplicate in a smart set is a template, and keeps the zoom of its original.
    EXPECT_TRUE(photoWithId(copy["id"].intValue())->isTemplate());
    EXPECT_EQ(copy["zoom"], Value(2.0f));
    // Forgetting the last refill time (0) means the set is refilled again.
    EXPECT_EQ(PhotoSet::currentPhotoSet()->lastSmartUpdate(), 0);
}

// Pasting into a smart set also makes a template, but leaves the last refill time alone.
TEST_F(EditorCanvasEditingTest, PasteIntoASmartSetMakesATemplateAlsoOfACopiedTemplate)
{
    startWithImportedPhotos(true);
    auto set = PhotoSet::currentPhotoSet();
    set->setLastSmartUpdate();
    const double lastRefill = set->lastSmartUpdate();
    // The folder of the set's copies, to count files before and after each paste.
    const QString folder = QFileInfo(QString::fromStdString(sourceOf(11))).path();
    // A photo of the set, and a template photo (no picture of its own) as a smart set holds it.
    Value imported = photoWithId(11)->properties();
    imported.set("zoom", Value(2.0f));
    imported.set("panX", Value(0.5f));
    Value placeholder = imported;
    placeholder.set("photosource", Value("smart"));
    placeholder.set("imported", Value(false));
    for (const Value &copied : {imported, placeholder}) {
        const std::string xml = PropertyList::toXml(copied);
        platform_.clipboardData = QByteArray(xml.data(), qsizetype(xml.size()));
        const size_t before = PhotoSet::currentPhotoSet()->photosCopy().size();
        // The file count is taken before each paste.
        const size_t files = QDir(folder).entryList(QDir::Files).size();
        ASSERT_TRUE(controller_->perform("paste:")) << copied["photosource"].stringValue();
        const ValueArray after = PhotoSet::currentPhotoSet()->photosCopy();
        ASSERT_EQ(after.size(), before + 1) << copied["photosource"].stringValue();
        const Value pasted = after.back();
        // Either way the pasted photo is a template, with zoom reset to 1 and panX to 0.
        EXPECT_TRUE(photoWithId(pasted["id"].intValue())->isTemplate());
        EXPECT_FLOAT_EQ(photoWithId(pasted["id"].intValue())->properties()["zoom"].floatValue(), 1.0f);
        EXPECT_FLOAT_EQ(photoWithId(pasted["id"].intValue())->properties()["panX"].floatValue(), 0.0f);
        if (copied["photosource"] == Value("smart")) {
            // Nothing to import: the template stays one, and no file is read or written.
            EXPECT_EQ(pasted["photosource"], Value("smart"));
            EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), files);
        }
    }
    // Unlike a duplicate, a paste keeps the last refill time.
    EXPECT_EQ(PhotoSet::currentPhotoSet()->lastSmartUpdate(), lastRefill);
}

// A set that is not smart is never refilled: a template pasted there would stay without a picture.
TEST_F(EditorCanvasEditingTest, ACopiedTemplateIsNotPastedIntoASetThatIsNotSmart)
{
    // A plain set, so the template below has no refill to get a picture from.
    startWithImportedPhotos();
    Value placeholder = photoWithId(11)->properties();
    placeholder.set("photosource", Value("smart"));
    placeholder.set("imported", Value(false));
    const std::string xml = PropertyList::toXml(placeholder);
    platform_.clipboardData = QByteArray(xml.data(), qsizetype(xml.size()));
    const size_t before = PhotoSet::currentPhotoSet()->photosCopy().size();
    LogCapture log;
    controller_->perform("paste:");
    EXPECT_EQ(PhotoSet::currentPhotoSet()->photosCopy().size(), before);
    // The refusal is logged as concerning a template photo.
    EXPECT_TRUE(log.contains("template photo"));
}

TEST_F(EditorCanvasEditingTest, RearrangingRedrawsTheSetAndAnnouncesItByTheLiveUpdateRule)
{
    // Each action, with the live update setting, the one post it must send, and whether drawing
    // adds drop effects.
    struct Case {
        const char *action;
        bool liveUpdate;
        std::string post;
        bool reveal;
    };
    // With live update on, rearranging posts as a shuffle; with it off, as a set update. Pushing
    // to the back rearranges without revealing effects.
    const std::vector<Case> cases = {
        {"shufflePhotoSet:", true, N::kShuffled, true},
        {"shufflePhotoSet:", false, N::kPhotoSetUpdated, true},
        {"straightenPhotoSet:", true, N::kShuffled, true},
        {"alignPhotoSet:", false, N::kPhotoSetUpdated, true},
        {"pushToBack:", true, N::kShuffled, false},
    };
    defaults().setBool("editorEffects", true);
    startWithImportedPhotos();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.action);
        defaults().setBool("liveUpdate", c.liveUpdate);
        // Photo 13 is selected for each case, so the last case pushes it to the back.
        select(13);
        // A draw before each action clears anything left planned, so the effect count below
        // belongs to this action.
        controller_->surfaceHasDrawn(*canvas()); // nothing planned left over
        sink_.posts.clear();
        ASSERT_TRUE(controller_->perform(c.action));
        // Effect elements before the draw, to compare with after it.
        const size_t drops = canvas()->coreElementsOnLayer(EditorViewController::kEffectLayer).size();
        EXPECT_EQ(sink_.names(), std::vector<std::string>{c.post});
        EXPECT_TRUE(idsOnLayer(2).empty()) << "the canvas was rebuilt from the store";
        EXPECT_EQ(idsOnLayer(1).size(), 3u);
        controller_->surfaceHasDrawn(*canvas());
        // The reveal shows only once the canvas has drawn.
        EXPECT_EQ(canvas()->coreElementsOnLayer(EditorViewController::kEffectLayer).size() > drops, c.reveal);
        EXPECT_FALSE(controller_->isBusy());
    }
    // The last case pushed photo 13 to the back, which puts it first in storage order.
    EXPECT_EQ(storedIds().front(), 13) << "pushed to the back";
    // Straightening sets every photo's rotation to 0.
    controller_->perform("straightenPhotoSet:");
    for (const Value &r : PhotoSet::currentPhotoSet()->photosCopy())
        EXPECT_EQ(r["rotation"], Value(0.0f));
}

TEST_F(EditorCanvasEditingTest, ClearingTheBackgroundDeletesItsCopiesAndTellsTheDesktop)
{
    startWithImportedPhotos();
    // A separate import of the red picture becomes the set's background, with its own copies.
    const std::string background = Importer().importFileTargetPhotoSetId(picture_, setId_);
    PhotoSet::currentPhotoSet()->setBackgroundPhoto(background);
    PhotoSet::storePendingChanges();
    // Clearing is offered only while the set has a background.
    ASSERT_TRUE(controller_->validateSelector("clearPhotosetBackground:"));
    sink_.posts.clear();

    // Clearing deletes the background's copies and sends one set update.
    ASSERT_TRUE(controller_->perform("clearPhotosetBackground:"));
    EXPECT_FALSE(PhotoSet::currentPhotoSet()->backgroundPhoto());
    EXPECT_FALSE(FileUtils::exists(background + "-600.jpg"));
    EXPECT_EQ(sink_.names(), std::vector<std::string>{N::kPhotoSetUpdated});
    // With no background left, clearing is no longer offered.
    EXPECT_FALSE(controller_->validateSelector("clearPhotosetBackground:"));
}

TEST_F(EditorCanvasEditingTest, HoldingTheMouseFadesTheEditorAwayAndReleasingBringsItBack)
{
    defaults().setBool("liveUpdate", true);
    defaults().setBool("liveUpdateAutoHide", true);
    startWithImportedPhotos();
    // An inspector shown so that its fade can be checked along with the window's.
    test::FakePhotoInfo inspector;
    inspector.panelVisible = true;
    controller_->setPhotoInfo(&inspector);
    // The drawer is opened so that hiding can close it.
    controller_->showPhotoSets();
    ASSERT_TRUE(window_.drawer);

    // Released within a second: nothing was hidden, nothing changes.
    controller_->surfaceHadMouseDownAtPoint(*canvas(), KyPoint(1, 1));
    // A hold of 0.95 s, under the threshold, changes nothing.
    advance(0.95);
    controller_->surfaceHadMouseUpAtPoint(*canvas(), KyPoint(1, 1));
    EXPECT_TRUE(window_.drawer);
    EXPECT_EQ(window_.alpha, 1.0f);

    // Held 2 s: the drawer closes and the others hide; then the window and the inspector fade to
    // 0.1 over the next second and stay there.
    platform_.log.clear();
    controller_->surfaceHadMouseDownAtPoint(*canvas(), KyPoint(1, 1));
    // After 2.05 s the drawer closes and the other programs are hidden, once.
    advance(2.05);
    EXPECT_FALSE(window_.drawer);
    EXPECT_EQ(platform_.log, std::vector<std::string>{"hideOthers"});
    advance(0.1);
    // The fade from 1 to 0.1 takes one second: 0.1 s in, alpha is 1 - 0.9 × 0.1 = 0.91.
    EXPECT_FLOAT_EQ(window_.alpha, 0.91f);
    advance(1.5);
    // Well past the second, alpha stays at 0.1 for both the window and the inspector.
    EXPECT_NEAR(window_.alpha, 0.1f, 1e-6);
    EXPECT_NEAR(inspector.alpha, 0.1f, 1e-6);

    // Release brings back full alpha and the drawer.
    controller_->surfaceHadMouseUpAtPoint(*canvas(), KyPoint(1, 1));
    EXPECT_EQ(window_.alpha, 1.0f);
    EXPECT_EQ(inspector.alpha, 1.0f);
    EXPECT_TRUE(window_.drawer);
    // The ticker has stopped.
    window_.alpha = 0.5f;
    // Time passing no longer moves alpha, so nothing is still fading.
    advance(3);
    EXPECT_EQ(window_.alpha, 0.5f);

    // With the auto-hide off, holding does nothing.
    window_.alpha = 1.0f;
    // With auto-hide off, even a 3.5 s hold changes nothing.
    defaults().setBool("liveUpdateAutoHide", false);
    controller_->surfaceHadMouseDownAtPoint(*canvas(), KyPoint(1, 1));
    advance(3.5);
    EXPECT_EQ(window_.alpha, 1.0f);
    EXPECT_TRUE(window_.drawer);
    // The inspector is a local of this test, so the controller is given none before the test ends.
    controller_->setPhotoInfo(nullptr);
}
