#pragma once
// The pictures that only one of the toolkit's readers reads (WebP, BMP and the rarer formats, a
// CMYK JPEG, a PNG or TIFF turned by its orientation), held to the decode policy (DecodeLimits.h)
// with what the reader itself holds counted: these readers decode a picture whole, and some keep
// more beside it (libwebp keeps a lossless picture whole a second time, an animated WebP is drawn
// onto a canvas of its own, and the WebP reader holds the whole file, within the policy's strip
// bytes as any compressed data held at once). The picture is then made
// no larger than it is used without a second full copy: one of 32-bit pixels is reduced by the
// Lanczos filter where it lies, one of other pixels (8-bit palette, 1-bit, 16-bit samples) a band
// of rows at a time, converted band by band; the orientation is applied after the reduction.
//
// A decode stops once decodes are asked to stop (decodingStopped: the program ends): the toolkit's
// reader reads its file through a device that fails every read from then on, so a reader that
// reads a row at a time (BMP) ends at its next row, and one that takes the whole file first (WebP,
// whose decode itself cannot be stopped) ends when that decode returns; the reduction stops
// between bands of rows. A stopped read gives a failure of kind Stopped.
//
// Thread safety: one thread at a time.
#include "platform/imagecore/DecodeLimits.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

class QImageReader;

namespace vistrel {

class WholeImageReader {
public:
    // The picture `device` holds (open for reading; not owned, kept open while this reader is
    // used); its content tells the format.
    explicit WholeImageReader(QIODevice *device);
    // The picture of the file at `path`.
    explicit WholeImageReader(const QString &path);
    ~WholeImageReader();
    WholeImageReader(const WholeImageReader &) = delete;
    WholeImageReader &operator=(const WholeImageReader &) = delete;

    // Whether one of the toolkit's readers knows the content; errorString() says why not.
    bool canRead() const;
    QString errorString() const;
    QByteArray format() const;
    // The size as stored and as shown (after the orientation); invalid when the header does not
    // tell it.
    QSize storedSize() const { return m_stored; }
    QSize orientedSize() const;
    QImageIOHandler::Transformations transformation() const { return m_transformation; }
    // Empty when the picture may be decoded under the decode policy, else the reason: to be made
    // smaller than it is (`ownSize` false), or at its own size, which counts the 32-bit copy of a
    // picture the reader gives in other pixels and the turned copy of one with an orientation.
    // A reader that scales as it reads (JPEG, SVG) is held to the size part only.
    std::string policyRefusal(bool ownSize) const;
    // The picture, oriented, at `size` (oriented; invalid or empty: its own size), as RGB32, or as
    // ARGB32_Premultiplied when it has alpha. A reader that scales as it reads is asked for twice
    // the size when the picture is much larger (its reduction averages areas) and the Lanczos filter
    // takes the rest. Null on failure, with the reason in `failure` (when given). Reads once; the
    // toolkit's reader is let go before the picture is reduced, so it holds no share of it.
    QImage read(QSize size, int threads = 1, DecodeFailure *failure = nullptr);
    // Why the colour profile the toolkit's reader found is ignored, once read (ColourProfile.h:
    // the picture is turned from one it can use into sRGB after the reduction).
    const std::string &colourIgnored() const { return m_colourIgnored; }

private:
    void readHeader();

    QFile m_file;
    // What the toolkit's reader reads through: the file or the device given, each read stopped
    // once decodes are to stop (decodingStopped).
    std::unique_ptr<QIODevice> m_device;
    std::unique_ptr<QImageReader> m_reader;
    QSize m_stored;
    QImageIOHandler::Transformations m_transformation = QImageIOHandler::TransformationNone;
    bool m_canRead = false;
    bool m_scales = false; // the reader scales as it reads
    std::string m_colourIgnored;
};

} // namespace vistrel
