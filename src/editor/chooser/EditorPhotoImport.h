#pragma once
// EditorPhotoImport: the editor's road from imported copies to new photos. It owns the editor's
// importer, starts batches on the editor window's progress sheet, and turns each batch's results
// into photo records and photo elements: placed, styled, stored, put on the canvas, announced.
//
//   completion          position (fractions of the canvas)        style               selected  announced
//   importedFromPanel   0.4 ... 0.6 both ways                     "prototypePhoto"    yes       after the selection
//   importedFromFlash   0.4 ... 0.6; 0.1 ... 0.3 with 2+ screens  "prototypeSnapshot" yes       after the selection
//                       (caption hidden, never a template)
//   importedBackgroundFromPanel: the set's background picture, no photo
//   doneDropImporting   the drop point ± 0.05                     "prototypePhoto"    no        per photo; more than
//                                                                                               5: one coarse post
//
// A photo of a smart set is a template (source "smart"). Chooser details ("_zoom", "_panX",
// "_panY") are applied before the photo is watched, so its stored record and the record the
// addition carries are the same.
//
// The set a batch was started for (each result's "targetPhotoSetId") is the set it lands in: when
// another set has become current meanwhile, the photo is stored in its own set (not shown and not
// announced), or, when that set is gone, dropped with a log line. It never lands in the wrong set.
//
// The ways in: the add action (the chooser, or at once a template photo in a smart set), the
// change action (the chooser replaces the selected photo's source: its old copies are deleted when
// they are its own), the chooser's choices (it is the chooser's delegate) and the camera snapshot
// (the fourth camera frame, mirrored and cleaned up; a camera that gives no frame within 5 s ends
// the snapshot with a log line).
//
// Every batch started here has the user waiting on it: a source that cannot be read is not
// replaced by the import's stand-in picture but left out, so it adds no photo and changes no
// picture, and the pictures of one action that cannot be used (with what was refused before the
// import, such as dropped files of a type that is not read) are told in one alert over the editor
// window naming a few of them and why, and in the log.
//
// Threads: main thread only; a batch runs on its job's worker (EditorJobs owns and joins it) and
// its completion comes back to the main loop once the worker has ended. The snapshot
// counts its frames on the camera's capture thread and hands the picture to the main thread.
#include "editor/chooser/EditorPhotoChooser.h"
#include "library/ImportFileDescriptor.h"
#include "library/Importer.h"
#include "platform/foundation/Geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vistrel {

class CorePhoto;
class EditorViewController;
class ImportProgressSink;

// A picture the user chose that cannot be used: the name the user knows it by (a file's name, a
// caption; empty for a camera picture) and why (one of Importer's reasons, Importer::kFileMissing
// and the others).
struct UnusablePicture {
    std::string name;
    std::string reason; // one of Importer's reasons
    std::string detail; // the reader's own words, as the log gives them; empty when it gave none
};

class EditorPhotoImport : public PhotoChooserDelegate {
public:
    // Milliseconds a snapshot waits for its picture.
    static constexpr int kSnapshotTimeoutMs = 5000;
    // The camera frame a snapshot takes (counting from 1).
    static constexpr int kSnapshotFrame = 4;

    // An alert names at most this many pictures that cannot be used and counts the others.
    static constexpr size_t kNamedUnusable = 5;

    using Results = std::vector<ImportFileDescriptor>;
    // An import completion: the batch's results on the main thread.
    using Completion = std::function<void(const Results &results)>;
    // What the user's pictures were chosen for; it words the alert when some cannot be used.
    enum class Purpose { AddPhotos, ChangePicture, Background, Snapshot };

    // `controller` owns this object and outlives it.
    explicit EditorPhotoImport(EditorViewController &controller);
    ~EditorPhotoImport() override;

    Importer &importer();
    // The progress sheet batches show on the editor window; null: none.
    void setImportSheet(std::shared_ptr<ImportProgressSink> sheet);

    // Starts a batch on the sheet, refusing unreadable sources; `completion` runs on the main
    // thread afterwards with the results that were imported, unless the controller has gone by
    // then. The pictures that could not be used, `refused` before the batch and the unreadable
    // sources, are told in one alert for `purpose` after the completion. An empty list starts
    // nothing and tells what was refused at once.
    //
    // A batch is a job of the editor's queue (EditorJobs): it begins when the long work before it
    // has ended, and its sheet stays until its photos are on the canvas and drawn. A quit cancels
    // it (Importer::cancelRunningBatches: the batch stops before its next picture, the copies it
    // wrote go, no completion runs; the quit waits for the worker).
    void importFileDescriptors(std::vector<ImportFileDescriptor> descriptors, Completion completion,
                               Purpose purpose = Purpose::AddPhotos, std::vector<UnusablePicture> refused = {});

    // A batch as it is started: what to import, on the sheet or not, for what, what was refused
    // before, and what follows.
    struct Batch {
        std::vector<ImportFileDescriptor> descriptors;
        bool showProgress = true;
        Purpose purpose = Purpose::AddPhotos;
        std::vector<UnusablePicture> refused;
        Completion completion;
    };
    // Queues a batch that is made only when its turn comes (a drop that waited for long work: its
    // photos go to the set shown then); `make` answers none when nothing is left to import.
    void importInTurn(std::function<std::optional<Batch>()> make);

    // One alert, and a log line, for the pictures of one action that cannot be used (`chosen`
    // pictures were chosen in all): the first kNamedUnusable named with their reasons, the others
    // counted. Nothing for an empty list.
    void tellUnusable(Purpose purpose, const std::vector<UnusablePicture> &unusable, size_t chosen);

    // The completions. Each takes the results of one batch (at least one is expected; none changes
    // nothing).
    void importedFromPanel(const Results &results);
    void importedFromFlash(const Results &results);
    // A background picture chosen for the set (a full-resolution import): it replaces the set's
    // background (whose copies go).
    void importedBackgroundFromPanel(const Results &results);
    // `dropPoint` in the canvas's render space.
    void doneDropImporting(const Results &results, KyPoint dropPoint);

    // With editor effects on, a water drop (radius 50) on layer 11 at `origin` (render space),
    // falling after 0.5 s.
    void waterDropAt(KyPoint origin);

    // The actions.
    void addPhoto();
    void changePhoto();
    // Opens the background chooser for the current set.
    void setPhotosetBackground();
    void photoChooserWantsToClearBackground() override;
    void flash();
    // What the next chooser choice means: true adds a photo, false replaces the selected photo's
    // source.
    bool addingNew() const;
    // The next chooser choice adds a photo (a drop, the add action and the camera say so).
    void setAddingNew();
    // How many chooser choices so far started the import of a new photo or of the selected photo's
    // new picture (a choice that meant neither counts not).
    int choicesTaken() const;

    // PhotoChooserDelegate
    void photoChooserChoseFileWithCaptionWithDetails(bool background, const std::string &path,
                                                    const std::string &caption, const Value &details) override;
    void photoChooserChoseImageWithCaption(bool background, const Image &image, const std::string &caption) override;
    void photoChooserCouldNotChoose(bool background, const std::string &name, const std::string &reason) override;

    // Gives `photo` the picture of the first of `descriptors` once it is imported (a change of
    // source, or a drop on the photo), with the import's sheet when `showProgress`. The photo's old
    // copies go only after the new ones exist, only when they are its own (imported, not a
    // template; the store deletes nothing outside the support folder) and only while the photo is
    // still on the canvas. A picture that cannot be read changes nothing (the user is told, with
    // what was `refused` before). A picture that arrives after its photo left the canvas is not
    // used and its copies go, so the stored record never names a deleted file.
    void replacePhotoSource(const std::shared_ptr<CorePhoto> &photo, std::vector<ImportFileDescriptor> descriptors,
                            bool showProgress, std::vector<UnusablePicture> refused = {});

    // Stores a new photo in the current set (written at once) and puts it on top of layer 1.
    void addCorePhoto(const std::shared_ptr<CorePhoto> &photo);
    // The same for several, in order, the set written once.
    void addCorePhotos(const std::vector<std::shared_ptr<CorePhoto>> &photos);

private:
    // Adds a chosen picture as a photo, or replaces the selected photo's picture.
    void takeChoice(ImportFileDescriptor descriptor);
    // Starts a batch of the user's pictures (on the sheet when `showProgress`), as
    // importFileDescriptors describes.
    void startBatch(std::vector<ImportFileDescriptor> descriptors, bool showProgress, Purpose purpose,
                    std::vector<UnusablePicture> refused, Completion completion);
    // The job that runs a batch (ImportJob), and the importer's completion for a batch (its
    // descriptors marked to refuse unreadable sources): the batch's completion, what could not be
    // used told, then `placed`.
    class ImportJob;
    Importer::Completion batchCompletion(Batch &batch, std::function<void()> placed);
    // What the chooser's next choice is for.
    Purpose choicePurpose(bool background) const;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
