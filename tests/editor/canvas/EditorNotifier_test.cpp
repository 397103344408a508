// The live-update rule and the posts of the notifier: which notification each edit sends with
// "liveUpdate" on and off, what payload travels, and whether the preferences are on disk before the
// post (the receiving program reads them).
#include "library/SuiteNotifications.h"
#include "editor/canvas/EditorNotifier.h"
#include "editor/canvas/LiveUpdateRule.h"
#include "platform/foundation/UserDefaults.h"

#include "support/EditorFakes.h"
#include "TempHome.h"

#include <gtest/gtest.h>

using namespace vistrel;
using N = SuiteNotifications;

// With "liveUpdate" on, each photo edit maps to its own notification, and only the four
// photo-level ones carry a payload. With it off, every edit falls back to a payload-free set
// notification. Rearranged is the one photo-less edit whose off value is kPhotoSetUpdated rather
// than kCurrentPhotoSetUpdated.
TEST(LiveUpdateRule, ChoosesFineOrCoarseNotifications)
{
    // The fields are the expected name with the rule on, whether that name carries a payload, and
    // the expected name with it off. The off payload is not listed because it is expected to be
    // false for every row.
    struct Row {
        EditorEdit edit;
        const char *on;
        bool payloadOn;
        const char *off;
    };
    const Row rows[] = {
        {EditorEdit::PhotoAdded, N::kPhotoAdded, true, N::kCurrentPhotoSetUpdated},
        {EditorEdit::PhotoPropertyChanged, N::kPhotoUpdated, true, N::kCurrentPhotoSetUpdated},
        {EditorEdit::PhotoRemoved, N::kPhotoRemoved, true, N::kCurrentPhotoSetUpdated},
        {EditorEdit::PhotoSelected, N::kPhotoToFront, true, N::kCurrentPhotoSetUpdated},
        {EditorEdit::Rearranged, N::kShuffled, false, N::kPhotoSetUpdated},
        {EditorEdit::BatchEnded, N::kCurrentPhotoSetUpdated, false, N::kCurrentPhotoSetUpdated},
        {EditorEdit::PhotoSetChanged, N::kPhotoSetUpdated, false, N::kPhotoSetUpdated},
    };
    for (const Row &row : rows) {
        const auto on = LiveUpdateRule::notificationFor(row.edit, true);
        const auto off = LiveUpdateRule::notificationFor(row.edit, false);
        // Streaming int(row.edit) names the failing row, since the loop otherwise reports every
        // row at the same place.
        EXPECT_STREQ(on.name, row.on) << int(row.edit);
        EXPECT_EQ(on.carriesPayload, row.payloadOn) << int(row.edit);
        EXPECT_STREQ(off.name, row.off) << int(row.edit);
        EXPECT_FALSE(off.carriesPayload) << int(row.edit);
    }
}

class EditorNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // home_ is declared before defaults_, so it is already built when SetUp makes the defaults
        // for this domain.
        defaults_ = std::make_unique<UserDefaults>("org.vistrel.Vistrel");
        // On every post, this records whether the defaults still held unsaved changes at that
        // instant. A false entry therefore means the notifier synchronised before posting.
        sink_.onPost = [this](const test::RecordingSink::Post &) { pendingAtPost_.push_back(defaults_->hasPendingChanges()); };
    }
    // Changes a preference, so that a post that synchronises first finds nothing pending.
    void touchPreferences() { defaults_->setInteger("pscChange", ++counter_); }

    TempHome home_;
    std::unique_ptr<UserDefaults> defaults_;
    test::RecordingSink sink_;
    std::vector<bool> pendingAtPost_;
    int counter_ = 0;
};

// The notifier is built once and "liveUpdate" is flipped between posts. This shows the rule is
// looked up on every post, not fixed when the notifier is constructed.
TEST_F(EditorNotifierTest, PostsEachEditByTheRuleReadAtPostTime)
{
    EditorNotifier notifier(sink_, *defaults_);
    const Value record = Value::dictionary({{"id", Value(7)}, {"x", Value(0.25)}});

    defaults_->setBool("liveUpdate", true);
    notifier.photoAdded(record);
    notifier.photoUpdated(Value(7), record);
    notifier.photoRemoved(Value(7));
    notifier.photoToFront(Value(7));
    // Switching the preference changes the very next post.
    defaults_->setBool("liveUpdate", false);
    notifier.photoToFront(Value(7));
    notifier.photoUpdated(Value(7), record);

    // The first four posts use the fine names. The last two, sent after the switch, fall back to
    // kCurrentPhotoSetUpdated.
    ASSERT_EQ(sink_.names(), (std::vector<std::string>{N::kPhotoAdded, N::kPhotoUpdated, N::kPhotoRemoved,
                                                       N::kPhotoToFront, N::kCurrentPhotoSetUpdated,
                                                       N::kCurrentPhotoSetUpdated}));
    // Added sends only newProperties, updated adds the id to it, and removed and to-front send the
    // id alone.
    EXPECT_EQ(sink_.posts[0].userInfo, Value::dictionary({{"newProperties", record}}));
    EXPECT_EQ(sink_.posts[1].userInfo, Value::dictionary({{"id", Value(7)}, {"newProperties", record}}));
    EXPECT_EQ(sink_.posts[2].userInfo, Value::dictionary({{"id", Value(7)}}));
    EXPECT_EQ(sink_.posts[3].userInfo, Value::dictionary({{"id", Value(7)}}));
    // Coarse notifications carry nothing.
    EXPECT_TRUE(sink_.posts[4].userInfo.isNull());
    EXPECT_TRUE(sink_.posts[5].userInfo.isNull());
}

// Each row expects either that the defaults are synchronised before the post reaches the sink or
// that they are left pending. Rearranged is listed twice because its argument decides which.
TEST_F(EditorNotifierTest, SynchronisesThePreferencesBeforeThePostsThatNeedIt)
{
    EditorNotifier notifier(sink_, *defaults_);
    defaults_->setBool("liveUpdate", true);
    struct Row {
        const char *what;
        std::function<void()> post;
        bool synchronises;
    };
    const Row rows[] = {
        {"added", [&] { notifier.photoAdded(Value::dictionary()); }, true},
        {"updated", [&] { notifier.photoUpdated(Value(1), Value::dictionary()); }, false},
        {"removed", [&] { notifier.photoRemoved(Value(1)); }, false},
        {"to front", [&] { notifier.photoToFront(Value(1)); }, true},
        {"rearranged, synchronising", [&] { notifier.rearranged(true); }, true},
        {"rearranged", [&] { notifier.rearranged(false); }, false},
        {"batch ended", [&] { notifier.batchEnded(); }, true},
        {"set updated", [&] { notifier.photoSetUpdated(false); }, false},
        {"alive", [&] { notifier.editorAlive(); }, false},
        {"editing ended", [&] { notifier.editingEnded(); }, true},
        {"status item", [&] { notifier.statusItemUpdated(); }, true},
        {"changer", [&] { notifier.changerUpdated(); }, true},
        {"spy", [&] { notifier.spyUpdated(); }, true},
        {"quality", [&] { notifier.qualityUpdated(); }, true},
    };
    for (const Row &row : rows) {
        // Touching first leaves a change pending, so the recorded flag is false only if the
        // notifier synchronised.
        touchPreferences();
        pendingAtPost_.clear();
        row.post();
        ASSERT_EQ(pendingAtPost_.size(), 1u) << row.what;
        // A synchronising post must find nothing pending, hence the negation.
        EXPECT_EQ(pendingAtPost_[0], !row.synchronises) << row.what;
    }
    // Indices 8 to 13 follow the row order: alive is the ninth row, through quality as the
    // fourteenth.
    const std::vector<std::string> names = sink_.names();
    EXPECT_EQ(names[8], N::kEditorAlive);
    EXPECT_EQ(names[9], N::kEditingEnded);
    EXPECT_EQ(names[10], N::kMenuItemPreferenceUpdated);
    EXPECT_EQ(names[11], N::kChangerUpdate);
    EXPECT_EQ(names[12], N::kSpyUpdate);
    EXPECT_EQ(names[13], N::kQualityUpdate);
}
