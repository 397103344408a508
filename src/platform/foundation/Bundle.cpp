/*
 * Builds Bundle values from a bundle directory. The constructor reads Contents/Info.plist once
 * into shared immutable state, and every accessor derives paths from the stored bundle path and
 * Info keys by string operations alone. main() picks the bundle path from VISTREL_BUNDLE or the
 * executable's location and caches the last Bundle it built. The suite paths climb a fixed number
 * of components from this bundle to the desktop application through removingLastComponents.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/PropertyList.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace vistrel {

namespace {

std::string_view trimTrailingSlashes(std::string_view path)
{
    // Keeps a lone "/" so the root is not trimmed to empty; "/a//" becomes "/a".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

std::string_view lastComponent(std::string_view path)
{
    path = trimTrailingSlashes(path);
    const auto slash = path.rfind('/');
    // With no slash, the whole path is one component.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string join(std::string_view dir, std::string_view name)
{
    std::string out(dir);
    // Avoids a doubled slash when dir already ends in one: "/" joined with "x" gives "/x".
    if (out.empty() || out.back() != '/')
        out += '/';
    out += name;
    return out;
}

bool isFile(const std::string &path)
{
    std::error_code ec;
    // The error_code overload makes a missing or unreadable path answer false instead of throwing.
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

struct Bundle::Private {
    std::string path;
    Value info;
};

Bundle::Bundle(std::string bundlePath)
{
    // Filled in completely before it is stored as const shared state, so copies never see it
    // change.
    auto p = std::make_shared<Private>();
    p->path = std::string(trimTrailingSlashes(bundlePath));
    const std::string plist = p->path + "/Contents/Info.plist";
    // A list that reads but is not a dictionary also falls back to an empty dictionary, so the
    // get() calls below always work on a dictionary.
    if (std::optional<Value> info = PropertyList::readDictionary(plist); info && info->isDictionary())
        p->info = std::move(*info);
    else
        p->info = Value::dictionary();
    d = std::move(p);
}

Bundle Bundle::main()
{
    static std::mutex mutex;
    static std::optional<Bundle> cached;

    std::string path;
    // An empty VISTREL_BUNDLE is treated as unset.
    if (const char *env = std::getenv("VISTREL_BUNDLE"); env && *env) {
        path = std::string(trimTrailingSlashes(env));
    } else {
        std::error_code ec;
        // If the link cannot be read the path is empty, and bundlePathForExecutable then yields an
        // empty bundle path.
        const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
        path = bundlePathForExecutable(exe);
    }
    // The path is worked out outside the lock, which guards only the cache. The cache is rebuilt,
    // and Info.plist reread, only when the path differs from the last one, e.g. after
    // VISTREL_BUNDLE changes.
    std::lock_guard lock(mutex);
    if (!cached || cached->bundlePath() != path)
        cached.emplace(path);
    return *cached;
}

const std::string &Bundle::bundlePath() const
{
    return d->path;
}

std::string Bundle::resourcePath() const
{
    return d->path + "/Contents/Resources";
}

std::string Bundle::executablePath() const
{
    std::string name = d->info.get("CFBundleExecutable").stringValue();
    // Fallback: "/opt/Foo.app" gives "Foo"; a folder named just ".app" keeps its name, because the
    // size check needs more than four characters.
    if (name.empty()) {
        name = std::string(lastComponent(d->path));
        if (name.size() > 4 && name.ends_with(".app"))
            name.resize(name.size() - 4);
    }
    return d->path + "/Contents/bin/" + name;
}

std::string Bundle::bundleIdentifier() const
{
    const Value &v = d->info.get("CFBundleIdentifier");
    return v.isString() ? v.string() : std::string();
}

std::string Bundle::shortVersionString() const
{
    const Value &v = d->info.get("CFBundleShortVersionString");
    return v.isString() ? v.string() : std::string();
}

const Value &Bundle::infoDictionary() const
{
    return d->info;
}

std::string Bundle::pathForResource(std::string_view name, std::string_view extension) const
{
    if (name.empty())
        return {};
    std::string file(name);
    if (!extension.empty()) {
        file += '.';
        file += extension;
    }
    const std::string resources = resourcePath();
    // The top resources folder is tried before en.lproj.
    for (const std::string &candidate : {join(resources, file), join(resources + "/en.lproj", file)}) {
        if (isFile(candidate))
            return candidate;
    }
    return {};
}

std::string Bundle::desktopApplicationPath() const
{
    const std::string_view name = lastComponent(d->path);
    // Any other bundle is its own desktop application.
    if (name != kEditorBundleName && name != kSetupAssistantBundleName)
        return d->path;
    // Three up from the editor; from the setup assistant that lands on the editor, three more.
    std::string path = removingLastComponents(d->path, 3);
    // From D/Contents/Resources/Vistrel Editor.app/Contents/Resources/Vistrel Setup Assistant.app,
    // three up gives D/Contents/Resources/Vistrel Editor.app, whose name triggers the second climb
    // to D.
    if (lastComponent(path) == kEditorBundleName)
        path = removingLastComponents(path, 3);
    return path;
}

std::string Bundle::editorPath() const
{
    return join(desktopApplicationPath() + "/Contents/Resources", kEditorBundleName);
}

std::string Bundle::setupAssistantPath() const
{
    return join(editorPath() + "/Contents/Resources", kSetupAssistantBundleName);
}

std::string Bundle::importerPath() const
{
    return join(desktopApplicationPath() + "/Contents/Resources", kImporterName);
}

std::string Bundle::reridevPath() const
{
    return join(desktopApplicationPath() + "/Contents/Resources", kReridevName);
}

std::string Bundle::removingLastComponents(std::string_view path, int count)
{
    for (int i = 0; i < count; ++i) {
        path = trimTrailingSlashes(path);
        const auto slash = path.rfind('/');
        // A relative path with no slash left, such as "a", becomes empty.
        if (slash == std::string_view::npos)
            return {};
        // A slash at index 0 leaves "/", so "/a" minus one component is "/", and removing more
        // stays at "/".
        path = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    }
    return std::string(path);
}

std::string Bundle::bundlePathForExecutable(std::string_view executablePath)
{
    const std::string dir = removingLastComponents(executablePath, 1);
    const std::string_view folder = lastComponent(dir);
    // e.g. /opt/X.app/Contents/bin/X: dir /opt/X.app/Contents/bin, contents /opt/X.app/Contents,
    // app /opt/X.app; the name must be longer than ".app" alone.
    if (folder == "bin" || folder == "Resources") {
        const std::string contents = removingLastComponents(dir, 1);
        const std::string app = removingLastComponents(contents, 1);
        if (lastComponent(contents) == "Contents" && lastComponent(app).ends_with(".app") &&
            lastComponent(app).size() > 4)
            return app;
    }
    // Any other layout falls back to the executable's folder.
    return dir;
}

} // namespace vistrel
