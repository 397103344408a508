/*
 * Reads and writes the single autostart file. Adding builds a [Desktop Entry] text with an escaped
 * Name and Exec line and writes it in one step. Lookup and removal parse the file back with
 * DesktopEntry and map the Exec program to its bundle path. Lookup matches the path's last
 * component, removal the name without ".app".
 */
#include "platform/system/KyLoginItems.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/system/DesktopEntry.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace vistrel {

namespace {

namespace fs = std::filesystem;

bool hasAppExtension(const std::string &path)
{
    const std::string last = fs::path(path).filename().string();
    const size_t dot = last.rfind('.');
    // dot > 0 keeps a file named just ".app" from counting. The test is case-sensitive, so "X.APP"
    // does not match.
    return dot != std::string::npos && dot > 0 && last.substr(dot + 1) == "app";
}

std::string lastComponent(const std::string &path)
{
    return fs::path(path).filename().string();
}

// The bundle that holds `program` as "<X>.app/Contents/bin/<exe>", else the program itself.
std::string itemPathForProgram(const std::string &program)
{
    const fs::path exe(program);
    const fs::path bin = exe.parent_path();
    const fs::path contents = bin.parent_path();
    const fs::path bundle = contents.parent_path();
    // "/Apps/Vistrel.app/Contents/bin/vistrel" gives "/Apps/Vistrel.app". "/usr/bin/vistrel" is
    // returned as it is, since its grandparent is not "Contents".
    if (bin.filename() == "bin" && contents.filename() == "Contents" && hasAppExtension(bundle.string()))
        return bundle.string();
    return program;
}

std::string itemName(const std::string &path)
{
    std::string name = lastComponent(path);
    if (hasAppExtension(name))
        name.resize(name.size() - 4);
    return name;
}

// The path of the item in the autostart file; nullopt when there is no active, readable item.
std::optional<std::string> currentItemPath()
{
    auto bytes = FileUtils::readFile(KyLoginItems::autostartFile());
    if (!bytes)
        return std::nullopt;
    const std::string text(bytes->begin(), bytes->end());
    const auto entry = DesktopEntry::readGroup(text, "Desktop Entry");
    if (!entry)
        return std::nullopt;
    auto hidden = entry->find("Hidden");
    if (hidden != entry->end() && hidden->second == "true")
        return std::nullopt;
    auto exec = entry->find("Exec");
    if (exec == entry->end())
        return std::nullopt;
    const auto arguments = DesktopEntry::execArguments(exec->second);
    // execArguments never returns an empty list, so front() exists. An empty first argument counts
    // as no item.
    if (!arguments || arguments->front().empty())
        return std::nullopt;
    return itemPathForProgram(arguments->front());
}

} // namespace

std::string KyLoginItems::autostartFile()
{
    const char *config = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is passed over in favour of ~/.config.
    const std::string folder = config && config[0] == '/' ? std::string(config) : Paths::home() + "/.config";
    return folder + "/autostart/vistrel.desktop";
}

std::optional<std::string> KyLoginItems::isLoginItem(const std::string &name)
{
    auto path = currentItemPath();
    if (path && lastComponent(*path) == name)
        return path;
    return std::nullopt;
}

void KyLoginItems::removeLoginItem(const std::string &name)
{
    std::string itemToRemove = name;
    if (hasAppExtension(itemToRemove))
        itemToRemove.resize(itemToRemove.size() - 4);
    Log::logf("remove login item %s", itemToRemove.c_str());
    auto path = currentItemPath();
    // The file is deleted only when the item it holds has this name; a failed unlink goes
    // unnoticed.
    if (path && itemName(*path) == itemToRemove)
        ::unlink(autostartFile().c_str());
}

void KyLoginItems::addLoginItem(const std::string &givenPath)
{
    Log::logf("adding login item %s", givenPath.c_str());
    std::string path = givenPath;
    // Trailing slashes would leave an empty last component and so an empty name; a lone "/" is
    // kept.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::string program = hasAppExtension(path) ? Bundle(path).executablePath() : path;
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n";
    text += "Name=" + DesktopEntry::escapeString(itemName(path)) + "\n";
    text += "Exec=" + DesktopEntry::execValue({program}) + "\n";
    // The whole file is replaced, so any other keys it held are lost.
    FileUtils::writeFileAtomically(autostartFile(), text);
}

} // namespace vistrel
