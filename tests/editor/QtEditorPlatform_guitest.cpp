// The editor's platform on Qt: whether the clipboard holds a photo follows each change of the
// clipboard, and is asked of the clipboard only after a change, never again while nothing happens.
#include "editor/QtEditorPlatform.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace vistrel;

TEST(QtEditorPlatform, ClipboardPhotoFollowsTheClipboardWithoutAskingAgainWhileIdle)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    clipboard->clear();
    QtEditorPlatform platform(Bundle("/nonexistent"), {});

    struct Step {
        const char *what;
        std::function<void()> change;
        bool photo;
    };
    const std::vector<Step> steps = {
        {"empty clipboard", [] {}, false},
        {"another program's text", [clipboard] { clipboard->setText("words"); }, false},
        {"another program's photo",
         [clipboard] {
             auto *mime = new QMimeData;
             mime->setData(QtEditorPlatform::kClipboardPhotoType, "photo");
             clipboard->setMimeData(mime);
         },
         true},
        {"cleared", [clipboard] { clipboard->clear(); }, false},
        {"this editor's copy", [&platform] { platform.setClipboardPhoto("photo"); }, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const int before = platform.clipboardQueries();
        step.change();
        // The command state is refreshed many times a second while the menus and toolbar are
        // checked: one look at the clipboard serves them all.
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(platform.clipboardHasPhoto(), step.photo);
        EXPECT_EQ(platform.clipboardQueries(), before + 1);
        EXPECT_EQ(platform.clipboardPhoto().isEmpty(), !step.photo);
    }
}
