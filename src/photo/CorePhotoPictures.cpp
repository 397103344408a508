#include "photo/CorePhotoPictures.h"

#include "platform/image/ImageIO.h"
#include "platform/imagecore/DecodeLimits.h"
#include "platform/ui/SessionEnd.h"

#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <sys/stat.h>

namespace vistrel {

namespace {

// The program is ending: asked by a signal or the session, or its quit has stopped the decodes.
bool ending() { return SessionEnd::requested() || decodingStopped(); }

// What identifies a file's content between two looks at it: a file written again or replaced
// changes its times or its inode.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    static std::optional<FileStamp> of(const QString &file)
    {
        struct stat st {};
        if (::stat(QFile::encodeName(file).constData(), &st) != 0)
            return std::nullopt;
        return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileStamp &o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

struct Key {
    QString file;
    FileStamp stamp;
    QSize box;
    float turn = 0;
    bool operator==(const Key &o) const
    {
        return file == o.file && stamp == o.stamp && box == o.box && turn == o.turn;
    }
};

struct KeyHash {
    std::size_t operator()(const Key &k) const
    {
        return qHash(k.file) ^ (std::size_t(k.stamp.inode) * 31) ^ (std::size_t(k.box.width()) << 16) ^
               std::size_t(k.box.height()) ^ std::hash<float>()(k.turn);
    }
};

// The bounding box of a w x h rectangle turned by `degrees`.
QSizeF turned(QSizeF s, float degrees)
{
    const double a = degrees * M_PI / 180;
    const double c = std::abs(std::cos(a)), si = std::abs(std::sin(a));
    // Quarter turns exactly, without the rounding of the cosine.
    if (std::fmod(std::abs(degrees), 90.0f) == 0)
        return int(std::lround(std::abs(degrees) / 90)) % 2 ? s.transposed() : s;
    return QSizeF(s.width() * c + s.height() * si, s.width() * si + s.height() * c);
}

} // namespace

struct CorePhotoPictures::Shared {
    std::mutex m;
    std::condition_variable decoded;
    std::unordered_map<Key, std::weak_ptr<Picture>, KeyHash> live;
    std::size_t sweepAt = 256;
    std::deque<std::shared_ptr<Picture::State>> line;
    int maxAhead = kMaxReadAhead;
    qint64 maxBytes = kMaxReadAheadBytes;
    qint64 maxKept = kMaxKeptBytes;
    qint64 keptBytes = 0;
    int readingAhead = 0;
    qint64 bytesAhead = 0;
    int decodes = 0;

    // Starts pictures in line while the limits allow; one at least when nothing is read ahead.
    // Once the program is asked to end, starts none and empties the line instead.
    void pump(std::unique_lock<std::mutex> &lock);
};

struct CorePhotoPictures::Picture::State {
    enum class Phase { Waiting, Queued, Running, Done };
    std::shared_ptr<Shared> shared;
    Key key;
    Phase phase = Phase::Waiting;
    bool released = false; // its Picture is gone
    bool counted = false; // in the read-ahead's count and bytes
    qint64 bytes = 0;     // counted bytes: estimated, then the picture's own
    Image picture;
    QSize natural;
    bool kept = false;  // its pixels are in the kept bytes
    qint64 keptSize = 0;
    int waiters = 0;    // takes waiting for a worker's decode

    qint64 estimate() const
    {
        if (key.box.isEmpty())
            return 16ll * 1024 * 1024;
        return qint64(key.box.width()) * key.box.height() * 6; // 4 bytes a pixel, aspect slack
    }
    // Leaves the read-ahead's accounting. Under the lock.
    void uncount()
    {
        if (!counted)
            return;
        counted = false;
        --shared->readingAhead;
        shared->bytesAhead -= bytes;
        bytes = 0;
    }
    // Reads the file at the size its need asks for. Without the lock.
    void decode()
    {
        const QString &file = key.file;
        Image out;
        QSize naturalSize;
        const std::optional<FileStamp> before = FileStamp::of(file);
        if (before && *before == key.stamp) {
            const QSize n = ImageIO::orientedSize(file);
            if (n.isValid() && !n.isEmpty()) {
                const QSizeF t = turned(QSizeF(n), key.turn);
                naturalSize = t.toSize();
                const double scale = key.box.isEmpty()
                                         ? 1.0
                                         : std::max(key.box.width() / t.width(), key.box.height() / t.height());
                if (scale < 1) {
                    const QSize size(std::min(n.width(), int(std::ceil(n.width() * scale)) + 1),
                                     std::min(n.height(), int(std::ceil(n.height() * scale)) + 1));
                    out = ImageIO::readSilentlyAtSize(file, size);
                } else {
                    out = ImageIO::readSilently(file);
                }
            } else {
                out = ImageIO::readSilently(file);
                if (!out.isNull())
                    naturalSize = turned(QSizeF(out.extent().width, out.extent().height), key.turn).toSize();
            }
            // A file changed while it was read: its picture may be half old, half new.
            const std::optional<FileStamp> after = FileStamp::of(file);
            if (!after || !(*after == key.stamp))
                out = Image();
        }
        picture = out;
        natural = out.isNull() ? QSize() : naturalSize;
    }
};

void CorePhotoPictures::Shared::pump(std::unique_lock<std::mutex> &)
{
    using Phase = Picture::State::Phase;
    // Ending, the read-ahead stops: the pool's threads are also the toolkit's (its painting waits
    // for them), so the main thread's quit must not wait behind thousands of decodes. A picture
    // left in line is decoded by its take(), should a render still want it. The program ends by a
    // signal or the session, or by its own Quit, which stops the decodes first.
    if (ending()) {
        line.clear();
        return;
    }
    while (!line.empty()) {
        const std::shared_ptr<Picture::State> next = line.front();
        if (next->released || next->phase != Phase::Waiting) {
            line.pop_front();
            continue;
        }
        const qint64 estimate = next->estimate();
        if (readingAhead > 0 && (readingAhead >= maxAhead || bytesAhead + estimate > maxBytes))
            return;
        line.pop_front();
        next->phase = Phase::Queued;
        next->counted = true;
        next->bytes = estimate;
        ++readingAhead;
        bytesAhead += estimate;
        QThreadPool::globalInstance()->start([st = next] {
            Shared &sh = *st->shared;
            {
                std::lock_guard lock(sh.m);
                if (st->released || st->phase != Phase::Queued)
                    return;
                // Asked to end before its turn came: not read. It stays queued, and a take()
                // decodes it itself.
                if (ending()) {
                    st->uncount();
                    sh.line.clear();
                    return;
                }
                st->phase = Phase::Running;
                ++sh.decodes;
            }
            st->decode();
            std::unique_lock lock(sh.m);
            st->phase = Phase::Done;
            if (st->released) {
                st->picture = Image();
            } else if (st->counted) {
                const Rect e = st->picture.isNull() ? Rect() : st->picture.extent();
                const qint64 real = qint64(e.width * e.height * 4);
                sh.bytesAhead += real - st->bytes;
                st->bytes = real;
            }
            sh.decoded.notify_all();
            sh.pump(lock);
        });
    }
}

CorePhotoPictures::Picture::Picture(std::shared_ptr<State> state) : s_(std::move(state)) {}

CorePhotoPictures::Picture::~Picture()
{
    std::unique_lock lock(s_->shared->m);
    s_->released = true;
    s_->uncount();
    if (s_->kept) {
        s_->kept = false;
        s_->shared->keptBytes -= s_->keptSize;
        s_->picture = Image();
    }
    s_->shared->pump(lock);
}

const QString &CorePhotoPictures::Picture::file() const { return s_->key.file; }

QSize CorePhotoPictures::Picture::naturalSize() const
{
    std::lock_guard lock(s_->shared->m);
    return s_->natural;
}

Image CorePhotoPictures::Picture::take()
{
    Shared &sh = *s_->shared;
    std::unique_lock lock(sh.m);
    using Phase = State::Phase;
    if (s_->phase == Phase::Waiting || s_->phase == Phase::Queued) {
        s_->uncount();
        s_->phase = Phase::Running;
        ++sh.decodes;
        lock.unlock();
        s_->decode();
        lock.lock();
        s_->phase = Phase::Done;
        sh.decoded.notify_all();
    } else {
        ++s_->waiters;
        sh.decoded.wait(lock, [&] { return s_->phase == Phase::Done; });
        --s_->waiters;
        s_->uncount();
    }
    const Image out = s_->picture;
    if (!s_->kept && !out.isNull()) {
        const Rect e = out.extent();
        const qint64 size = qint64(e.width * e.height * 4);
        if (sh.keptBytes + size <= sh.maxKept) {
            s_->kept = true;
            s_->keptSize = size;
            sh.keptBytes += size;
        } else if (s_->waiters == 0) {
            // Over the budget: the taker holds the pixels as long as it needs them; a later take
            // reads the file again.
            s_->picture = Image();
            s_->phase = Phase::Waiting;
        }
    }
    sh.pump(lock);
    return out;
}

CorePhotoPictures::CorePhotoPictures() : d(std::make_shared<Shared>()) {}

CorePhotoPictures &CorePhotoPictures::shared()
{
    static CorePhotoPictures pictures;
    return pictures;
}

std::shared_ptr<CorePhotoPictures::Picture> CorePhotoPictures::picture(const Need &need, bool readAhead)
{
    if (need.file.isEmpty())
        return nullptr;
    const std::optional<FileStamp> stamp = FileStamp::of(need.file);
    Key key{need.file, stamp.value_or(FileStamp{}), need.box.isValid() ? need.box : QSize(), need.turn};
    std::unique_lock lock(d->m);
    if (stamp) {
        auto found = d->live.find(key);
        if (found != d->live.end()) {
            if (std::shared_ptr<Picture> p = found->second.lock())
                return p;
        }
    }
    auto state = std::make_shared<Picture::State>();
    state->shared = d;
    state->key = key;
    std::shared_ptr<Picture> p(new Picture(state));
    if (stamp) {
        if (d->live.size() >= d->sweepAt) {
            std::erase_if(d->live, [](const auto &entry) { return entry.second.expired(); });
            d->sweepAt = std::max<std::size_t>(256, d->live.size() * 2);
        }
        d->live[key] = p;
    }
    if (readAhead && stamp) {
        d->line.push_back(state);
        d->pump(lock);
    }
    return p;
}

void CorePhotoPictures::setLimits(int maxReadAhead, qint64 maxBytes, qint64 maxKeptBytes)
{
    std::unique_lock lock(d->m);
    d->maxKept = maxKeptBytes > 0 ? maxKeptBytes : kMaxKeptBytes;
    d->maxAhead = maxReadAhead > 0 ? maxReadAhead : kMaxReadAhead;
    d->maxBytes = maxBytes > 0 ? maxBytes : kMaxReadAheadBytes;
    d->pump(lock);
}

CorePhotoPictures::Counts CorePhotoPictures::counts() const
{
    std::lock_guard lock(d->m);
    int waiting = 0;
    for (const auto &s : d->line)
        waiting += !s->released && s->phase == Picture::State::Phase::Waiting;
    return {d->decodes, d->readingAhead, d->bytesAhead, waiting, d->keptBytes};
}

} // namespace vistrel
