#pragma once
// Importer: every image that enters a photo set is first imported, that is written as two scaled
// JPEG copies into the set's folder under a new target base
//   "<support folder>/PhotoSet-<set id>/Image-<seconds since 1970, six decimals>"
// and the photo record refers to the copies only.
//
//   copy        normal import                    full-resolution import (a set's background)
//   "-200.jpg"  fitted into 8192 x 400           not written
//   "-600.jpg"  fitted into 8192 x 800           fitted into 8192 x 600
//   "-xxx.jpg"  not written                      no larger than the screens need (backgroundPixels)
//   quality     the export default, 0.85         0.98 for both
//
// Fitting keeps the proportions with the smaller ratio of box to image, also above 1 (small images
// are enlarged), and moves the result to the origin.
//
// Three ways: a batch on the calling thread, with progress when asked (importFileDescriptors; the
// editor runs it on its job's worker, which it owns and joins), one file on the calling thread
// (importFileTargetPhotoSetId, generate200/600Version...), and one file or one camera snapshot in a
// separate process through the command-line tools in the desktop application's Resources folder.
//
// Failures: a source that cannot be read is replaced (batch: a 100 x 100 pale blue-grey square;
// single file: the toolbox's empty image, which is not written) and the import counts as done,
// unless a batch's descriptor refuses unreadable sources (someone waits on the picture itself):
// then nothing is written and the result tells why (reasonOf the reader's failure). The copies of a normal or
// full-resolution import are placed together or not at all; when they cannot be written (a full
// disk, a read-only store: reported through StoreFiles) the result says so ("importFailed") and has
// no target base, and the single-file import returns an empty one. A photo-set id that is not a store id ("%d") is refused with a log line: nothing is
// written and the target base is empty.
//
// Thread safety: every batch keeps its own progress sink, so batches may run on several threads at
// once; every operation may be used from any thread. The object holds no state and starts no
// thread. Target bases are unique within the program, also
// for imports in the same microsecond, and never name existing copies.
#include "library/ImportFileDescriptor.h"
#include "library/ImportProgressSink.h"
#include "platform/imagecore/PictureContent.h"
#include "platform/imagecore/DecodeLimits.h"

#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMimeType;

namespace vistrel {

class Importer {
public:
    // The import completion: the import results, in the order of the descriptors, once a batch
    // has ended.
    using Completion = std::function<void(const std::vector<ImportFileDescriptor> &results)>;

    // Runs the batch on the calling thread (a worker its caller owns and joins, such as the
    // editor's job worker) and returns the import results; `progress` (may be null) is told the
    // batch's progress from this thread (importProgressed only: its beginning and end are the
    // caller's to tell). A quit (cancelRunningBatches) stops the batch before its next image: the
    // copies it wrote are removed and it returns no results.
    std::vector<ImportFileDescriptor> importFileDescriptors(const std::vector<ImportFileDescriptor> &descriptors,
                                                            ImportProgressSink *progress = nullptr);

    // A normal import of one file on the calling thread; returns the target base (empty when the
    // copies could not be written).
    std::string importFileTargetPhotoSetId(const std::string &path, const std::string &photoSetId);
    // "<targetBase>-200.jpg" fitted into 8192 x 400, "<targetBase>-600.jpg" fitted into 8192 x 800,
    // from the image file at `sourceFile` (unreadable: the toolbox's empty image). True when the
    // file decoded; `written` (when given) is false when the copy could not be written (a full
    // disk, a read-only store).
    bool generate200VersionSourceFile(const std::string &targetBase, const std::string &sourceFile,
                                      bool *written = nullptr);
    bool generate600VersionSourceFile(const std::string &targetBase, const std::string &sourceFile,
                                      bool *written = nullptr);
    // "<targetBase>-200.jpg" and "<targetBase>-600.jpg" of the replacement square that stands in
    // for an unreadable source in a batch; false when they could not be written.
    bool writeReplacementCopies(const std::string &targetBase);

    // The size a set's background picture of `size` pixels is kept at ("-xxx.jpg"): large enough
    // to fill every screen and the whole desktop at twice their points (a high-density screen's
    // pixels), and no larger; `size` itself when that is not smaller.
    static QSize backgroundPixels(QSize size);
    // Replaces the background picture file `path` ("<base>-xxx.jpg", restored as it came) by a
    // copy of backgroundPixels when the picture is larger, decoded in bounded memory and written
    // at the full-resolution quality. True when the file gives a picture; `written` (when given)
    // is false when the copy could not be written.
    bool boundBackgroundSourceFile(const std::string &path, bool *written = nullptr);

    // Runs "Vistrel Importer" with the source path and a new target base and waits for it; the
    // target base when it exited with status 0, else none.
    std::optional<std::string> importFileInSeparateProcessTargetPhotoSetId(const std::string &path,
                                                                          const std::string &photoSetId);
    // Runs "Vistrel Reridev" with a new target base; a watchdog ends it 5 s after its start. The
    // target base when it exited with status 0, else none. Blocks for up to about 5 s.
    std::optional<std::string> importSnapShotInSeparateProcessTargetPhotoSetId(const std::string &photoSetId);

    // Quitting: every batch running stops before its next image and removes the copies it wrote.
    // Batches started afterwards stop at once. runningBatches() tells when all have ended;
    // batchesCancelled() whether the quit asked this (a batch that ended meanwhile is not to be
    // used: removeCopies takes the copies of its results away).
    static void cancelRunningBatches();
    static int runningBatches();
    static bool batchesCancelled();
    static void removeCopies(const std::vector<ImportFileDescriptor> &results);

    // Why a source could not be read, for the one who chose it, told by the reader that read it:
    // the file is missing, is a folder, is empty, is of a type that is not read, is larger than the
    // decode policy allows, is cut short, could not be decoded for want of memory, or cannot be read
    // (damaged, not a regular file, no permission).
    static constexpr const char *kFileMissing = "missing";
    static constexpr const char *kFolder = "folder";
    static constexpr const char *kFileEmpty = "empty";
    static constexpr const char *kNotSupported = "unsupported";
    static constexpr const char *kTooLarge = "tooLarge";
    static constexpr const char *kTruncated = "truncated";
    static constexpr const char *kNoMemory = "noMemory";
    static constexpr const char *kCannotRead = "unreadable";
    // The reason for a reader's failure.
    static const char *reasonOf(const DecodeFailure &failure);

    // Whether the file at `path` is of an image type the image reader can read (PDF never is);
    // when not, `reason` (when given) tells why: missing, a folder, not a regular file, empty, or of
    // a type that is not read. The type is told by importableContent.
    static bool importableFile(const std::string &path, std::string *reason = nullptr);
    // Whether files of `type` are imported (a type the image reader reads, not PDF).
    static bool importableType(const QMimeType &type);
    // Whether the file at `path` holds a picture of a type that is read, told by its first bytes
    // whatever its name (a JPEG named ".heic" is read; a HEIC photo named ".jpg" is not), except a
    // camera's raw file, which many cameras store as a TIFF around a small preview: named as one, it
    // is not read. A file whose first bytes tell no picture format is judged by its type
    // (importableType; its name first, then its content). Reads a few bytes of the file.
    static bool importableContent(const std::string &path);
    // The same for a file whose first bytes told `content` (pictureContentOf).
    static bool importableContent(const std::string &path, PictureContent content);
    // Whether `type`, a file name's type, is a camera's raw picture.
    static bool cameraRawType(const QMimeType &type);

    // A new target base in the set's folder; empty (logged) for an id that is not a store id.
    static std::string newTargetBase(const std::string &photoSetId);

    // The sheet's text for a batch of `count` images (from the table "importer").
    static std::string progressText(size_t count);

    // The watchdog's limit for the snapshot tool.
    static constexpr double kSnapshotTimeLimit = 5.0;

private:
    // The batch's procedure: imports every descriptor, reporting progress to `window` (may be null).
    static std::vector<ImportFileDescriptor> runBatch(const std::vector<ImportFileDescriptor> &descriptors,
                                                      ImportProgressSink *window);
};

} // namespace vistrel
