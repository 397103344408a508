// Both programs start over a store whose files hold what no property-list reader may take: a NUL
// in one photo's caption and a set's settings nested 250,000 deep. Each such file is moved aside as
// it stands, and both programs run and show the other photos.
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/KyMultiMonitor.h"
#include "support/BothPrograms.h"
#include "HostilePropertyLists.h"

#include <gtest/gtest.h>

#include <set>

using namespace vistrel;
using namespace bothprograms;

namespace {

const QColor kRed(220, 20, 20);
const QColor kGreen(30, 200, 40);
const QColor kBlue(30, 40, 220);

std::string fileText(const std::string &path)
{
    const std::optional<ByteArray> bytes = FileUtils::readFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The ids of the photos on any layer of a state's layers.
std::set<long long> photoIds(const Value &layers)
{
    std::set<long long> ids;
    for (const auto &[layer, entries] : layers.asDict())
        for (const Value &e : entries.asArray())
            if (e.isInteger())
                ids.insert(e.intValue());
    return ids;
}

class HostileStoreTest : public ::testing::Test, public BothPrograms {};

} // namespace

TEST_F(HostileStoreTest, BothProgramsStartAndShowTheOtherPhotos)
{
    // Three prints side by side at mid-height; the middle one's caption gains a NUL.
    const std::vector<desktopstore::Photo> photos = {
        {1, kRed, 0.2, 0.5, 0.12}, {2, kGreen, 0.5, 0.5, 0.12}, {3, kBlue, 0.8, 0.5, 0.12}};
    const auto showsTheOthers = [](const QImage &i) {
        const int y = i.height() / 2;
        return !i.isNull() && near(i.pixelColor(i.width() / 5, y), kRed) &&
               near(i.pixelColor(i.width() * 4 / 5, y), kBlue) && !near(i.pixelColor(i.width() / 2, y), kGreen);
    };
    std::map<std::string, std::string> hostile; // path -> bytes
    startBothOver(photos, false, showsTheOthers, {}, [&](const std::string &setId) {
        const std::string folder = StoreFiles::photoSetFolder(setId);
        const std::string layout = folder + "/" + StoreFiles::layoutFileName(KyMultiMonitor::displaySetString());
        std::string text = fileText(layout);
        const std::string second = "<key>id</key>\n\t\t<integer>2</integer>\n";
        const size_t at = text.find(second);
        ASSERT_NE(at, std::string::npos) << text;
        text.insert(at + second.size(), std::string("\t\t<key>caption</key>\n\t\t<string>Beach\0</string>\n", 47));
        hostile[layout] = text;
        for (const HostilePropertyList &list : hostilePropertyLists(PlistTop::Dictionary))
            if (list.name == "nesting 250000 deep (XML)")
                hostile[folder + "/info.xml"] = list.bytes;
        ASSERT_EQ(hostile.size(), 2u);
        for (const auto &[path, bytes] : hostile)
            ASSERT_TRUE(FileUtils::writeFileAtomically(path, bytes));
    });
    if (IsSkipped() || HasFatalFailure())
        return;

    EXPECT_EQ(photoIds(desktopprobe::state()["surfaces"].at(0)["layers"]), (std::set<long long>{1, 3}));
    EXPECT_EQ(photoIds(editorState()["layers"]), (std::set<long long>{1, 3}));
    for (const auto &[path, bytes] : hostile)
        EXPECT_EQ(fileText(path + ".damaged"), bytes) << path;
    EXPECT_EQ(desktop_.state(), QProcess::Running);
    EXPECT_EQ(editor_.state(), QProcess::Running);
}
