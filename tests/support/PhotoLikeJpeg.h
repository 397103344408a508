#pragma once
// A photo-like picture for tests and benchmarks of imports: smooth gradients with grain, written
// as a JPEG at quality 90, 4:2:0 (about 7 MB at 6000 x 4000, like a camera's file), by the JPEG
// library without the toolkit. Header only.
#include "RgbJpeg.h"
#include "TestPath.h"

#include <algorithm>
#include <random>

namespace testimages {

inline bool writePhotoLikeJpeg(const testpath::Path &path, int width, int height)
{
    std::mt19937 random(1);
    std::uniform_int_distribution<int> grain(-12, 12);
    rgbjpeg::Layout layout;
    layout.quality = 90;
    return rgbjpeg::write(path, width, height, layout, [&](JSAMPLE *row, int y) {
        for (int x = 0; x < width; ++x) {
            const int n = grain(random);
            row[3 * x] = JSAMPLE(std::clamp(x * 255 / width + n, 0, 255));
            row[3 * x + 1] = JSAMPLE(std::clamp(y * 255 / height + n, 0, 255));
            row[3 * x + 2] = JSAMPLE(std::clamp(((x ^ y) & 255) / 2 + 64 + n, 0, 255));
        }
    });
}

} // namespace testimages
