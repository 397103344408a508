/*
 * Adapts the Picture32 Lanczos filter to QImage: the source is viewed in place without copying,
 * filtered, and the result is wrapped as a QImage of the source's format.
 */
#include "platform/image/LanczosScale.h"

#include "platform/image/LargeImage.h"

namespace vistrel {

QImage lanczosScaled(const QImage &source, QSize size, int threads, QSizeF content)
{
    if (source.isNull() || size.isEmpty())
        return {};
    const QImage::Format format = source.format();
    const bool filtered = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                          format == QImage::Format_ARGB32_Premultiplied;
    const QImage src = filtered ? source : source.convertToFormat(QImage::Format_RGB32);
    if (src.isNull())
        return {};
    const Picture32 scaled = lanczosScaled(pictureOf(src), size.width(), size.height(), threads, content.width(),
                                           content.height(), src.format() == QImage::Format_ARGB32_Premultiplied);
    // The filter hands back the source's own pixels when no resampling is needed, so the source is
    // returned instead of being wrapped again.
    if (scaled.data == src.constBits())
        return src; // already the size asked for
    return toQImage(scaled, src.format());
}

} // namespace vistrel
