/*
 * Holds the assistant's page and settings state without widgets. Most navigation calls only set
 * the page. initComplete turns machine facts into the information page's texts and keeps the level
 * and video memory; these two and the screen count make every recommendation. gotoSettings,
 * resetRecommendation and settingUpdated rewrite the settings and then re-evaluate the button and
 * hint, which no other call changes.
 */
#include "setup/SetupFlow.h"

namespace vistrel {

SetupFlow::SetupFlow(std::function<int()> screenCount, SetupLabels::Localizer localize)
    : screenCount_(std::move(screenCount)), localize_(std::move(localize))
{
    // A missing localizer becomes the identity, so the label builders can always call it.
    if (!localize_)
        localize_ = SetupLabels::untranslated;
}

void SetupFlow::startUp()
{
    page_ = SetupPage::Start;
}

void SetupFlow::start()
{
    page_ = SetupPage::StandBy;
}

bool SetupFlow::initComplete(const std::optional<MachineFacts> &facts)
{
    page_ = SetupPage::Info;
    // The page switches first, so a failed profile still shows Info while info_ and the level keep
    // their old values.
    if (!facts)
        return false;

    SetupInfoPage info;
    info.machineType = facts->machineName;
    info.system = facts->systemName;
    info.processor = facts->cpuType;
    info.processorSpeed = SetupLabels::processorSpeedText(facts->numberOfProcessors, facts->numberOfCores,
                                                          facts->processorSpeed, localize_);
    info.memory = SetupLabels::memoryText(facts->mainMemory);
    info.videoType = SetupLabels::videoTypeText(facts->videoVendor, facts->videoModel);
    info.videoMemory = SetupLabels::videoMemoryText(facts->videoMemory, facts->videoMemoryKnown, localize_);
    info.imageSupport = SetupLabels::imageSupportText(facts->coreImageSupported, localize_);
    info.grading = MachineGrading::grade(*facts);
    settingsLevel_ = info.grading.settingsLevel;
    videoMemory_ = facts->videoMemory;
    info_ = std::move(info);
    return true;
}

void SetupFlow::gotoInfo()
{
    page_ = SetupPage::Info;
}

void SetupFlow::gotoSettings(const std::optional<Value> &editorPreferences)
{
    setRecommendedSettings();
    // Stored editor settings override the recommendation, so the button may be enabled as soon as
    // the page opens.
    if (editorPreferences)
        EditorPreferencesFile::applyStoredSettings(*editorPreferences, settings_);
    evaluateRecommendationsButton();
    page_ = SetupPage::Recommendations;
}

void SetupFlow::gotoStartup()
{
    page_ = SetupPage::Startup;
}

void SetupFlow::resetRecommendation()
{
    setRecommendedSettings();
    evaluateRecommendationsButton();
}

void SetupFlow::settingUpdated(const PerformanceSettings &controls)
{
    settings_ = controls;
    evaluateRecommendationsButton();
}

void SetupFlow::settingsApplied()
{
    page_ = SetupPage::Finish;
}

bool SetupFlow::finish()
{
    page_ = SetupPage::End;
    return startDesktopApplication_;
}

PerformanceSettings SetupFlow::recommendation() const
{
    // Without a screen-count callback, one screen is assumed.
    return PerformanceSettings::recommended(settingsLevel_, screenCount_ ? screenCount_() : 1, videoMemory_);
}

void SetupFlow::setRecommendedSettings()
{
    settings_ = recommendation();
}

void SetupFlow::evaluateRecommendationsButton()
{
    // E.g. changing one control away from the recommendation enables the button, and changing it
    // back disables it again.
    recommendationButtonEnabled_ = settings_ != recommendation();
    multiScreenHintVisible_ = (screenCount_ ? screenCount_() : 1) > 1;
}

} // namespace vistrel
