// Message boxes are wide enough for their window title in a title bar's bold font, with room for
// the title bar's buttons, and never wider than their screen; whatever is set before the box shows
// and however often it shows.
#include "platform/ui/AlertBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QScreen>

#include <functional>

using namespace vistrel;

TEST(AlertBoxGui, TheTitleFitsWithinTheScreen)
{
    const QString longTitle = QStringLiteral("The photo set backup \"Holidays in the mountains 2026\" could not be opened.");
    struct Row {
        const char *name;
        QString title;
        QString text;
        // Set up after the box is made (texts that rebuild its layout, buttons).
        std::function<void(AlertBox &)> more;
    } rows[] = {
        {"the title repeated as the text", longTitle, longTitle, {}},
        {"a long title over a short text", longTitle, QStringLiteral("No."), {}},
        {"a title longer than the screen", longTitle.repeated(12), QStringLiteral("No."), {}},
        {"the informative text and buttons set last", longTitle, QStringLiteral("No."),
         [](AlertBox &box) {
             box.setInformativeText(QStringLiteral("Details, set again."));
             box.addButton(QStringLiteral("Remove"), QMessageBox::AcceptRole);
             box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
         }},
    };
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        AlertBox box(QMessageBox::Warning, row.title, row.text, QMessageBox::Ok);
        box.setInformativeText(QStringLiteral("Details."));
        if (row.more)
            row.more(box);
        QFont bold = box.font();
        bold.setBold(true);
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(row.title);
        int firstWidth = 0;
        for (int showing = 0; showing < 2; ++showing) {
            box.show();
            QApplication::processEvents();
            EXPECT_GE(box.width(), std::min(titleWidth + 100, screenWidth - 100));
            EXPECT_LE(box.width(), screenWidth);
            if (showing == 0)
                firstWidth = box.width();
            EXPECT_EQ(box.width(), firstWidth) << "no wider when shown again";
            box.close();
        }
    }
}
