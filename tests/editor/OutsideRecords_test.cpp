// Records and lists that enter the suite from outside, each through the entry point that takes it:
// a backup document's "info.data", the clipboard, a photo dragged from another program, a
// notification's payload and the update feed. Each is fed a small binary list whose arrays share
// their members (each level holding the next one twice), alone and under an unknown key of a
// record: nothing of it is kept, the record keeps what the suite knows, and stays small.
#include "AmplifiedPropertyLists.h"
#include "LargestPhotoRecord.h"
#include "library/Importer.h"
#include "library/PhotoRecord.h"
#include "library/PhotoSet.h"
#include "library/PhotoSetBackup.h"
#include "library/StoreFiles.h"
#include "library/UpdateController.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreDrag.h"

#include "support/EditorControllerTest.h"

#include <QImage>
#include <QMimeData>

#include <algorithm>
#include <functional>
#include <optional>

using namespace vistrel;

namespace {

ByteArray bytesOf(const std::string &s) { return ByteArray(s.begin(), s.end()); }

class OutsideRecordsTest : public EditorControllerTest {
protected:
    // The editor on a set of one imported photo (id 11), whose record is what comes from outside:
    // with a caption, a tilt and a small unknown key of its own.
    void SetUp() override
    {
        EditorControllerTest::SetUp();
        const std::string setId = makeCurrentSet({});
        picture_ = home_.str() + "/red.png";
        QImage red(64, 48, QImage::Format_RGB32);
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(QString::fromStdString(picture_)));
        record_ = photo(11, 0.3f, 0.6f);
        record_.set("photosource", Value(Importer().importFileTargetPhotoSetId(picture_, setId)));
        record_.set("imported", Value(true));
        record_.set("caption", Value("Beach"));
        record_.set("rotation", Value(12.0f));
        record_.set("note", Value("a key of another version"));
        auto set = PhotoSet::currentPhotoSet();
        {
            std::lock_guard lock(set->mutex());
            set->photos() = {record_};
        }
        set->storePhotoSet();
        PhotoSet::storePendingChanges();
        start();
    }

    // What a backup document holding `info` restores, read from the store as after a restart.
    std::optional<Value> restoredFromBackup(const std::string &info)
    {
        const std::string path = home_.str() + "/Outside.photoset";
        FileUtils::makeDirectories(path);
        EXPECT_TRUE(FileUtils::writeFileAtomically(path + "/info.data", bytesOf(info)));
        const std::string base = StoreFiles::lastPathComponent(record_["photosource"].string());
        const std::optional<ByteArray> copy = FileUtils::readFile(record_["photosource"].string() + "-600.jpg");
        EXPECT_TRUE(copy && FileUtils::writeFileAtomically(path + "/" + base + "-600.jpg", *copy));
        const std::optional<PhotoSetBackupDocument> document = PhotoSetBackup::readDocument(path);
        const size_t sets = PhotoSet::photoSetIds().size();
        if (!document || !PhotoSetBackup::addPhotoSetFromFileWrapper(*document, KyMultiMonitor::displaySetString(), {}))
            return std::nullopt;
        EXPECT_EQ(PhotoSet::photoSetIds().size(), sets + 1);
        PhotoSet::resetCachingForTesting();
        const ValueArray photos = PhotoSet::currentPhotoSet()->photosCopy();
        EXPECT_EQ(photos.size(), 1u);
        if (photos.empty())
            return std::nullopt;
        EXPECT_TRUE(FileUtils::exists(photos[0]["photosource"].string() + "-600.jpg"));
        return photos[0];
    }

    // What pasting `bytes` from the clipboard adds to the current set.
    std::optional<Value> pasted(const std::string &bytes)
    {
        platform_.clipboardData = QByteArray(bytes.data(), qsizetype(bytes.size()));
        const size_t before = PhotoSet::currentPhotoSet()->photosCopy().size();
        controller_->paste();
        const ValueArray after = PhotoSet::currentPhotoSet()->photosCopy();
        if (after.size() == before)
            return std::nullopt;
        return after.back();
    }

    // What a drag offering `bytes` as "VLPhoto" hands to the canvas.
    static std::optional<Value> dragged(const std::string &bytes)
    {
        QMimeData mime;
        mime.setData(KyCoreDrag::VLPhotoType, QByteArray(bytes.data(), qsizetype(bytes.size())));
        return KyCoreDrag::fromMimeData(mime, true, KyPoint(10, 10)).vlPhoto;
    }

    // The record a notification payload `bytes` carries as its receivers take it.
    static std::optional<Value> notified(const std::string &bytes)
    {
        const std::optional<Value> payload = PropertyList::parse(bytes, "VistrelPhotoUpdatedNotification");
        if (!payload || !payload->isDictionary())
            return std::nullopt;
        return PhotoRecord::fromOtherProgram((*payload)["newProperties"], "VistrelPhotoUpdatedNotification");
    }

    std::string picture_;
    Value record_;
};

// One entry point: what it is fed around the amplified array (`bomb`: its index in `list`, to be
// put under a key of its own), what it keeps of the bytes, and the known keys it changes itself.
struct EntryPoint {
    const char *name;
    std::function<std::uint32_t(AmplifiedPlist &list, std::uint32_t bomb, const Value &known)> wrap;
    std::function<std::optional<Value>(const std::string &bytes)> keep;
    std::vector<std::string> replaced;
};

} // namespace

TEST_F(OutsideRecordsTest, EveryEntryPointKeepsWhatTheSuiteKnowsAndNothingOfAnAmplifiedList)
{
    const auto asRecord = [](AmplifiedPlist &list, std::uint32_t bomb, const Value &known) {
        return list.dictionary(known, {{"junk", bomb}});
    };
    const Value dragItem = Value::dictionary(
        {{"filename", Value(picture_)}, {"caption", Value("Beach")}, {"details", Value::dictionary({{"_zoom", 1.5}})}});
    const Value feed = Value::dictionary({{"versionnumber", 3.0}, {"download", "https://example.org/download"}});
    struct Row {
        EntryPoint entry;
        Value known;
    };
    const std::vector<Row> rows = {
        {{"backup",
          [](AmplifiedPlist &list, std::uint32_t bomb, const Value &known) {
              const std::uint32_t photo = list.dictionary(known, {{"junk", bomb}});
              return list.dictionary(Value::dictionary({{"name", "Outside"}, {"smartSettings", Value::dictionary()}}),
                                     {{"photos", list.array({photo})}});
          },
          [this](const std::string &bytes) { return restoredFromBackup(bytes); },
          {"id", "photosource"}},
         record_},
        {{"clipboard", asRecord, [this](const std::string &bytes) { return pasted(bytes); },
          {"id", "photosource", "rotation"}},
         record_},
        {{"drag", asRecord, dragged, {}}, dragItem},
        {{"bus payload",
          [](AmplifiedPlist &list, std::uint32_t bomb, const Value &known) {
              return list.dictionary(Value::dictionary({{"id", 11}}),
                                     {{"newProperties", list.dictionary(known, {{"junk", bomb}})}});
          },
          notified, {}},
         record_},
        {{"feed", asRecord, [](const std::string &bytes) { return UpdateController::readFeed(bytesOf(bytes)); }, {}},
         feed},
    };

    // 20 levels as found (2^20 values from a few hundred bytes), and 10, which any reader takes.
    for (const int levels : {10, 20}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.entry.name) + ", " + std::to_string(levels) + " levels");
            // The amplified list alone is no record: nothing is kept.
            {
                AmplifiedPlist list;
                EXPECT_FALSE(row.entry.keep(list.finish(list.amplified(levels)))) << "the list alone";
            }
            AmplifiedPlist list;
            const std::uint32_t bomb = list.amplified(levels);
            const std::string bytes = list.finish(row.entry.wrap(list, bomb, row.known));
            EXPECT_LT(bytes.size(), 4096u);
            LogCapture log;
            const std::optional<Value> kept = row.entry.keep(bytes);
            if (!kept && levels == 20 && log.contains("Cannot read property list")) {
                continue; // a reader that refuses the whole list leaves nothing to keep
            }
            ASSERT_TRUE(kept);
            EXPECT_FALSE(kept->contains("junk"));
            for (const auto &[key, value] : row.known.asDict()) {
                if (std::find(row.entry.replaced.begin(), row.entry.replaced.end(), key) == row.entry.replaced.end()) {
                    EXPECT_EQ((*kept)[key], value) << key;
                }
            }
            EXPECT_LE(PropertyList::toXml(*kept).size(), PhotoRecord::kMaxOutsideRecordBytes);
        }
    }
}

// A caption longer than a photo may hold is cut where a record comes in to stay (a restored backup
// keeps its photo with the caption cut); the clipboard and the bus, which hand over another
// program's record as it is, refuse such a record, which the suite never writes.
TEST_F(OutsideRecordsTest, ALongCaptionIsCutOnRestoreAndRefusedFromAnotherProgram)
{
    Value longOne = record_;
    longOne.set("caption", longCaption());
    const Value info = Value::dictionary(
        {{"name", "Outside"}, {"smartSettings", Value::dictionary()}, {"photos", Value::array({longOne})}});
    const std::optional<Value> restored = restoredFromBackup(PropertyList::toXml(info));
    ASSERT_TRUE(restored);
    EXPECT_EQ((*restored)["caption"], PhotoRecord::boundedCaption(longCaption()));
    EXPECT_EQ((*restored)["note"], record_["note"]);

    EXPECT_FALSE(pasted(PropertyList::toXml(longOne)));
    EXPECT_FALSE(notified(PropertyList::toXml(Value::dictionary({{"id", 11}, {"newProperties", longOne}}))));
}
