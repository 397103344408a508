#pragma once
// The random pick of photos from photo sources that fills smart photo sets: the desktop
// application's refill and the editor's sheets draw their pictures with it.
//
// A photo pick is a dictionary {"source": full path of the picture, "caption": text, "details":
// pan and zoom ("_zoom", "_panX", "_panY"), only when the source has them}; a pick prepared ahead
// also holds "cachedSource", the target base of its imported copies.
//
// Thread safety: any thread; the draws come from the process's one generator (Random).
#include "library/sources/PhotoBook.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <vector>

namespace vistrel {

class SmartPicks {
public:
    SmartPicks() = delete;

    // A random order of 0 ... n - 1 (empty for n <= 0).
    static std::vector<int> randomArrayWithItemCount(int n);
    // `count` picks from the sources taken together, in a random order that repeats from its start
    // when count exceeds the photos there are; none when the sources hold no photo.
    static std::optional<ValueArray> randomPhotosFromBooks(unsigned count, const PhotoBookList &books);

    // Copies a pick's pan and zoom ("_zoom", "_panX", "_panY" of its "details", each only when
    // present) into a photo record as "zoom", "panX", "panY".
    static void applyDetails(const Value &pick, Value &record);
};

} // namespace vistrel
