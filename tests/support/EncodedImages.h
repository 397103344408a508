#pragma once
// Image files made by tests: the bytes of a plain-coloured picture in a given format. Header only.
#include "platform/foundation/Value.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace testimages {

inline vistrel::ByteArray plainImageBytes(const QColor &colour, int width, int height, const char *format = "JPEG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return vistrel::ByteArray(bytes.begin(), bytes.end());
}

} // namespace testimages
