/*
 * Builds the desktop controller around its Qt platform, the update panels and the status item, and
 * turns the program's outside events into controller calls. Construction makes the panels the
 * update presenter and hands the status item to the controller; destruction takes both back, so
 * neither keeps a pointer into the parts that go with this object. The bus name is claimed before
 * start. Every screen addition, removal, primary change or geometry change ends in the same single
 * call to the controller.
 */
#include "desktop/DesktopApplication.h"

#include "desktop/DesktopTestInterface.h"
#include "desktop/DesktopViewController.h"
#include "desktop/QtDesktopStatusItem.h"
#include "desktop/QtDesktopPlatform.h"
#include "library/UpdateController.h"
#include "panels/UpdatePanels.h"
#include "platform/foundation/Localization.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertBox.h"
#include "platform/ui/SessionActivity.h"
#include "platform/ui/SessionEnd.h"
#include "platform/ui/SingleInstance.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace vistrel {

// Order matters: the controller holds the platform and the status item holds the controller, so
// each is declared after what it uses and destroyed before it.
struct DesktopApplication::Private {
    QtDesktopPlatform platform;
    DesktopViewController controller{platform, UserDefaults::standard()};
    // The panels' download action goes to the shared update controller, not to this object.
    UpdatePanels panels{[] { UpdateController::instance().download(); }};
    QtDesktopStatusItem statusItem{controller, UserDefaults::standard()};
    std::unique_ptr<SessionActivity> sessionActivity;
};

DesktopApplication::DesktopApplication() : d(std::make_unique<Private>())
{
    UpdateController::instance().setPresenter(&d->panels);
    d->controller.setStatusItem(&d->statusItem);
}

DesktopApplication::~DesktopApplication()
{
    // The update controller is a singleton that outlives this object, so its presenter is cleared
    // before the panels are destroyed.
    UpdateController::instance().setPresenter(nullptr);
    d->controller.setStatusItem(nullptr);
}

DesktopViewController &DesktopApplication::controller()
{
    return d->controller;
}

bool DesktopApplication::claimBusName()
{
    return SingleInstance::claim(
        DesktopViewController::kBusName, [this] { d->controller.applicationShouldHandleReopen(); },
        [this] { d->controller.terminate(); });
}

void DesktopApplication::start()
{
    // The test interface is parented to this object, so Qt deletes it with the application. A
    // failed registration is only logged, and start-up goes on.
    if (DesktopTestInterface::enabled()) {
        auto *test = new DesktopTestInterface(d->controller, d->platform, this);
        test->setStatusItem(&d->statusItem);
        if (!test->registerOnBus())
            Log::write("The test interface could not be registered on the session bus");
    }
    // Screens present now get their geometry watch here; later ones get it when screenAdded
    // arrives. Connections to a removed screen go with the QScreen object.
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watchScreen(screen);
        screensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { screensChanged(); });
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { screensChanged(); });
    // Logout, shutdown and the signals that end a program go the way of the bus's Quit.
    SessionEnd::install([this] { d->controller.terminate(true); });
    // Wake, switching back to this session and the screen saver's heartbeat.
    d->sessionActivity = std::make_unique<SessionActivity>(SessionActivity::Callbacks{
        [this] { d->controller.computerWokeUp(); },
        [this] { d->controller.userSignedIn(); },
        [this] { d->controller.VistrelSaverAliveNotification(Value()); },
    });
    // Runs last, once the screen, session-end and activity hooks are all in place.
    d->controller.awakeFromNib();
}

void DesktopApplication::watchScreen(QScreen *screen)
{
    connect(screen, &QScreen::geometryChanged, this, [this] { screensChanged(); });
}

void DesktopApplication::screensChanged()
{
    // The windows follow the arrangement of screens as a whole; the first window stands for all.
    d->controller.windowDidChangeScreen(0);
}

void DesktopApplication::showCannotOpenAlert(const std::string &bundlePath)
{
    Log::logf("Could not hand over to %s", bundlePath.c_str());
    // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole path is the name.
    // For "/opt/x/Editor.app" the name is "Editor.app".
    const std::string name = bundlePath.substr(bundlePath.find_last_of('/') + 1);
    QString text = QString::fromStdString(
        Localization::localizedString("Vistrel needs %@ to continue, but it could not be started.", "desktop"));
    // The placeholder is filled in after localisation, so each translation keeps "%@" where its
    // grammar needs the name.
    text.replace(QLatin1String("%@"), QString::fromStdString(name));
    AlertBox box(QMessageBox::Warning,
                    QString::fromStdString(Localization::localizedString("Vistrel could not start", "desktop")), text);
    box.setInformativeText(
        QString::fromStdString(Localization::localizedString("Reinstall Vistrel and try again.", "desktop")));
    // Modal and static: main shows it on its quit path, where no DesktopApplication exists.
    box.exec();
}

} // namespace vistrel
