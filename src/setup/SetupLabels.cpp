/*
 * Turns the machine's numbers and names into display strings. Units are chosen by threshold and
 * decimals are truncated. Translatable formats are looked up through the localizer and then passed
 * to fill(), whose own placeholder scan does the substitution.
 */
#include "setup/SetupLabels.h"

#include "platform/base/Format.h"

namespace vistrel {

std::string SetupLabels::speedText(int megahertz)
{
    if (megahertz > 1000)
        return formatC("%d.%d Ghz", megahertz / 1000, (megahertz / 100) % 10);
    return formatC("%d Mhz", megahertz);
}

std::string SetupLabels::processorSpeedText(int processors, int cores, int megahertz, const Localizer &localize)
{
    const std::string speed = speedText(megahertz);
    if (cores > processors)
        return fill(localize("%d cores running at %@"), {std::to_string(cores), speed});
    if (processors > 1)
        return fill(localize("%d processors running at %@"), {std::to_string(processors), speed});
    return fill(localize("Running at %@"), {speed});
}

std::string SetupLabels::memoryText(int megabytes)
{
    if (megabytes > 1024)
        return formatC("%d.%d GB", megabytes / 1024, static_cast<int>((megabytes * 10LL / 1024) % 10));
    return formatC("%d MB", megabytes);
}

std::string SetupLabels::videoTypeText(const std::optional<std::string> &vendor,
                                       const std::optional<std::string> &model)
{
    if (!vendor || !model)
        return "Unknown videocard";
    return *vendor + ", " + *model;
}

std::string SetupLabels::videoMemoryText(int megabytes, bool known, const Localizer &localize)
{
    if (!known)
        return localize("Unknown");
    return formatC("%d MB", megabytes);
}

std::string SetupLabels::imageSupportText(bool supported, const Localizer &localize)
{
    return localize(supported ? "Supported" : "Not-supported");
}

std::string SetupLabels::fill(std::string_view format, const std::vector<std::string> &arguments)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        // A lone '%' at the very end has no following character and is copied as is.
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (c == 'd' || c == '@') {
                // Placeholders beyond the argument list expand to nothing, and surplus arguments
                // are ignored.
                if (next < arguments.size())
                    out += arguments[next++];
                ++i;
                continue;
            }
        }
        // Any other '%x' pair copies the '%' here and x on the next pass.
        out += format[i];
    }
    return out;
}

} // namespace vistrel
