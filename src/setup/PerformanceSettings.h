#pragma once
// The four performance settings the setup assistant proposes, and the proposal for a machine.
//
// Recommendation for machine level L, with multi = more than one screen and crowded = multi with
// at most 64 MB of video memory:
//   live updates      on iff L >= 3 and not multi
//   live quality      0 (best) at L 4, 1 at L 3, else 2
//   editor window     the larger (row 0) at L 3 and 4, else the smaller (row 1)
//   editor effects    on iff L >= 2 and not crowded
#include <cstdint>

namespace vistrel {

struct PerformanceSettings {
    // Rows of the editor-size choice and the values stored for them ("editorWindowSize").
    static constexpr int kLargerEditorRow = 0;
    static constexpr int kSmallerEditorRow = 1;
    static constexpr std::int64_t kLargerEditorValue = 2;
    static constexpr std::int64_t kSmallerEditorValue = 3;

    bool liveUpdate = false;
    int liveUpdateQuality = 2; // 0, 1 or 2
    int editorSizeRow = kSmallerEditorRow;
    bool editorEffects = false;

    static PerformanceSettings recommended(int settingsLevel, int screenCount, int videoMemory);

    bool operator==(const PerformanceSettings &) const = default;
};

} // namespace vistrel
