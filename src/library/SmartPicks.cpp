/*
 * Draws random picture picks. A shuffle of 0 … n − 1 is made by taking random entries out of a
 * shrinking pool. Each shuffled position is then mapped into the sources, taken as one run of
 * photos, to build a pick dictionary.
 */
#include "library/SmartPicks.h"

#include "platform/foundation/Random.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

std::vector<int> SmartPicks::randomArrayWithItemCount(int n)
{
    std::vector<int> pool;
    std::vector<int> result;
    if (n <= 0)
        return result;
    pool.reserve(size_t(n));
    result.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        pool.push_back(i);
    // Each round scales a draw by the pool's current size m and removes the chosen entry, so every
    // value appears exactly once. With n = 3 and a draw of 0.5, x = 1.5 takes pool[1] = 1 and
    // leaves {0, 2}.
    for (int i = 0; i < n; ++i) {
        const int m = int(pool.size());
        // Single precision, as the order has always been drawn.
        float x = float(m) * float(double(Random::next()) / 2147483648.0);
        // The clamp keeps the index inside the pool should the scaled draw reach m.
        x = std::clamp(x, 0.0f, float(m - 1));
        const auto index = size_t(std::floor(x));
        result.push_back(pool[index]);
        pool.erase(pool.begin() + std::ptrdiff_t(index));
    }
    return result;
}

std::optional<ValueArray> SmartPicks::randomPhotosFromBooks(unsigned count, const PhotoBookList &books)
{
    long long total = 0;
    for (const auto &book : books) {
        if (book)
            total += book->photoCount();
    }
    if (total <= 0)
        return std::nullopt;
    const std::vector<int> order = randomArrayWithItemCount(int(total));
    ValueArray picks;
    picks.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // Positions wrap with i % total. k then walks the non-null sources, subtracting each photo
        // count. With sources of 3 and 5 photos, k = 4 skips the first (k becomes 1) and picks
        // photo 1 of the second.
        int k = order[size_t(i % unsigned(total))];
        for (const auto &book : books) {
            if (!book)
                continue;
            if (k >= book->photoCount()) {
                k -= book->photoCount();
                continue;
            }
            Value pick = Value::dictionary();
            if (const std::optional<std::string> image = book->imageAt(k))
                pick.set("source", *image);
            if (const std::optional<std::string> caption = book->captionAt(k))
                pick.set("caption", *caption);
            const Value details = book->details(k);
            if (details.isDictionary() && details.size() > 0)
                pick.set("details", details);
            picks.push_back(std::move(pick));
            break;
        }
    }
    return picks;
}

void SmartPicks::applyDetails(const Value &pick, Value &record)
{
    const Value &details = pick["details"];
    // Without a dictionary under "details" the record is left unchanged.
    if (!details.isDictionary())
        return;
    for (const auto &[from, to] : {std::pair{"_zoom", "zoom"}, std::pair{"_panX", "panX"}, std::pair{"_panY", "panY"}}) {
        if (details.contains(from))
            record.set(to, details[from]);
    }
}

} // namespace vistrel
