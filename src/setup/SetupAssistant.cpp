/*
 * Builds the assistant window from the PerformancePreferences layout, translates its texts and
 * wires each control named in an "action" property to a slot. Each slot first advances the
 * SetupFlow, then shows the page or control state the flow now describes. Stored start-up choices
 * are read while the window is built. The system profile is loaded through the services, whose
 * callback calls initComplete between the stand-by and info pages. applySettings writes the
 * preferences file before the finish page is shown.
 */
#include "setup/SetupAssistant.h"

#include "library/UpdateController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Localization.h"
#include "setup/EditorPreferencesFile.h"
#include "ui_PerformancePreferences.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>

#include <map>

namespace vistrel {

namespace {

const char *const kSetupTable = "setup";
// The layout's own texts are translated through the table named after it.
const char *const kLayoutTable = "PerformancePreferences";

std::string setupText(std::string_view key)
{
    return Localization::localizedString(key, kSetupTable);
}

QString layoutText(const QString &text)
{
    // Empty texts are returned as they are, so blank labels are never looked up.
    if (text.isEmpty())
        return text;
    return QString::fromStdString(Localization::localizedString(text.toStdString(), kLayoutTable));
}

QPixmap applicationImage(const std::string &name)
{
    // Splits the name at the last dot, so "SettingsLow.tif" is looked up as "SettingsLow" with
    // type "tif". A name without a dot is looked up with an empty type.
    const size_t dot = name.rfind('.');
    const std::string path = dot == std::string::npos
                                 ? Bundle::main().pathForResource(name, "")
                                 : Bundle::main().pathForResource(name.substr(0, dot), name.substr(dot + 1));
    // A resource that cannot be found gives an empty pixmap rather than an error.
    return path.empty() ? QPixmap() : QPixmap(QString::fromStdString(path));
}

void showGrade(QLabel *icon, Grade grade)
{
    // A null icon or an Unchanged grade leaves the label as the layout drew it.
    if (icon && grade != Grade::Unchanged)
        icon->setPixmap(applicationImage(MachineGrading::imageName(grade)));
}

} // namespace

struct SetupAssistant::Private {
    SetupServices services;
    SetupFlow flow;
    std::unique_ptr<QWidget> window;
    Ui_PerformancePreferences ui;
    // The editor-size radio buttons use their row numbers as ids, so checkedId() maps straight to
    // editorSizeRow.
    QButtonGroup editorSize;

    // `services` is declared before `flow`, so it is already moved in when `flow` reads its
    // screenCount; reordering the members would break this.
    explicit Private(SetupServices s)
        : services(std::move(s)),
          flow(services.screenCount, setupText)
    {
    }

    // A fresh map is built on each call; its keys fix which layout view shows each page.
    std::map<SetupPage, QWidget *> pages() const
    {
        return {{SetupPage::Start, ui.startView},       {SetupPage::StandBy, ui.standByView},
                {SetupPage::Info, ui.infoView},         {SetupPage::Recommendations, ui.recommendationsView},
                {SetupPage::Startup, ui.startupView},   {SetupPage::Finish, ui.finishView}};
    }
};

SetupAssistant::SetupAssistant(SetupServices services, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(services)))
{
    d->window = std::make_unique<QWidget>();
    d->ui.setupUi(d->window.get());
    // Every title, label, button and group-box text is replaced by its translation. Labels with an
    // "image" property also get that application image.
    d->window->setWindowTitle(layoutText(d->window->windowTitle()));
    for (QLabel *label : d->window->findChildren<QLabel *>()) {
        label->setText(layoutText(label->text()));
        const QString image = label->property("image").toString();
        if (!image.isEmpty())
            label->setPixmap(applicationImage(image.toStdString()));
    }
    for (QAbstractButton *button : d->window->findChildren<QAbstractButton *>())
        button->setText(layoutText(button->text()));
    for (QGroupBox *box : d->window->findChildren<QGroupBox *>())
        box->setTitle(layoutText(box->title()));

    d->editorSize.addButton(d->ui.editorSizeLarger, PerformanceSettings::kLargerEditorRow);
    d->editorSize.addButton(d->ui.editorSizeSmaller, PerformanceSettings::kSmallerEditorRow);
    // All pages start hidden; startUp shows the start page.
    for (auto &[page, view] : d->pages())
        view->hide();
    // Connections are made before awakeFromNib sets the check boxes; setChecked does not emit
    // clicked, so no slot fires during construction.
    connectActions();
    awakeFromNib();
}

SetupAssistant::~SetupAssistant() = default;

SetupAssistant *SetupAssistant::instance()
{
    // Lives until the program ends.
    static SetupAssistant *assistant = new SetupAssistant(SetupServices::standard());
    return assistant;
}

QWidget *SetupAssistant::window() const
{
    return d->window.get();
}

const SetupFlow &SetupAssistant::flow() const
{
    return d->flow;
}

void SetupAssistant::connectActions()
{
    using Action = void (SetupAssistant::*)();
    // Action names from the layout map to slots; a control naming an action missing from this map
    // is ignored.
    static const std::map<QString, Action> actions = {
        {"start", &SetupAssistant::start},
        {"gotoInfo", &SetupAssistant::gotoInfo},
        {"gotoSettings", &SetupAssistant::gotoSettings},
        {"gotoStartup", &SetupAssistant::gotoStartup},
        {"resetRecommendation", &SetupAssistant::resetRecommendation},
        {"settingUpdated", &SetupAssistant::settingUpdated},
        {"applySettings", &SetupAssistant::applySettings},
        {"finish", &SetupAssistant::finish},
    };
    for (QWidget *control : d->window->findChildren<QWidget *>()) {
        const QString name = control->property("action").toString();
        if (name.isEmpty())
            continue;
        auto it = actions.find(name);
        if (it == actions.end())
            continue;
        const Action action = it->second;
        // Sliders are connected through valueChanged, which also fires on setValue, hence the
        // signal blocker in showSettings. Buttons are connected through clicked, and controls of
        // any other kind are skipped.
        if (auto *slider = qobject_cast<QSlider *>(control))
            connect(slider, &QSlider::valueChanged, this, action);
        else if (auto *button = qobject_cast<QAbstractButton *>(control))
            connect(button, &QAbstractButton::clicked, this, action);
    }
}

void SetupAssistant::awakeFromNib()
{
    // The file is read once here; a missing file leaves both choices on.
    const auto choices = EditorPreferencesFile::startupChoices(EditorPreferencesFile::read());
    d->flow.setStartupChoices(choices);
    d->ui.startAtLogin->setChecked(choices.startAtLogin);
    d->ui.checkForUpdates->setChecked(choices.checkForUpdates);
    // Without an update host no check can work: the choice is shown off and cannot be made, and
    // the stored choice is written back as it was.
    if (!UpdateController::isAvailable()) {
        d->ui.checkForUpdates->setChecked(false);
        d->ui.checkForUpdates->setEnabled(false);
        d->ui.checkForUpdates->setToolTip(QString::fromStdString(UpdateController::unavailableExplanation()));
    }
}

void SetupAssistant::startUp()
{
    d->flow.startUp();
    showPage(SetupPage::Start);
    // The window is centred on the primary screen's available area; without a screen it stays
    // where it was created.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = d->window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        d->window->move(frame.topLeft());
    }
    reopen();
}

void SetupAssistant::reopen()
{
    d->window->show();
    d->window->raise();
    d->window->activateWindow();
}

void SetupAssistant::setView(QWidget *view)
{
    const QPoint topLeft = d->window->pos();
    for (auto &[page, other] : d->pages()) {
        if (other != view)
            other->hide();
    }
    view->move(0, 0);
    view->show();
    // The layout is activated before the view's size is read, so the window takes the page's
    // laid-out size.
    if (QLayout *layout = view->layout())
        layout->activate();
    d->window->setFixedSize(view->size());
    d->window->move(topLeft);
}

void SetupAssistant::showPage(SetupPage page)
{
    const auto pages = d->pages();
    auto it = pages.find(page);
    // A page with no view in the map is ignored.
    if (it != pages.end())
        setView(it->second);
}

void SetupAssistant::start()
{
    d->flow.start();
    showPage(SetupPage::StandBy);
    // A range of 0..0 puts the progress bar in its busy state; initComplete sets 0..1 to end it.
    d->ui.wheel->setRange(0, 0);
    // The callback captures `this`, so the assistant must outlive the profile load.
    d->services.loadSystemProfile([this] { initComplete(); });
}

void SetupAssistant::initComplete()
{
    d->ui.wheel->setRange(0, 1);
    const std::optional<MachineFacts> facts = d->services.machineFacts();
    // The info page is shown either way; when the flow could not fill it, it stays empty and an
    // alert asks for a restart.
    const bool filled = d->flow.initComplete(facts);
    showPage(SetupPage::Info);
    if (!filled) {
        d->services.showAlert(d->window.get(), setupText("Unfortunately no System Information could be retrieved"),
                              setupText("Unfortunately no System Information could be retrieved, please restart "
                                        "Vistrel and try again."));
        return;
    }
    fillInfoPage();
}

void SetupAssistant::fillInfoPage()
{
    // Dereferencing is valid only after initComplete reported the page filled, which is the only
    // path that calls this.
    const SetupInfoPage &info = *d->flow.infoPage();
    d->ui.macType->setText(QString::fromStdString(info.machineType));
    d->ui.macOS->setText(QString::fromStdString(info.system));
    d->ui.macProcessor->setText(QString::fromStdString(info.processor));
    d->ui.macProcessorSpeed->setText(QString::fromStdString(info.processorSpeed));
    d->ui.macMemory->setText(QString::fromStdString(info.memory));
    d->ui.videoType->setText(QString::fromStdString(info.videoType));
    d->ui.videoMemory->setText(QString::fromStdString(info.videoMemory));
    d->ui.videoCoreImage->setText(QString::fromStdString(info.imageSupport));

    const MachineGrading &g = info.grading;
    showGrade(d->ui.imageOS, g.system);
    showGrade(d->ui.imageProcessor, g.processor);
    showGrade(d->ui.imageMemory, g.memory);
    showGrade(d->ui.imageVideoMemory, g.videoMemory);
    showGrade(d->ui.imageCoreImage, g.imageSupport);
    showGrade(d->ui.imageTotal, g.total);
    // Empty information leaves the label blank; otherwise the English key is translated through
    // the "setup" table.
    d->ui.information->setText(g.information.empty() ? QString() : QString::fromStdString(setupText(g.information)));
}

void SetupAssistant::gotoInfo()
{
    d->flow.gotoInfo();
    showPage(SetupPage::Info);
}

void SetupAssistant::gotoSettings()
{
    // The file is read again each time the settings page opens, so the flow sees the current
    // stored values.
    d->flow.gotoSettings(EditorPreferencesFile::read());
    showSettings();
    showRecommendationState();
    showPage(SetupPage::Recommendations);
}

void SetupAssistant::gotoStartup()
{
    d->flow.gotoStartup();
    showPage(SetupPage::Startup);
}

void SetupAssistant::resetRecommendation()
{
    d->flow.resetRecommendation();
    showSettings();
    showRecommendationState();
}

void SetupAssistant::settingUpdated()
{
    // Every change passes all four controls' values to the flow, which decides whether the reset
    // button is enabled and whether the hint shows.
    d->flow.settingUpdated(settingsFromControls());
    showRecommendationState();
}

void SetupAssistant::applySettings()
{
    d->flow.settingUpdated(settingsFromControls());
    // A disabled update box means there is no update host, so the flow's stored choice is kept
    // instead of the forced-off box.
    const bool checkForUpdates = d->ui.checkForUpdates->isEnabled() ? d->ui.checkForUpdates->isChecked()
                                                                     : d->flow.startupChoices().checkForUpdates;
    d->flow.setStartupChoices({d->ui.startAtLogin->isChecked(), checkForUpdates});
    const PerformanceSettings settings = d->flow.settings();
    const EditorPreferencesFile::StartupChoices startup = d->flow.startupChoices();

    // The editor and the desktop application write this file too: let them finish first.
    d->services.waitForOtherProgramsToQuit();
    // Start at login is applied before the file is written and does not depend on the write
    // result.
    d->services.setStartAtLogin(startup.startAtLogin);
    // Only the Unreadable result raises an alert, naming the file's path; the flow moves to the
    // finish page whatever the result.
    if (EditorPreferencesFile::write(settings, startup) == EditorPreferencesFile::WriteResult::Unreadable) {
        const std::string informative = SetupLabels::fill(
            setupText("The preferences file %@ could not be read, so it was left as it is."),
            {EditorPreferencesFile::path()});
        d->services.showAlert(d->window.get(), setupText("Your settings could not be saved"), informative);
    }
    d->flow.settingsApplied();
    showPage(SetupPage::Finish);
}

void SetupAssistant::finish()
{
    d->flow.setStartDesktopApplication(d->ui.startVistrelButton->isChecked());
    // The desktop application opens only when the flow's finish says so; terminate runs in every
    // case.
    if (d->flow.finish())
        d->services.openDesktopApplication();
    d->services.terminate();
}

void SetupAssistant::showSettings()
{
    const PerformanceSettings &s = d->flow.settings();
    // Blocking the slider stops setValue from calling settingUpdated, which would otherwise record
    // the programmatic change as a user edit.
    const QSignalBlocker blockSlider(d->ui.liveUpdateQuality);
    d->ui.performLiveUpdates->setChecked(s.liveUpdate);
    d->ui.liveUpdateQuality->setValue(s.liveUpdateQuality);
    // A row id with no button leaves the group as it is.
    if (QAbstractButton *row = d->editorSize.button(s.editorSizeRow))
        row->setChecked(true);
    d->ui.editorEffects->setChecked(s.editorEffects);
}

PerformanceSettings SetupAssistant::settingsFromControls() const
{
    PerformanceSettings s;
    s.liveUpdate = d->ui.performLiveUpdates->isChecked();
    s.liveUpdateQuality = d->ui.liveUpdateQuality->value();
    // Any checked id other than the smaller row, including -1 when none is checked, counts as the
    // larger row.
    s.editorSizeRow = d->editorSize.checkedId() == PerformanceSettings::kSmallerEditorRow
                          ? PerformanceSettings::kSmallerEditorRow
                          : PerformanceSettings::kLargerEditorRow;
    s.editorEffects = d->ui.editorEffects->isChecked();
    return s;
}

void SetupAssistant::showRecommendationState()
{
    // Both the reset button's state and the multi-screen hint come from the flow, so they match
    // the settings it last received.
    d->ui.setRecommendationButton->setEnabled(d->flow.recommendationButtonEnabled());
    const bool multi = d->flow.multiScreenHintVisible();
    d->ui.mmImage->setVisible(multi);
    d->ui.mmText->setVisible(multi);
}

} // namespace vistrel
