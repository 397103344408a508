/*
 * Forwards every argument to KyWindow except the style mask, which is always BorderlessWindowMask.
 */
#include "toolbox/KyBorderlessWindow.h"

namespace vistrel {

KyBorderlessWindow::KyBorderlessWindow(KyRect contentRect, unsigned, BackingStore backing, bool defer, QWidget *parent)
    : KyWindow(contentRect, BorderlessWindowMask, backing, defer, parent)
{
}

} // namespace vistrel
