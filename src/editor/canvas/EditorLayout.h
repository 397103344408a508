#pragma once
// EditorLayout: where the editor window's content (the canvas) goes for an arrangement of screens.
// The canvas is a miniature of the whole desktop R (the rectangle around all screens): a third of
// R's width and height when "editorWindowSize" is 3, else half; shrunk with R's aspect ratio kept
// until at least 96 points of the visible frame V (the window's screen without panels) stay free in
// width and in height; centred in V.
//
//   R = 1920 x 1200, V = 1920 x 1177:   size 3 -> 640 x 400,   other -> 960 x 600
//
// Pure; safe from any thread. Rectangles in the suite's global y-up screen space.
#include "platform/foundation/Geometry.h"

#include <vector>

namespace vistrel {

struct KyScreen;

class EditorLayout {
public:
    EditorLayout() = delete;

    static constexpr float kMinimalSpace = 96.0f;
    static constexpr int kThirdSize = 3;

    static KyRect contentFrame(const KyRect &desktop, const KyRect &visibleFrame, long long editorWindowSize);

    // The visible frame of the screen that holds `windowFrame`'s origin, else of the first (main)
    // screen; the zero rectangle without screens.
    static KyRect visibleFrameForWindow(const KyRect &windowFrame, const std::vector<KyScreen> &screens);
};

} // namespace vistrel
