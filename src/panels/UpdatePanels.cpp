#include "panels/UpdatePanels.h"

#include "ui_Update.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace vistrel {

struct UpdatePanels::Private {
    QWidget layout; // the container the panels come in; empty once they are taken out
    Ui::UpdateLayout ui;
    std::function<void()> download;
};

namespace {

// Messages wrap at about this many average characters rather than at the narrowest width.
constexpr int kMessageColumns = 55;

// Takes a panel out of the layout's container: a window of its own that closing never ends the
// program with, with a window's margins (inside the container it had none) and never smaller than
// its texts need.
void makeWindow(QWidget *panel, Qt::WindowFlags extra = {})
{
    panel->setParent(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | extra);
    panel->setAttribute(Qt::WA_QuitOnClose, false);
    for (QLabel *label : panel->findChildren<QLabel *>()) {
        if (label->wordWrap())
            label->setMinimumWidth(label->fontMetrics().averageCharWidth() * kMessageColumns);
    }
    if (QLayout *layout = panel->layout()) {
        QStyle *style = panel->style();
        layout->setContentsMargins(style->pixelMetric(QStyle::PM_LayoutLeftMargin),
                                   style->pixelMetric(QStyle::PM_LayoutTopMargin),
                                   style->pixelMetric(QStyle::PM_LayoutRightMargin),
                                   style->pixelMetric(QStyle::PM_LayoutBottomMargin));
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
    panel->adjustSize();
}

void bringToFront(QWidget *panel)
{
    panel->show();
    panel->raise();
}

} // namespace

UpdatePanels::UpdatePanels(std::function<void()> download, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->download = std::move(download);
    d->ui.setupUi(&d->layout);
    // The update panel floats above ordinary and floating windows.
    makeWindow(d->ui.updatePanel, Qt::WindowStaysOnTopHint);
    makeWindow(d->ui.noUpdatePanel);
    makeWindow(d->ui.cantUpdatePanel);

    connect(d->ui.downloadButton, &QPushButton::clicked, this, [this] {
        if (d->download)
            d->download();
    });
    connect(d->ui.laterButton, &QPushButton::clicked, d->ui.updatePanel, &QWidget::hide);
    connect(d->ui.noUpdateOkButton, &QPushButton::clicked, d->ui.noUpdatePanel, &QWidget::hide);
    connect(d->ui.cantUpdateOkButton, &QPushButton::clicked, d->ui.cantUpdatePanel, &QWidget::hide);
}

UpdatePanels::~UpdatePanels()
{
    delete d->ui.updatePanel;
    delete d->ui.noUpdatePanel;
    delete d->ui.cantUpdatePanel;
}

void UpdatePanels::centerPanels()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPoint centre = screen->availableGeometry().center();
    for (QWidget *panel : {d->ui.cantUpdatePanel, d->ui.updatePanel, d->ui.noUpdatePanel})
        panel->move(centre - QPoint(panel->width() / 2, panel->height() / 2));
}

void UpdatePanels::showUpdatePanel()
{
    bringToFront(d->ui.updatePanel);
    d->ui.updatePanel->activateWindow();
}

void UpdatePanels::hideUpdatePanel()
{
    d->ui.updatePanel->hide();
}

void UpdatePanels::showNoUpdatePanel()
{
    bringToFront(d->ui.noUpdatePanel);
}

void UpdatePanels::showCantUpdatePanel()
{
    bringToFront(d->ui.cantUpdatePanel);
}

QWidget *UpdatePanels::updatePanel() const { return d->ui.updatePanel; }
QWidget *UpdatePanels::noUpdatePanel() const { return d->ui.noUpdatePanel; }
QWidget *UpdatePanels::cantUpdatePanel() const { return d->ui.cantUpdatePanel; }

} // namespace vistrel
