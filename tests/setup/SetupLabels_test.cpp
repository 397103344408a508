// The label formats of the information page.
#include "setup/SetupLabels.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace vistrel;

// Above 1000 MHz speeds show in Ghz with one decimal cut, not rounded: 2660 gives 2.6, 3999 gives
// 3.9 and 1001 gives 1.0, while 1000 itself stays "1000 Mhz".
TEST(SetupLabels, SpeedMemoryAndVideoTexts)
{
    struct {
        int megahertz;
        const char *text;
    } speeds[] = {{2660, "2.6 Ghz"}, {2400, "2.4 Ghz"}, {1001, "1.0 Ghz"}, {1000, "1000 Mhz"}, {800, "800 Mhz"},
                  {3999, "3.9 Ghz"}, {0, "0 Mhz"}};
    for (const auto &s : speeds)
        EXPECT_EQ(SetupLabels::speedText(s.megahertz), s.text) << s.megahertz;

    // Memory follows the same cut: up to 1024 MB in megabytes, above it in GB, so 15936 / 1024 =
    // 15.56 shows as "15.5 GB".
    struct {
        int megabytes;
        const char *text;
    } memories[] = {{512, "512 MB"}, {1024, "1024 MB"}, {1025, "1.0 GB"}, {1536, "1.5 GB"}, {3072, "3.0 GB"},
                    {15936, "15.5 GB"}};
    for (const auto &m : memories)
        EXPECT_EQ(SetupLabels::memoryText(m.megabytes), m.text) << m.megabytes;

    // Video memory stays in megabytes; unknown memory says so instead of "0 MB".
    EXPECT_EQ(SetupLabels::videoMemoryText(2048, true, SetupLabels::untranslated), "2048 MB");
    EXPECT_EQ(SetupLabels::videoMemoryText(0, false, SetupLabels::untranslated), "Unknown");

    EXPECT_EQ(SetupLabels::videoTypeText("AMD", "amdgpu (1002:73bf)"), "AMD, amdgpu (1002:73bf)");
    // Missing vendor or missing model both give the same "Unknown videocard" text.
    EXPECT_EQ(SetupLabels::videoTypeText(std::nullopt, "Unknown"), "Unknown videocard");
    EXPECT_EQ(SetupLabels::videoTypeText("Intel", std::nullopt), "Unknown videocard");

    EXPECT_EQ(SetupLabels::imageSupportText(true, SetupLabels::untranslated), "Supported");
    EXPECT_EQ(SetupLabels::imageSupportText(false, SetupLabels::untranslated), "Not-supported");
}

TEST(SetupLabels, ProcessorSpeedPicksCoresProcessorsOrPlainFormat)
{
    // The four calls cover a cores text for 2 processors with 4 cores and for 1 with 8, a
    // processors text for 2 with 2, and the plain text for 1 with 1.
    const auto u = SetupLabels::untranslated;
    EXPECT_EQ(SetupLabels::processorSpeedText(2, 4, 2660, u), "4 cores running at 2.6 Ghz");
    EXPECT_EQ(SetupLabels::processorSpeedText(2, 2, 2660, u), "2 processors running at 2.6 Ghz");
    EXPECT_EQ(SetupLabels::processorSpeedText(1, 1, 800, u), "Running at 800 Mhz");
    EXPECT_EQ(SetupLabels::processorSpeedText(1, 8, 1000, u), "8 cores running at 1000 Mhz");
}

TEST(SetupLabels, TranslatedFormatsAreFilledInOrderWhateverTheLocale)
{
    // A decimal-comma locale must not turn "2.6 Ghz" into "2,6 Ghz".
    const char *old = std::setlocale(LC_ALL, nullptr);
    // The locale name is copied, because a later setlocale call may overwrite the string it
    // returns.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Translates only the cores key, whose doubled percent sign must come out as one.
    auto german = [](std::string_view key) -> std::string {
        if (key == "%d cores running at %@")
            return "%d Kerne mit %@ (100%%)";
        return std::string(key);
    };
    // Even under the German locale the speed keeps its decimal point and the arguments fill in
    // order.
    EXPECT_EQ(SetupLabels::processorSpeedText(1, 4, 2660, german), "4 Kerne mit 2.6 Ghz (100%)");
    EXPECT_EQ(SetupLabels::memoryText(1536), "1.5 GB");
    // Restores the saved locale, so later tests run under the one in force before.
    std::setlocale(LC_ALL, saved.c_str());

    // Missing arguments leave nothing behind; extra ones are dropped.
    EXPECT_EQ(SetupLabels::fill("%@ and %@", {"a"}), "a and ");
    EXPECT_EQ(SetupLabels::fill("%d", {"1", "2"}), "1");
}
