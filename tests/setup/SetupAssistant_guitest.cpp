// One run of the setup assistant's window through its pages, on facts read from a fixture machine,
// to the written editor preferences and login item.
#include "setup/SetupAssistant.h"
#include "setup/SetupController.h"

#include "platform/foundation/FileUtils.h"
#include "platform/foundation/Localization.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/system/KyLoginItems.h"
#include "platform/system/KySystemInfo.h"
#include "setup/EditorPreferencesFile.h"
#include "library/UpdateController.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <filesystem>
#include <fstream>

using namespace vistrel;

namespace {

// Path of the setup assistant inside the built bundle tree; SetUp exports it as VISTREL_BUNDLE, so
// the window title, texts and grade images come from that bundle.
const std::string kSetupBundle = std::string(VISTREL_BUNDLE_DIR) +
                                 "/Vistrel.app/Contents/Resources/Vistrel Editor.app/Contents/Resources/"
                                 "Vistrel Setup Assistant.app";

// Creates the parent folders first, because the fixture tree starts empty; binary mode writes the
// content byte for byte.
void writeFile(const std::string &path, const std::string &content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A laptop: one package of four Intel cores at 1.6 GHz, 7860 MB, an Intel adapter with 256 MB.
void writeMachine(const std::string &root, bool withProcessors = true)
{
    // Four entries with physical id 0 and core ids 0 to 3 make one package of four cores, which
    // the info page shows as "4 cores running at 1.6 Ghz".
    std::string cpuinfo;
    for (int n = 0; n < 4; ++n) {
        cpuinfo += "processor\t: " + std::to_string(n) +
                   "\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\nphysical id\t: 0\ncore id\t\t: " +
                   std::to_string(n) + "\ncpu MHz\t\t: 3400.000\n\n";
    }
    // Leaving out cpuinfo makes the profile fail, which the no-system-information test relies on
    // for its alert and level 0.
    if (withProcessors)
        writeFile(root + "/proc/cpuinfo", cpuinfo);
    // MemTotal of 8048640 kB is 7860 MB; 7860 / 1024 = 7.67, cut to one decimal, gives the
    // expected "7.6 GB".
    writeFile(root + "/proc/meminfo", "MemTotal:        8048640 kB\nMemFree:         1000000 kB\n");
    // 1600000 kHz is 1600 MHz, and the label shows "1.6 Ghz", not the 3400 MHz from cpuinfo, so
    // the speed shown comes from this file.
    writeFile(root + "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "1600000\n");
    writeFile(root + "/sys/class/dmi/id/product_name", "Fixture Book 13\n");
    const std::string card = root + "/sys/class/drm/card0/device/";
    // The vendor and device values reappear in the video label as "(8086:5917)".
    writeFile(card + "vendor", "0x8086\n");
    writeFile(card + "device", "0x5917\n");
    writeFile(card + "uevent", "DRIVER=i915\nPCI_CLASS=30000\n");
    writeFile(card + "boot_vga", "1\n");
    // 268435456 bytes is 256 MB, the "videoMemory" text and the video memory behind the level 4
    // grade.
    writeFile(card + "mem_info_vram_total", "268435456\n");
    // PRETTY_NAME, not NAME, is the text expected under "macOS".
    writeFile(root + "/etc/os-release", "NAME=\"Fixture Linux\"\nPRETTY_NAME=\"Fixture Linux 1 (test)\"\n");
}

// Runs the event loop until `condition` holds, at most `ms`.
template <typename Condition>
bool waitFor(Condition condition, int ms = 10000)
{
    // Returns false on timeout instead of failing, so each caller decides whether to ASSERT;
    // processing events is what lets results from the background profiling reach the assistant
    // while this waits.
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The short sleep keeps the loop from spinning flat out between event passes.
        QThread::msleep(5);
    }
    return true;
}

// Filled by the service stubs from services() and read by the tests, in place of quitting
// programs, opening windows or showing real alerts.
struct Recorded {
    int quitRequests = 0;
    int waits = 0;
    // True when, at the moment of the wait, the new settings were not yet in the preferences file.
    bool wroteAfterWait = false;
    int desktopOpened = 0;
    int terminated = 0;
    std::vector<std::string> alerts;
};

class SetupAssistantTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Set before anything loads resources; the localization cache is cleared so no text cached
        // under another bundle setting is reused.
        qputenv("VISTREL_BUNDLE", QByteArray::fromStdString(kSetupBundle));
        Localization::clearCache();
        // The fixture machine tree lives in this temporary directory, so a failure to create it
        // stops the test early.
        ASSERT_TRUE(machine.isValid());
        root = machine.path().toStdString();
        sources.procRoot = root + "/proc";
        sources.sysRoot = root + "/sys";
        sources.osReleaseFiles = {root + "/etc/os-release"};
        // One fixed 1920x1080 screen, so the profile does not depend on the screens of the machine
        // running the tests.
        sources.screens = [] { return std::vector<SystemProfiler::Screen>{{"Fixture-1", 1920, 1080}}; };
        // The sources are installed globally, so TearDown installs empty ones again before the
        // next test.
        KySystemInfo::setSources(sources);
    }

    void TearDown() override
    {
        KySystemInfo::setSources({});
        qunsetenv("VISTREL_BUNDLE");
    }

    // Starts from the standard services and replaces every one that would act outside the test
    // with a recorder; each copy captures this, so all copies count into the same Recorded.
    SetupServices services()
    {
        SetupServices s = SetupServices::standard();
        // One screen gives the single-screen recommendation: live updates on and no multi-screen
        // hint.
        s.screenCount = [] { return 1; };
        s.askOtherProgramsToQuit = [this] { ++recorded.quitRequests; };
        s.waitForOtherProgramsToQuit = [this] {
            ++recorded.waits;
            // The fixture preferences file lacks liveEditingQuality, so this is true only if the
            // wait runs before the assistant writes its settings.
            recorded.wroteAfterWait = !FileUtils::exists(EditorPreferencesFile::path()) ||
                                      !EditorPreferencesFile::read()->contains("liveEditingQuality");
        };
        s.openDesktopApplication = [this] { ++recorded.desktopOpened; };
        s.terminate = [this] { ++recorded.terminated; };
        // Message and informative text are joined with " / ", the form the alert test compares
        // against.
        s.showAlert = [this](QWidget *, const std::string &message, const std::string &informative) {
            recorded.alerts.push_back(message + " / " + informative);
        };
        return s;
    }

    static void click(SetupAssistant &assistant, const char *name)
    {
        // Both checks run before the click, so a missing name or a button on a page not shown
        // fails here instead of clicking nothing.
        auto *button = assistant.control<QAbstractButton>(name);
        ASSERT_TRUE(button) << name;
        ASSERT_TRUE(button->isVisible()) << name;
        button->click();
    }

    // From the start through the machine information and the settings to the start-up choices.
    static void goToTheStartupPage(SetupAssistant &assistant)
    {
        // startUp comes before start, as in each test here; start profiles in the background, so
        // the Info page must be waited for before moving on.
        assistant.startUp();
        assistant.start();
        ASSERT_TRUE(waitFor([&] { return assistant.flow().page() == SetupPage::Info; }));
        assistant.gotoSettings();
        assistant.gotoStartup();
    }

    static QString text(SetupAssistant &assistant, const char *name)
    {
        return assistant.control<QLabel>(name)->text();
    }

    TempHome home;
    // Holds the fixture proc, sys and etc tree and is removed with the fixture after each test.
    QTemporaryDir machine;
    std::string root;
    SystemProfiler::Sources sources;
    Recorded recorded;
};

} // namespace

TEST_F(SetupAssistantTest, RunThroughThePagesWritesTheChosenSettings)
{
    // With an update host set, the automatic update check is offered, so its box can come up
    // checked from the preferences.
    const ScopedEnvironment host(UpdateController::kHostVariable, "updates.example.org");
    writeMachine(root);
    std::filesystem::create_directories(Paths::preferencesFolder());
    // pscShuffle is a key the assistant does not set, so it must survive the write; editorEffects
    // false makes the stored settings differ from the recommendation, and startAtLogin false
    // unchecks its box.
    ASSERT_TRUE(PropertyList::writeFile(EditorPreferencesFile::path(),
                                        Value::dictionary({{"pscShuffle", Value(true)},
                                                           {"editorEffects", Value(false)},
                                                           {"startAtLogin", Value(false)}})));

    SetupAssistant assistant(services());
    QWidget *window = assistant.window();
    // startAssistant gets its own copy of the services; both copies count into recorded, so the
    // quit request made here shows in quitRequests.
    SetupController::startAssistant(services(), &assistant);
    EXPECT_EQ(recorded.quitRequests, 1);
    EXPECT_EQ(assistant.flow().page(), SetupPage::Start);
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Vistrel Setup Assistant");
    EXPECT_TRUE(assistant.control("startView")->isVisible());
    // The window takes the size of the start view.
    EXPECT_EQ(window->size(), assistant.control("startView")->size());

    // The start-up check boxes come from the file: start at login off, updates on (absent).
    EXPECT_FALSE(assistant.control<QAbstractButton>("startAtLogin")->isChecked());
    EXPECT_TRUE(assistant.control<QAbstractButton>("checkForUpdates")->isChecked());

    // Kept so the window's top-left corner can be compared after the taller info page is shown.
    const QPoint topLeft = window->pos();
    click(assistant, "startButton");
    EXPECT_EQ(assistant.flow().page(), SetupPage::StandBy);
    EXPECT_TRUE(assistant.control("standByView")->isVisible());
    // A progress bar with maximum 0 shows a busy indicator instead of a fill while the machine is
    // profiled.
    EXPECT_EQ(assistant.control<QProgressBar>("wheel")->maximum(), 0); // spinning

    // The profiling is asynchronous; only waiting lets its result switch the page to Info.
    ASSERT_TRUE(waitFor([&] { return assistant.flow().page() == SetupPage::Info; }));
    EXPECT_EQ(assistant.control<QProgressBar>("wheel")->maximum(), 1);
    // The taller page grew the window downwards; its top-left corner stayed.
    EXPECT_EQ(window->pos(), topLeft);
    EXPECT_EQ(window->height(), assistant.control("infoView")->height());
    EXPECT_GT(window->height(), assistant.control("startView")->height());

    EXPECT_EQ(text(assistant, "macType"), "Fixture Book 13");
    EXPECT_EQ(text(assistant, "macOS"), "Fixture Linux 1 (test)");
    EXPECT_EQ(text(assistant, "macProcessor"), "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
    EXPECT_EQ(text(assistant, "macProcessorSpeed"), "4 cores running at 1.6 Ghz");
    EXPECT_EQ(text(assistant, "macMemory"), "7.6 GB");
    EXPECT_EQ(text(assistant, "videoType"), "Intel, i915 (8086:5917)");
    EXPECT_EQ(text(assistant, "videoMemory"), "256 MB");
    EXPECT_EQ(text(assistant, "videoCoreImage"), "Supported");
    EXPECT_EQ(text(assistant, "information"),
              "You have an optimal configuration for Vistrel, all features will be enabled.");
    // Four cores at 1.6 GHz, 7.6 GB and 256 MB of video memory rate at the top level, 4.
    EXPECT_EQ(assistant.flow().settingsLevel(), 4);
    // The grade icons are the application's images.
    const QImage high = assistant.control<QLabel>("imageTotal")->pixmap().toImage();
    ASSERT_FALSE(high.isNull());
    EXPECT_EQ(high.size(), QSize(32, 32));
    // A greenish pixel at the centre of the 32x32 icon tells the top-grade image from the others.
    EXPECT_GT(qGreen(high.pixel(16, 16)), qRed(high.pixel(16, 16)));
    EXPECT_FALSE(assistant.control<QLabel>("imageVideoMemory")->pixmap().isNull());
    // A complete profile raises no alert, unlike the test without cpuinfo.
    EXPECT_TRUE(recorded.alerts.empty());

    // Recommendations: level 4 on one screen, but the file turned the effects off.
    click(assistant, "infoContinueButton");
    EXPECT_EQ(assistant.flow().page(), SetupPage::Recommendations);
    auto *live = assistant.control<QAbstractButton>("performLiveUpdates");
    auto *quality = assistant.control<QSlider>("liveUpdateQuality");
    auto *effects = assistant.control<QAbstractButton>("editorEffects");
    auto *larger = assistant.control<QRadioButton>("editorSizeLarger");
    auto *smaller = assistant.control<QRadioButton>("editorSizeSmaller");
    auto *reset = assistant.control<QAbstractButton>("setRecommendationButton");
    // Level 4 on one screen recommends live updates at quality 0 with the larger editor; only
    // effects come from the file, and that difference is what enables the reset button.
    EXPECT_TRUE(live->isChecked());
    EXPECT_EQ(quality->value(), 0);
    EXPECT_TRUE(larger->isChecked());
    EXPECT_FALSE(effects->isChecked());
    EXPECT_TRUE(reset->isEnabled());
    // The multi-screen text stays hidden with the single screen from services().
    EXPECT_FALSE(assistant.control("mmText")->isVisible());

    // The reset brings back the recommendation, effects included, and the button disables once
    // settings and recommendation match again.
    click(assistant, "setRecommendationButton");
    EXPECT_TRUE(effects->isChecked());
    EXPECT_FALSE(reset->isEnabled());

    // Two clicks on the live-update box show the button tracks each change: on after the first,
    // off once the box is back.
    click(assistant, "performLiveUpdates");
    EXPECT_FALSE(live->isChecked());
    EXPECT_TRUE(reset->isEnabled());
    click(assistant, "performLiveUpdates");
    EXPECT_FALSE(reset->isEnabled());

    // The slider is moved by value rather than clicked, and the same comparison runs for it.
    quality->setValue(1);
    EXPECT_TRUE(reset->isEnabled());
    quality->setValue(0);
    EXPECT_FALSE(reset->isEnabled());

    // The smaller editor is left chosen, so the written file must hold this choice instead of the
    // recommended larger one.
    click(assistant, "editorSizeSmaller");
    EXPECT_TRUE(smaller->isChecked());
    EXPECT_TRUE(reset->isEnabled());

    click(assistant, "settingsContinueButton");
    EXPECT_EQ(assistant.flow().page(), SetupPage::Startup);
    // The click turns the box on, from the false stored in the file.
    click(assistant, "startAtLogin");
    // Applying waits once for the other programs and only then writes the file, which
    // wroteAfterWait confirms.
    click(assistant, "applyButton");
    EXPECT_EQ(assistant.flow().page(), SetupPage::Finish);
    EXPECT_EQ(recorded.waits, 1);
    EXPECT_TRUE(recorded.wroteAfterWait);
    EXPECT_TRUE(recorded.alerts.empty());

    const auto stored = EditorPreferencesFile::read();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->get("pscShuffle").boolValue()); // kept
    EXPECT_EQ(stored->get("liveEditingQuality").doubleValue(), 0.0);
    EXPECT_TRUE(stored->get("liveUpdate").boolValue());
    EXPECT_TRUE(stored->get("editorEffects").boolValue());
    // The smaller editor choice is stored as 3.
    EXPECT_EQ(stored->get("editorWindowSize").intValue(), 3);
    // The update box was never touched; it stayed checked because the file had no autoUpdateCheck
    // key.
    EXPECT_TRUE(stored->get("autoUpdateCheck").boolValue());
    EXPECT_TRUE(stored->get("startAtLogin").boolValue());

    // The login item now starts the desktop application of this bundle tree.
    const auto item = KyLoginItems::isLoginItem("Vistrel.app");
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, std::string(VISTREL_BUNDLE_DIR) + "/Vistrel.app");

    // Finishing with the desktop-application choice left on opens it once and then terminates the
    // assistant.
    click(assistant, "finishButton");
    EXPECT_EQ(recorded.desktopOpened, 1);
    EXPECT_EQ(recorded.terminated, 1);
}

TEST_F(SetupAssistantTest, WithoutStartingVistrelFinishOnlyQuits)
{
    writeMachine(root);
    SetupAssistant assistant(services());
    ASSERT_NO_FATAL_FAILURE(goToTheStartupPage(assistant));
    // applySettings is called directly, without the apply button, so this run writes without going
    // through the wait and quit services.
    assistant.applySettings();
    // This click turns off starting the desktop application, which is why finishing only
    // terminates.
    click(assistant, "startVistrelButton");
    click(assistant, "finishButton");
    EXPECT_EQ(recorded.desktopOpened, 0);
    EXPECT_EQ(recorded.terminated, 1);
}

// Without an update host the automatic check cannot work: the box is off and disabled and says
// why, and the choice already stored (on, as the key is absent) is written back unchanged.
TEST_F(SetupAssistantTest, WithoutAnUpdateHostTheCheckIsNotOffered)
{
    // A null value removes the variable for the test's duration, so no host is configured.
    const ScopedEnvironment noHost(UpdateController::kHostVariable, nullptr);
    writeMachine(root);
    SetupAssistant assistant(services());
    // The box's state is set up when the assistant is built, before any page is shown.
    auto *box = assistant.control<QAbstractButton>("checkForUpdates");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->toolTip().contains(QLatin1String(UpdateController::kHostVariable)))
        << box->toolTip().toStdString();
    ASSERT_NO_FATAL_FAILURE(goToTheStartupPage(assistant));
    assistant.applySettings();
    const auto stored = EditorPreferencesFile::read();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->get("autoUpdateCheck").boolValue());
}

TEST_F(SetupAssistantTest, NoSystemInformationShowsTheAlertAndRecommendsTheLowest)
{
    // Without cpuinfo the profile fails: one alert, placeholder texts and level 0.
    writeMachine(root, /*withProcessors=*/false);
    SetupAssistant assistant(services());
    assistant.startUp();
    click(assistant, "startButton");
    ASSERT_TRUE(waitFor([&] { return assistant.flow().page() == SetupPage::Info; }));
    // Exactly one alert, in the message-plus-informative form built by the showAlert stub.
    ASSERT_EQ(recorded.alerts.size(), 1u);
    EXPECT_EQ(recorded.alerts[0], "Unfortunately no System Information could be retrieved / Unfortunately no System "
                                  "Information could be retrieved, please restart Vistrel and try again.");
    // A dash stands in for each fact that could not be read.
    EXPECT_EQ(text(assistant, "macType"), "-");
    EXPECT_EQ(assistant.flow().settingsLevel(), 0);

    // Level 0 recommends no live updates, quality 2, the smaller editor and no effects, as in the
    // level 0 rows of the PerformanceSettings table.
    click(assistant, "infoContinueButton");
    EXPECT_FALSE(assistant.control<QAbstractButton>("performLiveUpdates")->isChecked());
    EXPECT_EQ(assistant.control<QSlider>("liveUpdateQuality")->value(), 2);
    EXPECT_TRUE(assistant.control<QRadioButton>("editorSizeSmaller")->isChecked());
    EXPECT_FALSE(assistant.control<QAbstractButton>("editorEffects")->isChecked());
}

TEST_F(SetupAssistantTest, ADamagedPreferencesFileIsMovedAsideAndTheSettingsSaved)
{
    writeMachine(root);
    // A plist cut off inside its dict, which cannot be parsed.
    const std::string broken = "<?xml version=\"1.0\"?><plist><dict><key>liveUpdate</key>";
    writeFile(EditorPreferencesFile::path(), broken);

    SetupAssistant assistant(services());
    // Unreadable counts as empty for the check boxes.
    EXPECT_TRUE(assistant.control<QAbstractButton>("startAtLogin")->isChecked());
    ASSERT_NO_FATAL_FAILURE(goToTheStartupPage(assistant));
    // The unreadable file does not stop applying, and no alert is shown for it.
    click(assistant, "applyButton");
    EXPECT_EQ(assistant.flow().page(), SetupPage::Finish);
    EXPECT_TRUE(recorded.alerts.empty());
    // The damaged bytes are kept unchanged next to the file, with ".damaged" appended to its name.
    std::ifstream in(EditorPreferencesFile::path() + ".damaged", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
    const auto saved = EditorPreferencesFile::read();
    ASSERT_TRUE(saved);
    // A new, readable file is written in its place with the chosen settings.
    EXPECT_TRUE(saved->contains("startAtLogin"));
}
