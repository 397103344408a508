// Message boxes are wide enough for their window title in a title bar's bold font, with room for
// the title bar's buttons, and never wider than their screen.
#include "platform/ui/AlertBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>

using namespace vistrel;

TEST(AlertBoxGui, TheTitleFitsWithinTheScreen)
{
    const QString longTitle = QStringLiteral("The photo set backup \"Holidays in the mountains 2026\" could not be opened.");
    struct Row {
        const char *name;
        QString title;
        QString text;
    } rows[] = {
        {"the title repeated as the text", longTitle, longTitle},
        {"a long title over a short text", longTitle, QStringLiteral("No.")},
        {"a title longer than the screen", longTitle.repeated(12), QStringLiteral("No.")},
    };
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QMessageBox box(QMessageBox::Warning, row.title, row.text, QMessageBox::Ok);
        box.setInformativeText(QStringLiteral("Details."));
        AlertBox::fitTitle(box);
        box.show();
        QApplication::processEvents();

        QFont bold = box.font();
        bold.setBold(true);
        const int titleWidth = QFontMetrics(bold).horizontalAdvance(row.title);
        EXPECT_GE(box.width(), std::min(titleWidth + 100, screenWidth - 100));
        EXPECT_LE(box.width(), screenWidth);
        box.close();
    }
}
