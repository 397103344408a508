#pragma once
// The decoded pictures of the photo elements. A photo's picture is decoded no larger than the photo
// draws it (a 1200 x 800 copy drawn 330 pixels wide is decoded at about 330 x 220, JPEG decoding
// scaling down as it goes), and a file decoded for one element is shared by every other element
// that draws the same file, as it still is, at the same size (a photo on the surface of each screen
// is decoded once).
//
// Pictures are read ahead of their first render on Qt's global thread pool, so that the photos
// put on a surface are decoded side by side. The read-ahead is bounded: at most kMaxReadAhead
// pictures and kMaxReadAheadBytes of pixels are being read or wait, read, for their render at any
// time; further requests wait in line, in the order they came, holding no pixels, and start as
// renders take the pictures before them. A render that finds its picture not started decodes it
// itself. A picture nobody holds any more is gone, also from the line. Once the program is asked
// to end (SessionEnd::requested, or decodingStopped at its own quit), nothing more is read ahead:
// the line is emptied and pictures queued on the pool are not read, so that the pool, which the
// toolkit's painting also waits for, is free for the quit; their takes decode them themselves.
//
// Pictures taken are kept for their other holders (the same photo on another surface) up to
// kMaxKeptBytes in all; beyond that a picture is handed to its taker only, and another holder's
// take reads the file again, so that many photos drawn once do not all stay decoded.
//
// Thread safety: every method may be called from any thread.
#include "platform/image/Image.h"

#include <QSize>
#include <QString>

#include <memory>

namespace vistrel {

class CorePhotoPictures {
public:
    // Two surfaces composing side by side each take a batch of their layer's pictures
    // (KyCoreSurface::kLayerBatch) while their previous batch is being drawn: the read-ahead
    // covers both surfaces' next batches, so the decoding goes on while the tiles are rendered.
    static constexpr int kMaxReadAhead = 128;
    static constexpr qint64 kMaxReadAheadBytes = 64ll * 1024 * 1024;
    static constexpr qint64 kMaxKeptBytes = 128ll * 1024 * 1024;

    // What a photo needs of a file: its picture covering `box` pixels once turned by `turn`
    // degrees (the photo's picture box, grown by its zoom). An empty box: the natural size.
    struct Need {
        QString file;
        QSize box;
        float turn = 0;
    };

    // One picture: decoded once, by a worker ahead of need or by the first take().
    class Picture {
    public:
        ~Picture();
        Picture(const Picture &) = delete;
        Picture &operator=(const Picture &) = delete;

        const QString &file() const;
        // The picture, decoded now when no worker has begun it, waited for when one has; none
        // when the file cannot be read or changed since the picture was asked for (the caller
        // then reads it itself, which reports the failure). The picture stays with this object.
        Image take();
        // The file's natural size, oriented and turned; invalid before the decode or on failure.
        QSize naturalSize() const;

        struct State; // opaque

    private:
        friend class CorePhotoPictures;
        explicit Picture(std::shared_ptr<State> state);
        std::shared_ptr<State> s_; // shared with the line and a worker, which outlive no lock
    };

    static CorePhotoPictures &shared();

    // The picture of `need`: the one decoded, or being decoded, for the same need of the file as
    // it is now, while anyone holds it; else a new one, read ahead when `readAhead` (in line when
    // the read-ahead is full), otherwise decoded by its first take(). Null for an empty file name.
    std::shared_ptr<Picture> picture(const Need &need, bool readAhead);

    // Read-ahead and kept limits, for tests; non-positive values restore the defaults.
    void setLimits(int maxReadAhead, qint64 maxBytes, qint64 maxKeptBytes = 0);
    struct Counts {
        int decodes = 0;       // pictures decoded since the start (ahead or taken)
        int readingAhead = 0;  // read ahead and not yet taken: being read or read
        qint64 bytesAhead = 0; // their pixels (estimated while being read)
        int waiting = 0;       // in line
        qint64 keptBytes = 0;  // pixels of taken pictures kept for their other holders
    };
    Counts counts() const;

private:
    CorePhotoPictures();
    struct Shared;
    friend struct Shared;
    std::shared_ptr<Shared> d;
};

} // namespace vistrel
