/*
 * Derives a photo's geometry from its record and the surface size. The chain runs diagonal, then
 * base, then frame, then picture, and finally outer box, caption strip, shadow and font size.
 */
#include "photo/PhotoGeometry.h"

#include "photo/PhotoRecord.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

KyRect PhotoGeometry::frameRect() const
{
    return KyRect(-F / 2, -(F / 2 + stripUsed), outerW, outerH);
}

float PhotoGeometry::aspectForRatio(float ratio, float sourceAspect)
{
    // Codes are matched by exact float equality; any other value gives a square.
    if (ratio == PhotoRecord::kRatioLandscape)
        return 1.5f;
    if (ratio == PhotoRecord::kRatioPortrait)
        return 0.6666667f;
    if (ratio == PhotoRecord::kRatioSource)
        return std::isfinite(sourceAspect) && sourceAspect > 0 ? sourceAspect : 1.0f;
    return 1.0f;
}

PhotoGeometry PhotoGeometry::forRecord(const Value &record, KySize surfaceSize, float sourceAspect)
{
    PhotoGeometry g;
    g.W = surfaceSize.width;
    g.H = surfaceSize.height;
    g.D = std::sqrt(g.W * g.W + g.H * g.H);
    g.aspect = aspectForRatio(record[PhotoRecord::kRatio].floatValue(), sourceAspect);
    g.cx = record[PhotoRecord::kX].floatValue() * g.W;
    g.cy = record[PhotoRecord::kY].floatValue() * g.H;
    g.rotation = record[PhotoRecord::kRotation].floatValue();
    // Example: size 0.3 on a 1600 x 1200 surface gives D = 2000. With aspect 1.5, base = 600 /
    // 1.2247, about 489.9.
    g.base = record[PhotoRecord::kSize].floatValue() * g.D / std::sqrt(g.aspect);
    g.F = record[PhotoRecord::kFrameSize].floatValue() * g.base;
    g.h = g.base - g.F;
    g.w = g.h * g.aspect;
    g.outerW = g.w + g.F;
    const bool onImage = record[PhotoRecord::kCaptionOnImage].boolValue();
    // A caption shows only with a frame, or when it is placed on the picture.
    g.captionVisible = record[PhotoRecord::kShowCaption].boolValue() && (g.F > 0 || onImage);
    g.strip = g.base * kCaptionExtentFactor;
    g.stripUsed = g.captionVisible && !onImage ? g.strip : 0.0f;
    g.outerH = g.h + g.F + g.stripUsed;
    g.shadowRadius = double(g.base) * 0.08 * double(record[PhotoRecord::kShadowThickness].floatValue());
    // Capped only so that the conversion to int stays defined for absurd sizes.
    const float fs = (g.base - g.F) / 2.5f;
    // Example: base 490 with F 40 gives 450 / 2.5 = 180. Zero, negative or non-finite results
    // become 2.
    g.captionFontSize = std::isfinite(fs) && fs > 2 ? int(std::min(fs, 1.0e6f)) : 2;
    return g;
}

} // namespace vistrel
