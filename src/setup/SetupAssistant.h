#pragma once
// The setup assistant's window: the pages of the layout "PerformancePreferences", one at a time,
// driven by a SetupFlow. The layout decides which control sends which action (each control names
// it in its "action" property); this class turns the actions into flow steps and shows the result.
//
// One instance per process through instance(); tests make their own with their services.
// Main thread only.
#include "setup/SetupFlow.h"
#include "setup/SetupServices.h"

#include <QObject>
#include <QWidget>
#include <memory>

namespace vistrel {

class SetupAssistant : public QObject {
    Q_OBJECT
public:
    explicit SetupAssistant(SetupServices services, QObject *parent = nullptr);
    ~SetupAssistant() override;

    // The program's assistant, made with the standard services on the first call.
    static SetupAssistant *instance();

    // Shows the start page, centred, in front.
    void startUp();
    // Makes `view` the window's content; the window takes the view's size and keeps its top-left
    // corner, so a taller page grows the window downwards.
    void setView(QWidget *view);
    // Brings the window to the front (a second start of the program).
    void reopen();

    QWidget *window() const;
    // A page or control of the layout by its name ("infoView", "performLiveUpdates", ...).
    template <typename T = QWidget>
    T *control(const char *name) const
    {
        return window()->findChild<T *>(QLatin1String(name));
    }
    const SetupFlow &flow() const;

public slots:
    void start();
    void initComplete();
    void gotoInfo();
    void gotoSettings();
    void gotoStartup();
    void resetRecommendation();
    void settingUpdated();
    void applySettings();
    void finish();

private:
    void awakeFromNib();
    void connectActions();
    void showPage(SetupPage page);
    void fillInfoPage();
    void showSettings();
    PerformanceSettings settingsFromControls() const;
    void showRecommendationState();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vistrel
