#pragma once
// One camera frame: 32-bit BGRA pixels (bytes blue, green, red, alpha; alpha premultiplied, which for
// a camera is always opaque), rows top to bottom. The frame owns its pixels: they stay valid after
// the capture pipeline has recycled its buffer. Copies share the pixels (copying a frame is cheap),
// which makes handing a frame to another thread a plain copy.
//
// Thread safety: a frame is immutable; any thread may read it.
#include <QByteArray>
#include <QImage>

#include <chrono>
#include <optional>

namespace vistrel {

class CameraFrame {
public:
    // A null frame (no pixels).
    CameraFrame() = default;
    // Takes `bytes` holding `height` rows of `bytesPerRow` bytes, each starting with `width` BGRA
    // pixels. Throws std::invalid_argument when the sizes do not fit together.
    CameraFrame(int width, int height, int bytesPerRow, QByteArray bytes,
                std::optional<std::chrono::nanoseconds> timestamp = std::nullopt);

    bool isNull() const { return m_width == 0; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bytesPerRow() const { return m_bytesPerRow; }
    const QByteArray &bytes() const { return m_bytes; }
    // The frame's presentation time in the capture's running time, when the source gave one.
    std::optional<std::chrono::nanoseconds> timestamp() const { return m_timestamp; }

    // The pixels as a QImage in Format_ARGB32_Premultiplied (BGRA in memory on little-endian
    // machines), sharing the frame's bytes without copying; writing to the image detaches it.
    // A null image for a null frame.
    QImage image() const;

private:
    int m_width = 0;
    int m_height = 0;
    int m_bytesPerRow = 0;
    QByteArray m_bytes;
    std::optional<std::chrono::nanoseconds> m_timestamp;
};

} // namespace vistrel
