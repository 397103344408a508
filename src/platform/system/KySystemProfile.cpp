/*
 * Answers hardware questions from one profile dictionary keyed by data type. fromReport files each
 * report element under its "_dataType", and every query reads through hardwareItem (the first
 * hardware item) or displayItems (the display item list). Speeds and memory sizes are stored as
 * text with a unit, and scaledNumber or videoMemory turn them into whole megahertz or megabytes,
 * scaling only when the second word names the larger unit. The processor-family checks all search
 * the uppercased cpuType text, so its fallback makes each of them false. Nothing is cached: each
 * query reads the held value again.
 */
#include "platform/system/KySystemProfile.h"

#include "platform/base/Format.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace vistrel {

namespace {

// The data-type keys the report is filed under; fromReport stores elements by the same strings
// found in their "_dataType".
const char *const kHardware = "SPHardwareDataType";
const char *const kDisplays = "SPDisplaysDataType";

// The text split at every single blank, as a component split does it ("a  b" gives "a", "", "b").
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t blank = text.find(' ', start);
        // Always pushes at least one piece, so parts[0] exists even for empty text: "1 GB" gives
        // "1", "GB", and "" gives one empty piece.
        out.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            return out;
        start = blank + 1;
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // Texts of different lengths compare unequal at once, so std::equal never reads past the end
    // of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A number with an optional unit ("2.4 GHz", "512 MB"): the first word as a single-precision
// number, times `factor` when the second word is `unit` (ignoring case), truncated toward zero.
int scaledNumber(const Value &value, std::string_view unit, float factor)
{
    const std::vector<std::string> parts = words(value.stringValue());
    // With "2.4 GHz" this is 2.4f, which the factor 1000 turns into 2400; "1900 MHz" does not name
    // the unit, so it stays 1900.
    float number = static_cast<float>(parseLeadingDouble(parts[0]));
    if (parts.size() > 1 && equalsIgnoringCase(parts[1], unit))
        number *= factor;
    return static_cast<int>(number);
}

} // namespace

KySystemProfile::KySystemProfile() : profile_(ValueDict{}) {}

KySystemProfile::KySystemProfile(Value profile) : profile_(std::move(profile)) {}

KySystemProfile KySystemProfile::fromReport(const ValueArray &report)
{
    ValueDict byType;
    for (const Value &element : report) {
        const Value &type = element.get("_dataType");
        if (!type.isNull())
            byType[type.stringValue()] = element;
    }
    return KySystemProfile(Value(std::move(byType)));
}

const Value &KySystemProfile::hardwareItem() const
{
    // Every hardware query reads through this one item, so only the first element of the hardware
    // type counts.
    return profile_.get(kHardware).get("_items").at(0);
}

const Value &KySystemProfile::displayItems() const
{
    return profile_.get(kDisplays).get("_items");
}

int KySystemProfile::numberOfCores() const
{
    return static_cast<int>(hardwareItem().get("number_processors").intValue());
}

int KySystemProfile::numberOfProcessors() const
{
    const Value &item = hardwareItem();
    // SystemProfiler writes "packages" only when every processor listed its topology; otherwise
    // the core count stands in for the processor count.
    if (item.contains("packages"))
        return static_cast<int>(item.get("packages").intValue());
    return static_cast<int>(item.get("number_processors").intValue());
}

int KySystemProfile::processorSpeed() const
{
    return scaledNumber(hardwareItem().get("current_processor_speed"), "GHz", 1000.0f);
}

std::string KySystemProfile::cpuType() const
{
    const Value &type = hardwareItem().get("cpu_type");
    return type.isNull() ? "Unknown CPU type" : type.stringValue();
}

std::optional<std::string> KySystemProfile::cpuArchitecture() const
{
    const Value &architecture = hardwareItem().get("cpu_architecture");
    if (!architecture.isString())
        return std::nullopt;
    return architecture.string();
}

std::string KySystemProfile::machineName() const
{
    const Value &name = hardwareItem().get("machine_name");
    return name.isNull() ? "Unknown machine name" : name.stringValue();
}

std::optional<std::string> KySystemProfile::machineModel() const
{
    const Value &model = hardwareItem().get("machine_model");
    if (model.isNull())
        return std::nullopt;
    return model.stringValue();
}

bool KySystemProfile::powerPC() const
{
    // The fallback "Unknown CPU type" contains none of the markers, so without a CPU type every
    // family check below is false.
    return upper(cpuType()).find("POWERPC") != std::string::npos;
}

bool KySystemProfile::powerPCG3() const
{
    // Each G check requires powerPC first, so a processor name that is not PowerPC but contains
    // "G4" does not count.
    return powerPC() && upper(cpuType()).find("G3") != std::string::npos;
}

bool KySystemProfile::powerPCG4() const
{
    return powerPC() && upper(cpuType()).find("G4") != std::string::npos;
}

bool KySystemProfile::powerPCG5() const
{
    return powerPC() && upper(cpuType()).find("G5") != std::string::npos;
}

bool KySystemProfile::intel() const
{
    return upper(cpuType()).find("INTEL") != std::string::npos;
}

int KySystemProfile::mainMemory() const
{
    // Returns 0 before reaching hardwareItem when the hardware type has no items. "15936 MB" gives
    // 15936 and "16 GB" gives 16384.
    if (profile_.get(kHardware).get("_items").size() == 0)
        return 0;
    return scaledNumber(hardwareItem().get("physical_memory"), "GB", 1024.0f);
}

std::optional<std::string> KySystemProfile::videoVendor() const
{
    const Value &vendor = displayItems().at(0).get("spdisplays_vendor");
    if (vendor.isNull())
        return std::nullopt;
    const std::string text = vendor.stringValue();
    // Keeps the first word only: "NVIDIA Corporation" gives "NVIDIA"; a text without a blank comes
    // back whole.
    return text.substr(0, text.find(' '));
}

std::optional<std::string> KySystemProfile::videoModel() const
{
    // The empty check comes before at(0), and answers "Unknown" rather than none.
    if (displayItems().size() == 0)
        return "Unknown";
    const Value &model = displayItems().at(0).get("sppci_model");
    if (model.isNull())
        return std::nullopt;
    const std::string text = model.stringValue();
    // The text between the first and the second "ATY," (to the end when there is no second).
    const std::string marker = "ATY,";
    const size_t first = text.find(marker);
    if (first == std::string::npos)
        return text;
    const size_t start = first + marker.size();
    const size_t second = text.find(marker, start);
    // "ATY,RadeonATY,X" gives "Radeon"; a model without the marker was already returned unchanged.
    return text.substr(start, second == std::string::npos ? std::string::npos : second - start);
}

bool KySystemProfile::videoMemoryIntegratedShared() const
{
    return displayItems().at(0).get("spdisplays_vram").stringValue() == "spdisplays_integrated_vram";
}

int KySystemProfile::videoMemory() const
{
    if (displayItems().size() == 0)
        return 0;
    const Value &item = displayItems().at(0);
    // Prefers "spdisplays_vram" and takes the underscored key only when it is absent.
    const Value &vram = item.contains("spdisplays_vram") ? item.get("spdisplays_vram")
                                                         : item.get("_spdisplays_vram");
    const std::string text = vram.stringValue();
    if (text == "spdisplays_integrated_vram")
        return 64;
    const std::vector<std::string> parts = words(text);
    // Only the integer part of the first word is taken: "1024 MB" gives 1024 and "2 GB" gives
    // 2048.
    int megabytes = static_cast<int>(parseLeadingInteger(parts[0]));
    if (parts.size() > 1 && equalsIgnoringCase(parts[1], "GB"))
        megabytes *= 1024;
    return megabytes;
}

bool KySystemProfile::videoMemoryKnown() const
{
    const Value &item = displayItems().at(0);
    // Only the presence of either key counts; its value is not looked at.
    return item.contains("spdisplays_vram") || item.contains("_spdisplays_vram");
}

bool KySystemProfile::videoCoreImageSupported(bool postLeopard) const
{
    // Releases after 10.5 answer at once, without looking at the displays.
    if (postLeopard)
        return true;
    const Value &items = displayItems();
    // The isArray test is part of each loop condition, so a display entry that is not an array
    // ends the scan and the answer is false.
    for (size_t n = 0; n < items.size() && items.isArray(); ++n) {
        const Value &item = items.at(n);
        // Empty display items are skipped rather than ending the scan.
        if (item.size() == 0)
            continue;
        const Value &drivers = item.get("spdisplays_ndrvs");
        for (size_t i = 0; i < drivers.size() && drivers.isArray(); ++i) {
            const std::string support = drivers.at(i).get("spdisplays_coreimage").stringValue();
            // One driver of any display item giving any of these three values, in any case, is
            // enough. SystemProfiler marks every screen "spdisplays_supported", so any screen it
            // found makes the answer true.
            for (const char *accepted : {"spdisplays_supported", "spdisplays_hardware", "spdisplays_software"}) {
                if (equalsIgnoringCase(support, accepted))
                    return true;
            }
        }
    }
    return false;
}

} // namespace vistrel
