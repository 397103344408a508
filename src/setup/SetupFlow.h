#pragma once
// The setup assistant's pages and the state behind them, without widgets.
//
//   Start --start--> StandBy --(profile loaded) initComplete--> Info --gotoSettings--> Recommendations
//   Recommendations --gotoStartup--> Startup --(settings written) settingsApplied--> Finish --finish--> End
//   gotoInfo returns to Info from anywhere.
//
// The machine level (settingsLevel) is 0 until the grading runs, and stays 0 when no system
// profile could be read. The recommendation button is enabled (and the multi-screen hint shown)
// as last evaluated: when the recommendations page opens, after resetRecommendation and after
// every settingUpdated.
//
// Used on the main thread only.
#include "platform/foundation/Value.h"
#include "setup/EditorPreferencesFile.h"
#include "setup/MachineGrading.h"
#include "setup/PerformanceSettings.h"
#include "setup/SetupLabels.h"

#include <functional>
#include <optional>
#include <string>

namespace vistrel {

enum class SetupPage { Start, StandBy, Info, Recommendations, Startup, Finish, End };

// The texts and grades of the information page.
struct SetupInfoPage {
    std::string machineType;
    std::string system;
    std::string processor;
    std::string processorSpeed;
    std::string memory;
    std::string videoType;
    std::string videoMemory;
    std::string imageSupport;
    MachineGrading grading; // its information text still to be translated
};

class SetupFlow {
public:
    // `screenCount` is asked whenever the recommendation is made or compared.
    SetupFlow(std::function<int()> screenCount, SetupLabels::Localizer localize);

    SetupPage page() const { return page_; }
    int settingsLevel() const { return settingsLevel_; }

    void startUp();
    void start();
    // Shows the information page; `facts` is nullopt when no system profile could be read, in which
    // case nothing is filled, the level stays 0 and false is returned.
    bool initComplete(const std::optional<MachineFacts> &facts);
    const std::optional<SetupInfoPage> &infoPage() const { return info_; }

    void gotoInfo();
    // The recommendation, then each setting the editor's preferences hold; then the comparison.
    void gotoSettings(const std::optional<Value> &editorPreferences);
    void gotoStartup();
    void resetRecommendation();
    // The user changed a setting control; `controls` is what the controls show now.
    void settingUpdated(const PerformanceSettings &controls);
    void settingsApplied();
    // Ends the flow; true when the desktop application is to be started.
    bool finish();

    const PerformanceSettings &settings() const { return settings_; }
    PerformanceSettings recommendation() const;
    bool recommendationButtonEnabled() const { return recommendationButtonEnabled_; }
    bool multiScreenHintVisible() const { return multiScreenHintVisible_; }

    const EditorPreferencesFile::StartupChoices &startupChoices() const { return startup_; }
    void setStartupChoices(const EditorPreferencesFile::StartupChoices &choices) { startup_ = choices; }
    bool startDesktopApplication() const { return startDesktopApplication_; }
    void setStartDesktopApplication(bool on) { startDesktopApplication_ = on; }

private:
    void setRecommendedSettings();
    void evaluateRecommendationsButton();

    std::function<int()> screenCount_;
    SetupLabels::Localizer localize_;
    SetupPage page_ = SetupPage::Start;
    int settingsLevel_ = 0;
    int videoMemory_ = 0;
    std::optional<SetupInfoPage> info_;
    PerformanceSettings settings_;
    bool recommendationButtonEnabled_ = false;
    bool multiScreenHintVisible_ = false;
    EditorPreferencesFile::StartupChoices startup_;
    bool startDesktopApplication_ = true;
};

} // namespace vistrel
