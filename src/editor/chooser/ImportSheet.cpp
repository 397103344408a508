/*
 * Drives the import progress sheet: it builds a dialog from the Importer layout as a child of the
 * editor window and shows it through EditorSheet with the text and a zeroed bar when a batch
 * begins. Progress values move the bar in thousandths, and the sheet is ended when the batch ends.
 * The panel is held in a QPointer, so each step does nothing once the dialog has been destroyed.
 */
#include "editor/chooser/ImportSheet.h"

#include "editor/EditorSheet.h"

#include "platform/foundation/MainThread.h"

#include "ui_Importer.h"

#include <QDialog>

#include <algorithm>

namespace vistrel {

struct ImportSheet::Private {
    QPointer<QWidget> window;
    QPointer<QDialog> panel;
    Ui::ImporterLayout ui;
};

ImportSheet::ImportSheet(QWidget *window) : d(std::make_unique<Private>())
{
    d->window = window;
    d->panel = new QDialog(window);
    d->ui.setupUi(d->panel);
    EditorSheet::make(d->panel);
}

ImportSheet::~ImportSheet() { delete d->panel.data(); }

QDialog *ImportSheet::panel() const { return d->panel.data(); }

double ImportSheet::progress() const { return d->panel ? d->ui.progress->value() / 1000.0 : 0.0; }

void ImportSheet::importBegan(const std::string &text)
{
    if (!d->panel)
        return;
    d->ui.text->setText(QString::fromStdString(text));
    d->ui.progress->setValue(0);
    EditorSheet::show(d->panel);
}

void ImportSheet::importProgressed(double value)
{
    // From the main thread at once, so that the bar is at its end when the import ends.
    const auto show = [weak = weak_from_this(), value] {
        // The weak pointer makes a value that arrives after the sheet is gone do nothing; a value
        // of 0.4567 sets the bar to 456, which progress() reads back as 0.456.
        if (std::shared_ptr<ImportSheet> self = weak.lock(); self && self->d->panel)
            self->d->ui.progress->setValue(int(std::clamp(value, 0.0, 1.0) * 1000));
    };
    if (isMainThread())
        show();
    else
        runOnMain(show, false);
}

void ImportSheet::importEnded()
{
    if (d->panel)
        EditorSheet::end(d->panel, false);
}

} // namespace vistrel
