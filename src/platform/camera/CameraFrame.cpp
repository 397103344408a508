#include "platform/camera/CameraFrame.h"

#include <bit>
#include <stdexcept>

namespace vistrel {

// Format_ARGB32_Premultiplied stores each pixel as a native 32-bit 0xAARRGGBB word, which is the
// byte order B, G, R, A only on little-endian machines.
static_assert(std::endian::native == std::endian::little, "camera frames are read as little-endian ARGB words");

CameraFrame::CameraFrame(int width, int height, int bytesPerRow, QByteArray bytes,
                         std::optional<std::chrono::nanoseconds> timestamp)
    : m_width(width), m_height(height), m_bytesPerRow(bytesPerRow), m_bytes(std::move(bytes)),
      m_timestamp(timestamp)
{
    if (width <= 0 || height <= 0 || bytesPerRow < 0 || qint64(bytesPerRow) < qint64(width) * 4 ||
        bytesPerRow % 4 != 0 || qint64(m_bytes.size()) < qint64(bytesPerRow) * height)
        throw std::invalid_argument("CameraFrame: pixel bytes do not match the frame's size");
}

QImage CameraFrame::image() const
{
    if (isNull())
        return QImage();
    // The image keeps its own reference to the shared bytes until it is destroyed.
    auto *keep = new QByteArray(m_bytes);
    return QImage(reinterpret_cast<const uchar *>(keep->constData()), m_width, m_height, m_bytesPerRow,
                  QImage::Format_ARGB32_Premultiplied, [](void *p) { delete static_cast<QByteArray *>(p); },
                  keep);
}

} // namespace vistrel
