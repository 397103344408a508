#pragma once
// ImportSheet: the progress sheet of the editor's import batches (layout "Importer"): a sheet of
// long work on the editor window (EditorSheet) with the batch's text (from the table "importer")
// and a bar from 0 to 1. It appears when a batch begins and is ordered out at importEnded, which
// the batch's job calls once the photos are on the canvas and drawn.
//
// Threads: importBegan and importEnded on the main thread; importProgressed on the batch's worker,
// which hands the value to the main thread without waiting.
#include "library/ImportProgressSink.h"

#include <QPointer>

#include <memory>

class QDialog;
class QWidget;

namespace vistrel {

class ImportSheet : public ImportProgressSink, public std::enable_shared_from_this<ImportSheet> {
public:
    explicit ImportSheet(QWidget *window);
    ~ImportSheet() override;

    void importBegan(const std::string &text) override;
    void importProgressed(double value) override;
    void importEnded() override;

    QDialog *panel() const;
    // The shown progress, 0 to 1.
    double progress() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
