#pragma once
// The update check's panels in the editor: the "Update" window layout
// (resources/editor/Update.ui) holds the update, no-update and cannot-check panels; each is shown
// as a window of its own. The update panel's download button hands over to the controller
// (UpdateController::download), its other button and the others' OK buttons close their panel.
//
// Threads: main thread only.
#include "library/UpdatePresenter.h"

#include <QObject>

#include <functional>
#include <memory>

class QWidget;

namespace vistrel {

class EditorUpdatePanels : public QObject, public UpdatePresenter {
    Q_OBJECT
public:
    // `download` runs when the download button is pressed.
    explicit EditorUpdatePanels(std::function<void()> download, QObject *parent = nullptr);
    ~EditorUpdatePanels() override;

    void centerPanels() override;
    void showUpdatePanel() override;
    void hideUpdatePanel() override;
    void showNoUpdatePanel() override;
    void showCantUpdatePanel() override;

    QWidget *updatePanel() const;
    QWidget *noUpdatePanel() const;
    QWidget *cantUpdatePanel() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
