#pragma once
// The largest difference of any byte between two pictures of the same size and format; 256 when
// their sizes differ.
#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace testimages {

inline int maxDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y), *q = b.constScanLine(y);
        for (int i = 0; i < a.width() * 4; ++i)
            worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
    }
    return worst;
}

} // namespace testimages
