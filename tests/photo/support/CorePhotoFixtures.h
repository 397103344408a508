#pragma once
// Helpers shared by the photo element's tests: a photo with its caches opened up, a delegate that
// records its messages, picture files written on the fly and pixel reading in the y-up space.
#include "photo/CorePhoto.h"
#include "photo/CorePhotoDelegate.h"
#include "photo/CorePhotoSelectionFilter.h"
#include "photo/PhotoRecord.h"
#include "platform/image/Context.h"
#include "toolbox/KyCoreSurface.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace vistrel::test {

// A photo element with its caches and gesture visible.
class TestPhoto : public CorePhoto {
public:
    using CorePhoto::CorePhoto;
    using CorePhoto::cachedRendering;
    using CorePhoto::cachedTextRendering;
    using CorePhoto::drawnPicture;
    using CorePhoto::gesture;
    using CorePhoto::selectionFilter;

    // The deepest cache a change dropped, as the lowest redraw level that drops it: 8 (picture),
    // 4 (caption text), 3 (composed photo), 2 (overlay builder) or 1 (none). Valid after prime().
    int droppedLevel() const
    {
        if (image().isNull())
            return 8;
        if (cachedTextRendering().isNull())
            return 4;
        if (cachedRendering().isNull())
            return 3;
        if (!selectionFilter())
            return 2;
        return 1;
    }
    // Renders once with every cache filled (drop hovering builds the overlay while caching is on).
    void prime()
    {
        dropHoveringIn();
        render();
    }
};

// Records every message, and whether the record still held "SpyDate" when it was updated.
class RecordingPhotoDelegate : public CorePhotoDelegate {
public:
    void corePhotoUpdated(CorePhoto &photo) override
    {
        log.push_back(photo.properties().contains("SpyDate") ? "updated(spy)" : "updated");
    }
    void corePhotoRequestSettingsRead(CorePhoto &) override { log.push_back("read"); }
    bool respondsToCorePhotoUpdated() const override { return answersUpdated; }

    std::string take()
    {
        std::string out;
        for (const std::string &s : log)
            out += (out.empty() ? "" : " ") + s;
        log.clear();
        return out;
    }
    std::vector<std::string> log;
    bool answersUpdated = true;
};

inline void drainMain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A picture file: the left half in `left`, the right half in `right` (both `left` by default).
inline void writePicture(const QString &path, int w, int h, QColor left, QColor right = QColor())
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(left);
    if (right.isValid()) {
        QPainter p(&img);
        p.fillRect(w / 2, 0, w - w / 2, h, right);
    }
    img.save(path, path.endsWith(".png") ? "PNG" : "JPEG", 100);
}

// An image rendered over `rect` (render space), read at y-up points.
class Pixels {
public:
    Pixels(const Image &image, Rect rect) : rect_(rect)
    {
        pixels_ = Context::shared().createQImage(image, rect, QImage::Format_RGBA8888_Premultiplied);
    }
    // Premultiplied components 0..255 at the pixel whose lower-left corner is (x, y).
    QColor at(int x, int y) const
    {
        const int col = x - int(rect_.x);
        const int row = pixels_.height() - 1 - (y - int(rect_.y));
        const QRgb p = reinterpret_cast<const QRgb *>(pixels_.constScanLine(row))[col];
        // RGBA8888 in memory is R, G, B, A bytes.
        const uchar *b = reinterpret_cast<const uchar *>(&p);
        return QColor(b[0], b[1], b[2], b[3]);
    }
    const QImage &image() const { return pixels_; }

private:
    Rect rect_;
    QImage pixels_;
};

// Components within `tol` of each other (premultiplied, 0..255).
inline bool near(const QColor &a, const QColor &b, int tol = 6)
{
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol && std::abs(a.alpha() - b.alpha()) <= tol;
}

inline std::string describe(const QColor &c)
{
    return "(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," + std::to_string(c.blue()) + "," +
           std::to_string(c.alpha()) + ")";
}

} // namespace vistrel::test
