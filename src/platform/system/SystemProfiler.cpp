/*
 * Builds a report in system profiler shape from Linux sources. Processor facts come from cpuinfo
 * and cpufreq, memory from meminfo, and machine names from DMI or the device tree; each DRM card
 * gives one display item, and the application's screens are read through Qt. report() gives
 * nullopt when the processors or the memory cannot be read. Every other fact is added only when
 * found, so a missing key leaves KySystemProfile to use its fallback. All paths hang from the
 * Sources roots, so the same parsing runs on fixture trees. distributionName reads the os-release
 * files in the order given and takes the first usable name.
 */
#include "platform/system/SystemProfiler.h"

#include "platform/foundation/FileUtils.h"
#include "platform/base/Format.h"
#include "platform/base/Log.h"
#include "platform/foundation/MainThread.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/utsname.h>
#include <utility>

namespace vistrel {

namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

std::optional<std::string> readText(const std::string &path)
{
    auto bytes = FileUtils::readFile(path);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// White space (and the NUL bytes that device-tree strings end with) cut at both ends, inner runs of
// white space collapsed to one blank.
std::string tidy(std::string_view text)
{
    std::string out;
    bool pendingBlank = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
            // A blank is only owed once text has started, so leading white space vanishes, and a
            // trailing blank that is still pending is never written: "  a \t b\0" gives "a b".
            pendingBlank = !out.empty();
            continue;
        }
        if (pendingBlank)
            out += ' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

// A one-line file's tidied content; nullopt when unreadable or empty.
std::optional<std::string> readLine(const std::string &path)
{
    auto text = readText(path);
    if (!text)
        return std::nullopt;
    std::string line = tidy(*text);
    if (line.empty())
        return std::nullopt;
    return line;
}

// /proc/cpuinfo: blocks separated by empty lines, each of "key<tab>: value" lines.
std::vector<Fields> parseCpuInfo(const std::string &text)
{
    // Starts with one empty block so the first lines have somewhere to go. Runs of empty lines
    // open only one new block, and an empty last block is dropped at the end.
    std::vector<Fields> blocks(1);
    size_t start = 0;
    // The test is <= so a text ending in a newline yields a final empty line; start then passes
    // the size and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        const size_t colon = line.find(':');
        if (tidy(line).empty()) {
            if (!blocks.back().empty())
                blocks.emplace_back();
            continue;
        }
        if (colon == std::string_view::npos)
            continue;
        // emplace keeps the first value for a key repeated within a block. Example: "model name\t:
        // Foo  CPU" is filed as "model name" with the value "Foo CPU".
        blocks.back().emplace(tidy(line.substr(0, colon)), tidy(line.substr(colon + 1)));
    }
    if (blocks.back().empty())
        blocks.pop_back();
    return blocks;
}

const std::string *field(const Fields &fields, std::string_view key)
{
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
}

// The processor facts: cores and packages from the topology lines when every processor has them,
// else one core per listed processor and no package count.
bool addProcessorFacts(const std::string &procRoot, const std::string &sysRoot, ValueDict &item)
{
    auto text = readText(procRoot + "/cpuinfo");
    if (!text)
        return false;
    const std::vector<Fields> blocks = parseCpuInfo(*text);
    std::vector<const Fields *> processors;
    for (const Fields &block : blocks) {
        // Only blocks with a "processor" line count as processors; every block is still searched
        // for the model name below.
        if (field(block, "processor"))
            processors.push_back(&block);
    }
    if (processors.empty())
        return false;

    std::set<std::pair<std::string, std::string>> cores;
    std::set<std::string> packages;
    // Example: two packages with four cores each and two threads per core list 16 processors but 8
    // distinct (physical id, core id) pairs, giving number_processors 8 and packages 2. If any
    // processor lacks either line, the topology is dropped for all of them.
    bool topology = true;
    for (const Fields *p : processors) {
        const std::string *package = field(*p, "physical id");
        const std::string *core = field(*p, "core id");
        if (!package || !core) {
            topology = false;
            break;
        }
        cores.emplace(*package, *core);
        packages.insert(*package);
    }
    if (topology) {
        item["number_processors"] = Value(static_cast<long long>(cores.size()));
        item["packages"] = Value(static_cast<long long>(packages.size()));
    } else {
        item["number_processors"] = Value(static_cast<long long>(processors.size()));
    }

    // The first key that has a non-empty value in any block wins, "model name" before "Processor";
    // when neither has one, cpu_type stays absent.
    for (const char *key : {"model name", "Processor"}) {
        const std::string *model = nullptr;
        for (const Fields &block : blocks) {
            if ((model = field(block, key)) && !model->empty())
                break;
            model = nullptr;
        }
        if (model) {
            item["cpu_type"] = Value(*model);
            break;
        }
    }

    // The kernel file under the proc root comes first. uname describes the running host, so it is
    // asked only when the root is the real /proc, which keeps fixture trees apart from the host.
    if (auto machine = readLine(procRoot + "/sys/kernel/arch"))
        item["cpu_architecture"] = Value(*machine);
    else if (utsname names {}; procRoot == "/proc" && ::uname(&names) == 0 && names.machine[0] != '\0')
        item["cpu_architecture"] = Value(std::string(names.machine));

    // The nominal speed: the base frequency where the driver tells it, else the highest
    // non-boosted one, else what the first processor reports now.
    long long megahertz = 0;
    const std::string cpufreq = sysRoot + "/devices/system/cpu/cpu0/cpufreq/";
    for (const char *file : {"base_frequency", "cpuinfo_max_freq"}) {
        if (auto khz = readLine(cpufreq + file)) {
            // The cpufreq files hold kHz: 1900000 gives 1900 MHz. A zero or unparsable value moves
            // on to the next file.
            megahertz = parseLeadingInteger(*khz) / 1000;
            if (megahertz > 0)
                break;
        }
    }
    if (megahertz <= 0) {
        // "2394.454" is truncated to 2394; a block without "cpu MHz" leaves the speed at 0.
        if (const std::string *mhz = field(*processors.front(), "cpu MHz"))
            megahertz = static_cast<long long>(parseLeadingDouble(*mhz));
    }
    // When no speed is found, current_processor_speed is left out.
    if (megahertz > 0)
        item["current_processor_speed"] = Value(formatC("%lld MHz", megahertz));
    return true;
}

bool addMemoryFacts(const std::string &procRoot, ValueDict &item)
{
    auto text = readText(procRoot + "/meminfo");
    if (!text)
        return false;
    // meminfo has no empty lines, so the cpuinfo parser gives one block that holds every line.
    for (const Fields &block : parseCpuInfo(*text)) {
        if (const std::string *total = field(block, "MemTotal")) {
            const long long kilobytes = parseLeadingInteger(*total);
            // Only a positive value in kB is accepted: "16318540 kB" gives 15936 MB after whole
            // division by 1024.
            if (kilobytes <= 0 || !total->ends_with("kB"))
                return false;
            item["physical_memory"] = Value(formatC("%lld MB", kilobytes / 1024));
            return true;
        }
    }
    return false;
}

void addMachineFacts(const std::string &sysRoot, ValueDict &item)
{
    const std::string dmi = sysRoot + "/class/dmi/id/";
    // The DMI product name comes first; otherwise the device tree's model string is used, and tidy
    // drops its trailing NUL.
    if (auto name = readLine(dmi + "product_name"))
        item["machine_name"] = Value(*name);
    else if (auto model = readLine(sysRoot + "/firmware/devicetree/base/model"))
        item["machine_name"] = Value(*model);
    // machine_model comes only from DMI; without it the key is absent.
    if (auto version = readLine(dmi + "product_version"))
        item["machine_model"] = Value(*version);
}

// "0x8086" and the like; nullopt when absent or not a hexadecimal number.
std::optional<long long> hexNumber(const std::optional<std::string> &text)
{
    if (!text)
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    // Base 16 accepts a 0x prefix, and the whole text must be used up: "0x10de" is read, while
    // "0x10de x" gives nullopt.
    const long long value = std::strtoll(text->c_str(), &end, 16);
    if (errno != 0 || end == text->c_str() || *end != '\0' || value < 0)
        return std::nullopt;
    return value;
}

std::string vendorName(long long id)
{
    switch (id) {
    case 0x8086: return "Intel";
    case 0x1002: return "AMD";
    case 0x10de: return "NVIDIA";
    // Other vendors are shown by number with at least four hex digits: 0x12 gives "0x0012".
    default: return formatC("0x%04llx", id);
    }
}

// One DRM card while the adapters are sorted: whether the firmware booted on it, its card number,
// and the display item it contributes.
struct Adapter {
    bool bootVga = false;
    long long card = 0;
    ValueDict item;
};

std::vector<Adapter> videoAdapters(const std::string &sysRoot)
{
    namespace fs = std::filesystem;
    std::vector<Adapter> adapters;
    std::error_code ec;
    for (fs::directory_iterator it(sysRoot + "/class/drm", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
        // Only "card" followed by digits alone names a card; connector entries such as
        // "card0-HDMI-A-1" fail the digit test.
        if (name.size() <= 4 || !name.starts_with("card") || !std::all_of(name.begin() + 4, name.end(), digit))
            continue;
        const std::string device = it->path().string() + "/device/";
        // Cards without a device directory are skipped.
        if (!FileUtils::isDirectory(device))
            continue;

        Adapter adapter;
        adapter.card = parseLeadingInteger(name.substr(4));
        adapter.bootVga = readLine(device + "boot_vga").value_or("") == "1";

        std::string driver;
        if (auto uevent = readText(device + "uevent")) {
            size_t start = 0;
            while (start < uevent->size()) {
                size_t end = uevent->find('\n', start);
                if (end == std::string::npos)
                    end = uevent->size();
                const std::string_view line(uevent->data() + start, end - start);
                start = end + 1;
                // A later DRIVER= line replaces an earlier one; the driver name leads the model
                // text.
                if (line.starts_with("DRIVER="))
                    driver = tidy(line.substr(7));
            }
        }
        const auto vendorId = hexNumber(readLine(device + "vendor"));
        const auto deviceId = hexNumber(readLine(device + "device"));
        std::string ids;
        if (vendorId && deviceId) {
            // Example: driver "amdgpu" with vendor 0x1002 and device 0x1234 gives vendor "AMD" and
            // model "amdgpu (1002:1234)". Without a driver the model is just the ids, and with
            // neither, sppci_model is left out.
            ids = formatC("%04llx:%04llx", *vendorId, *deviceId);
            adapter.item["spdisplays_vendor"] = Value(vendorName(*vendorId));
        }
        std::string model = driver;
        if (!ids.empty())
            model = model.empty() ? ids : model + " (" + ids + ")";
        if (!model.empty())
            adapter.item["sppci_model"] = Value(model);
        if (auto vram = readLine(device + "mem_info_vram_total")) {
            const long long bytes = parseLeadingInteger(*vram);
            // The file holds bytes: 8589934592 gives "8192 MB". A missing or zero size leaves
            // spdisplays_vram out, which videoMemoryKnown then reports as unknown.
            if (bytes > 0)
                adapter.item["spdisplays_vram"] = Value(formatC("%lld MB", bytes / (1024 * 1024)));
        }
        adapters.push_back(std::move(adapter));
    }
    // The adapter the firmware started on comes first, then by card number.
    std::sort(adapters.begin(), adapters.end(), [](const Adapter &a, const Adapter &b) {
        // True sorts before false, so the boot adapter comes first and the rest follow by card
        // number: card1 (boot), then card0, then card2.
        return a.bootVga != b.bootVga ? a.bootVga : a.card < b.card;
    });
    return adapters;
}

// Wraps items in the { _dataType, _items } shape that KySystemProfile::fromReport files by type.
Value dataType(const char *name, ValueArray items)
{
    ValueDict type;
    type["_dataType"] = Value(name);
    type["_items"] = Value(std::move(items));
    return Value(std::move(type));
}

// An os-release value: unquoted, or in double quotes with backslash escapes, or in single quotes.
std::string osReleaseValue(std::string_view raw)
{
    std::string out;
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Quote characters open and close without being copied, and quoted and unquoted pieces may
        // mix. Example Linux in double quotes gives Example Linux without the quotes.
        if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote && c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
            out += raw[++i];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

SystemProfiler::SystemProfiler() : SystemProfiler(Sources()) {}

SystemProfiler::SystemProfiler(Sources sources) : sources_(std::move(sources)) {}

std::optional<ValueArray> SystemProfiler::report() const
{
    ValueDict hardware;
    // Processors and memory are required: without either one the whole report is nullopt.
    if (!addProcessorFacts(sources_.procRoot, sources_.sysRoot, hardware)) {
        Log::logf("Cannot read the processors from %s/cpuinfo", sources_.procRoot.c_str());
        return std::nullopt;
    }
    if (!addMemoryFacts(sources_.procRoot, hardware)) {
        Log::logf("Cannot read the memory size from %s/meminfo", sources_.procRoot.c_str());
        return std::nullopt;
    }
    // Machine facts are optional and never fail the report.
    addMachineFacts(sources_.sysRoot, hardware);

    ValueArray displays;
    // The adapters come in boot-first order, so item 0, the one KySystemProfile reads, is the boot
    // adapter.
    for (Adapter &adapter : videoAdapters(sources_.sysRoot))
        displays.emplace_back(std::move(adapter.item));

    // The screens hang below the first adapter (which adapter drives which screen is not known
    // here); with no adapter they form an item of their own. Every screen can show Core Image
    // output, which is rendered on the processor.
    ValueArray screens;
    // A screens function in Sources replaces the Qt query, so the report can be built without a
    // GUI.
    for (const Screen &screen : sources_.screens ? sources_.screens() : applicationScreens()) {
        ValueDict driver;
        driver["_name"] = Value(screen.name);
        driver["spdisplays_resolution"] = Value(formatC("%d x %d", screen.pixelWidth, screen.pixelHeight));
        driver["spdisplays_coreimage"] = Value("spdisplays_supported");
        screens.emplace_back(std::move(driver));
    }
    if (!screens.empty()) {
        // With screens but no adapter, an item is made just to hold them; it is then no longer
        // empty, so videoCoreImageSupported still finds their drivers.
        if (displays.empty())
            displays.emplace_back(ValueDict{});
        displays.front().set("spdisplays_ndrvs", Value(std::move(screens)));
    }

    ValueArray report;
    report.push_back(dataType("SPHardwareDataType", {Value(std::move(hardware))}));
    report.push_back(dataType("SPDisplaysDataType", std::move(displays)));
    return report;
}

std::string SystemProfiler::distributionName() const
{
    // Files are tried in the given order. An unreadable file, or one with neither PRETTY_NAME nor
    // NAME, moves on to the next, and "Linux" is the last resort.
    for (const std::string &path : sources_.osReleaseFiles) {
        auto text = readText(path);
        if (!text)
            continue;
        std::map<std::string, std::string> values;
        size_t start = 0;
        while (start < text->size()) {
            size_t end = text->find('\n', start);
            if (end == std::string::npos)
                end = text->size();
            const std::string_view line(text->data() + start, end - start);
            start = end + 1;
            const size_t equals = line.find('=');
            // Comment lines and lines without '=' are skipped; a later assignment of the same key
            // wins.
            if (line.starts_with('#') || equals == std::string_view::npos)
                continue;
            values[std::string(line.substr(0, equals))] = osReleaseValue(line.substr(equals + 1));
        }
        // values[] inserts an empty string for an absent key, so a missing key reads as empty
        // here. Example: NAME=Example with VERSION="2 (x)" gives "Example 2 (x)".
        if (!values["PRETTY_NAME"].empty())
            return values["PRETTY_NAME"];
        if (!values["NAME"].empty())
            return values["VERSION"].empty() ? values["NAME"] : values["NAME"] + " " + values["VERSION"];
    }
    return "Linux";
}

std::vector<SystemProfiler::Screen> SystemProfiler::applicationScreens()
{
    std::vector<Screen> screens;
    // Screens are read only under a GUI application; a plain core application, or none, gives an
    // empty list.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return screens;
    runOnMain(
        [&screens] {
            // The application is checked again on the main thread, where the screens are read, and
            // an empty list results if it is no longer a GUI application.
            if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
                return;
            for (QScreen *screen : QGuiApplication::screens()) {
                // Geometry is in device-independent pixels, and the device pixel ratio turns it
                // into physical pixels: 1440 x 900 at ratio 2 gives 2880 x 1800.
                const QSize size = screen->geometry().size() * screen->devicePixelRatio();
                screens.push_back({screen->name().toStdString(), size.width(), size.height()});
            }
        },
        true);
    return screens;
}

} // namespace vistrel
