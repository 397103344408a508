/*
 * Builds a top-level window from a style bit mask and a y-up screen rectangle, and routes fades to
 * a KyWindowFader. The fader drives the window back through the fade-target hooks (setFadeAlpha,
 * showForFade, hideForFade). The fader is created with the window and destroyed in the destructor
 * body, before the window's own teardown.
 */
#include "toolbox/KyWindow.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace vistrel {

namespace {

Qt::WindowFlags flagsFor(unsigned mask)
{
    // Only a mask equal to BorderlessWindowMask gets a frameless window; any other value builds
    // its frame from the individual bits.
    if (mask == KyWindow::BorderlessWindowMask)
        return Qt::Window | Qt::FramelessWindowHint;
    // CustomizeWindowHint makes the frame show only the hints added below.
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint;
    if (mask & KyWindow::TitledWindowMask)
        f |= Qt::WindowTitleHint;
    if (mask & KyWindow::ClosableWindowMask)
        f |= Qt::WindowCloseButtonHint;
    if (mask & KyWindow::MiniaturizableWindowMask)
        f |= Qt::WindowMinimizeButtonHint;
    if (mask & KyWindow::ResizableWindowMask)
        f |= Qt::WindowMaximizeButtonHint;
    return f;
}

} // namespace

QRect KyWindow::qtRectFromScreenRect(const KyRect &r)
{
    QRect primary;
    if (QScreen *screen = QGuiApplication::primaryScreen())
        primary = screen->geometry();
    const int x = int(std::lround(r.x()));
    const int w = int(std::lround(r.width()));
    const int h = int(std::lround(r.height()));
    // Flips the bottom-left, y-up rectangle against the primary screen: a 1080-high screen at y 0
    // and a rect at y 100 with height 200 give Qt y 780. With no primary screen, its y and height
    // are taken as 0.
    const int y = primary.y() + primary.height() - (int(std::lround(r.y())) + h);
    return QRect(x, y, w, h);
}

// The backing store and the bool are ignored.
KyWindow::KyWindow(KyRect contentRect, unsigned styleMask, BackingStore, bool, QWidget *parent)
    : QMainWindow(parent, flagsFor(styleMask)), styleMask_(styleMask),
      fader_(std::make_unique<KyWindowFader>(static_cast<KyFadeTarget &>(*this)))
{
    setGeometry(qtRectFromScreenRect(contentRect));
}

KyWindow::~KyWindow()
{
    fader_.reset(); // queues the completions of unfinished fades while the window still exists
}

void KyWindow::fadeInDelegateSelector(float duration, Completion completion)
{
    fader_->fadeIn(duration, std::move(completion));
}

void KyWindow::fadeOutDelegateSelector(float duration, Completion completion)
{
    fader_->fadeOut(duration, std::move(completion));
}

void KyWindow::splashDelegateSelector(float hold, Completion completion)
{
    fader_->splash(hold, std::move(completion));
}

bool KyWindow::isFading() const
{
    return fader_->isFading();
}

void KyWindow::setTransparant(bool transparent)
{
    transparent_ = transparent;
    setAttribute(Qt::WA_TranslucentBackground, transparent);
    setAttribute(Qt::WA_NoSystemBackground, transparent);
    setWindowFlag(Qt::NoDropShadowWindowHint, transparent);
    QPalette p = palette();
    p.setColor(QPalette::Window, transparent ? QColor(Qt::transparent) : QGuiApplication::palette().color(QPalette::Window));
    setPalette(p);
    setAutoFillBackground(!transparent);
    update();
}

void KyWindow::preRender()
{
    // Shows and hides the window at opacity 0 and leaves the opacity at 0, so a later show stays
    // invisible until setFadeAlpha raises it.
    setWindowOpacity(0.0);
    show();
    hide();
}

void KyWindow::setFadeAlpha(double alpha)
{
    setWindowOpacity(alpha);
}

void KyWindow::showForFade()
{
    show();
    raise();
}

void KyWindow::hideForFade()
{
    hide();
}

} // namespace vistrel
