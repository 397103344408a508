// The notice about a damaged preferences file: shown once, above the windows of the program that
// starts in the meantime (the desktop application hands over to the editor or the setup assistant
// right after reading its preferences).
#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/DamagedPreferencesNotice.h"

#include "TempHome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

using namespace vistrel;

namespace {

std::vector<QMessageBox *> shownBoxes()
{
    std::vector<QMessageBox *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            out.push_back(box);
    }
    return out;
}

} // namespace

TEST(DamagedPreferencesNoticeGui, ShownOnceAboveOtherWindows)
{
    TempHome home;
    DamagedPreferencesNotice::install();
    const std::string path = Paths::preferencesFile("org.test.notice");
    ASSERT_TRUE(FileUtils::writeFileAtomically(path, "garbage"));

    UserDefaults defaults("org.test.notice");
    EXPECT_FALSE(defaults.boolForKey("anything"));
    UserDefaults again("org.test.notice");
    EXPECT_FALSE(again.boolForKey("anything"));
    QApplication::processEvents();

    const std::vector<QMessageBox *> boxes = shownBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0]->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(boxes[0]->informativeText().contains(QString::fromStdString(path + ".damaged")));
    boxes[0]->close();
    QApplication::processEvents();
    UserDefaults::setDamagedFileNotice(nullptr);
}
