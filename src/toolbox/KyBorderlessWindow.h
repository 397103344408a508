#pragma once
// KyBorderlessWindow: a KyWindow that never has a border or title bar, whatever style it is asked
// for (the desktop application's screen windows, the export window, the splash window).
#include "toolbox/KyWindow.h"

namespace vistrel {

class KyBorderlessWindow : public KyWindow {
    Q_OBJECT
public:
    KyBorderlessWindow(KyRect contentRect, unsigned styleMask = BorderlessWindowMask,
                       BackingStore backing = BackingStore::Buffered, bool defer = false, QWidget *parent = nullptr);
};

} // namespace vistrel
