#pragma once
// The texts of the setup assistant's information page, built from the machine's facts.
//
//   speed            "%d Mhz", above 1000 MHz "%d.%d Ghz" (2660 -> "2.6 Ghz", 1000 -> "1000 Mhz")
//   processor speed  "%d cores running at %@" when cores > processors, else "%d processors running
//                    at %@" when processors > 1, else "Running at %@"
//   memory           "%d MB", above 1024 MB "%d.%d GB" (1536 -> "1.5 GB")
//   video card       "<vendor>, <model>", "Unknown videocard" when either is missing
//   video memory     "%d MB", "Unknown" when the adapter does not tell
//   image support    "Supported" / "Not-supported"
// Formats and words marked for translation go through `localize` (the table "setup"); a format's
// %d and %@ are filled in order, whatever the translation makes of the text around them.
#include "setup/MachineFacts.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vistrel {

class SetupLabels {
public:
    using Localizer = std::function<std::string(std::string_view key)>;

    // The text itself; what tests and untranslated runs use.
    static std::string untranslated(std::string_view key) { return std::string(key); }

    static std::string speedText(int megahertz);
    static std::string processorSpeedText(int processors, int cores, int megahertz, const Localizer &localize);
    static std::string memoryText(int megabytes);
    static std::string videoTypeText(const std::optional<std::string> &vendor, const std::optional<std::string> &model);
    static std::string videoMemoryText(int megabytes, bool known, const Localizer &localize);
    static std::string imageSupportText(bool supported, const Localizer &localize);

    // Fills each %d or %@ of `format` with the next argument; "%%" is a percent sign.
    static std::string fill(std::string_view format, const std::vector<std::string> &arguments);
};

} // namespace vistrel
