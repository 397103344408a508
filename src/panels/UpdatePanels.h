#pragma once
// The update check's panels of the desktop application and the editor: the "Update" window layout
// (the same in both programs' resources; built from resources/desktop/Update.ui) holds the update, no-update and cannot-check panels; each is shown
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

class UpdatePanels : public QObject, public UpdatePresenter {
    Q_OBJECT
public:
    // `download` runs when the download button is pressed.
    explicit UpdatePanels(std::function<void()> download, QObject *parent = nullptr);
    ~UpdatePanels() override;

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
