/*
 * Derives the proposed settings from the machine level, the screen count and the video memory,
 * with no other inputs or state.
 */
#include "setup/PerformanceSettings.h"

namespace vistrel {

PerformanceSettings PerformanceSettings::recommended(int settingsLevel, int screenCount, int videoMemory)
{
    const bool multi = screenCount > 1;
    // Two screens with 64 MB are crowded, so effects are off; a single screen is never crowded,
    // whatever its memory.
    const bool crowded = multi && videoMemory <= 64;
    PerformanceSettings s;
    s.liveUpdate = settingsLevel >= 3 && !multi;
    // Any level below 3, including 0 or out-of-range values, gets quality 2.
    s.liveUpdateQuality = settingsLevel == 4 ? 0 : settingsLevel == 3 ? 1 : 2;
    s.editorSizeRow = settingsLevel >= 3 ? kLargerEditorRow : kSmallerEditorRow;
    s.editorEffects = settingsLevel >= 2 && !crowded;
    return s;
}

} // namespace vistrel
