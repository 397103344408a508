// Bundle discovery on a fake installed tree (with spaces in every name that has them):
//
//   <tmp>/Program Files/Vistrel.app/Contents/{Info.plist, bin/Vistrel, Resources/}
//       Resources/{Vistrel Importer, Vistrel Reridev, ExamplePhoto.jpg, en.lproj/Only English.txt}
//       Resources/Vistrel Editor.app/Contents/{Info.plist, bin/Vistrel Editor, Resources/}
//           Resources/Vistrel Setup Assistant.app/Contents/{Info.plist, bin/Vistrel Setup Assistant}
#include "platform/foundation/Bundle.h"

#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace vistrel;
namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, since the ofstream alone cannot open a file in a
// folder that does not exist; the single character keeps the file from being empty.
void touch(const fs::path &path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Lays out a bundle with an empty Resources folder, a dummy executable under Contents/bin and an
// Info.plist naming that executable, the identifier and version 2.6. An ASSERT_TRUE inside this
// void helper ends only the helper, so a failed write is reported while SetUp carries on.
void makeBundle(const fs::path &app, const std::string &executable, const std::string &identifier)
{
    fs::create_directories(app / "Contents/Resources");
    touch(app / "Contents/bin" / executable);
    ASSERT_TRUE(PropertyList::writeFile((app / "Contents/Info.plist").string(),
                                        Value::dictionary({{"CFBundleExecutable", executable},
                                                           {"CFBundleIdentifier", identifier},
                                                           {"CFBundleShortVersionString", "2.6"}})));
}

// Sets one environment variable, or removes it when given nullopt, and on destruction restores the
// earlier value or its absence, so a test of Bundle::main does not leave VISTREL_BUNDLE behind for
// later tests.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::optional<std::string> &value) : name_(name)
    {
        if (const char *old = std::getenv(name))
            saved_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char *name_;
    std::optional<std::string> saved_;
};

// Builds the nested tree from the file header in a fresh temporary folder for each test, so the
// three bundles and the loose tools always sit at the same relative places.
class BundleTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names hold spaces so that path handling which splits on whitespace would fail here.
        desktop = tmp.path().toStdString() + "/Program Files/Vistrel.app";
        editor = desktop + "/Contents/Resources/Vistrel Editor.app";
        setup = editor + "/Contents/Resources/Vistrel Setup Assistant.app";
        makeBundle(desktop, "Vistrel", "org.vistrel.Vistrel.desktop");
        makeBundle(editor, "Vistrel Editor", "org.vistrel.Vistrel");
        makeBundle(setup, "Vistrel Setup Assistant", "org.vistrel.Vistrel.setup");
        touch(desktop + "/Contents/Resources/Vistrel Importer");
        touch(desktop + "/Contents/Resources/Vistrel Reridev");
        touch(desktop + "/Contents/Resources/ExamplePhoto.jpg");
        touch(desktop + "/Contents/Resources/en.lproj/Only English.txt");
    }

    // QTemporaryDir removes the whole tree when the fixture is destroyed at the end of each test.
    QTemporaryDir tmp;
    std::string desktop, editor, setup;
};

} // namespace

TEST_F(BundleTree, ReadsInfoAndPaths)
{
    // Given with a trailing slash, which bundlePath is expected to drop.
    const Bundle b(editor + "/");
    EXPECT_EQ(b.bundlePath(), editor);
    EXPECT_EQ(b.resourcePath(), editor + "/Contents/Resources");
    EXPECT_EQ(b.executablePath(), editor + "/Contents/bin/Vistrel Editor");
    EXPECT_TRUE(fs::exists(b.executablePath()));
    EXPECT_EQ(b.bundleIdentifier(), "org.vistrel.Vistrel");
    EXPECT_EQ(b.shortVersionString(), "2.6");

    // Without an Info.plist: empty answers, the executable named after the bundle.
    const Bundle bare(tmp.path().toStdString() + "/Bare Thing.app");
    EXPECT_EQ(bare.bundleIdentifier(), "");
    // The folder was never created, so nothing is read from disk; the executable name falls back
    // to the bundle folder's name without .app.
    EXPECT_EQ(bare.executablePath(), tmp.path().toStdString() + "/Bare Thing.app/Contents/bin/Bare Thing");
}

TEST_F(BundleTree, FindsResources)
{
    const Bundle b(desktop);
    const std::string res = desktop + "/Contents/Resources";
    EXPECT_EQ(b.pathForResource("ExamplePhoto", "jpg"), res + "/ExamplePhoto.jpg");
    // With an empty extension the first argument is taken as the whole file name.
    EXPECT_EQ(b.pathForResource("ExamplePhoto.jpg", ""), res + "/ExamplePhoto.jpg");
    // The lookup also reaches the en.lproj subfolder when the file is not directly in Resources.
    EXPECT_EQ(b.pathForResource("Only English", "txt"), res + "/en.lproj/Only English.txt");
    EXPECT_EQ(b.pathForResource("Missing", "jpg"), "");
    EXPECT_EQ(b.pathForResource("Vistrel Editor", "app"), ""); // a folder is not a resource file
}

TEST_F(BundleTree, EveryProgramFindsItsSiblings)
{
    // Every program, however deep in the nesting, must report the same three bundle paths and the
    // same two tools.
    for (const std::string &own : {desktop, editor, setup}) {
        const Bundle b(own);
        SCOPED_TRACE(own);
        EXPECT_EQ(b.desktopApplicationPath(), desktop);
        EXPECT_EQ(b.editorPath(), editor);
        EXPECT_EQ(b.setupAssistantPath(), setup);
        EXPECT_EQ(b.importerPath(), desktop + "/Contents/Resources/Vistrel Importer");
        EXPECT_EQ(b.reridevPath(), desktop + "/Contents/Resources/Vistrel Reridev");
        EXPECT_TRUE(fs::exists(b.setupAssistantPath() + "/Contents/Info.plist"));
        EXPECT_TRUE(fs::exists(b.importerPath()));
    }
    // From the setup assistant the desktop application is six components up: its own .app,
    // Resources, Contents, the editor's .app, Resources, Contents; from the editor it is three.
    EXPECT_EQ(Bundle(setup).desktopApplicationPath(), Bundle::removingLastComponents(setup, 6));
    EXPECT_EQ(Bundle(editor).desktopApplicationPath(), Bundle::removingLastComponents(editor, 3));
}

TEST_F(BundleTree, MainBundleFromTheExecutableOrTheEnvironment)
{
    struct Case {
        std::string executable;
        std::string bundle;
    };
    // The last two rows show that neither a Contents/bin parent without a .app folder above it nor
    // a plain bin folder counts as a bundle.
    const std::vector<Case> cases = {
        {desktop + "/Contents/bin/Vistrel", desktop},
        {editor + "/Contents/bin/Vistrel Editor", editor},
        {setup + "/Contents/bin/Vistrel Setup Assistant", setup},
        // The command-line tools belong to the desktop application that holds them.
        {desktop + "/Contents/Resources/Vistrel Importer", desktop},
        {desktop + "/Contents/Resources/Vistrel Reridev", desktop},
        // Not inside a bundle: the executable's folder.
        {"/usr/local/bin/tool", "/usr/local/bin"},
        {"/opt/x/Contents/bin/tool", "/opt/x/Contents/bin"},
        {"/opt/Not An App/bin/tool", "/opt/Not An App/bin"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Bundle::bundlePathForExecutable(c.executable), c.bundle) << c.executable;

    {
        // When VISTREL_BUNDLE is set, Bundle::main answers from it rather than from the running
        // test binary.
        ScopedEnv env("VISTREL_BUNDLE", editor);
        EXPECT_EQ(Bundle::main().bundlePath(), editor);
        EXPECT_EQ(Bundle::main().bundleIdentifier(), "org.vistrel.Vistrel");
        EXPECT_EQ(Bundle::main().desktopApplicationPath(), desktop);
    }
    {
        // With the variable removed, main falls back to the test binary read through
        // /proc/self/exe, which sits in no .app, so the expected answer is its folder.
        ScopedEnv env("VISTREL_BUNDLE", std::nullopt);
        const std::string exe = fs::read_symlink("/proc/self/exe").string();
        EXPECT_EQ(Bundle::main().bundlePath(), fs::path(exe).parent_path().string());
    }
}

TEST(Bundle, RemovesPathComponentsAsText)
{
    struct Case {
        const char *path;
        int count;
        const char *expected;
    };
    // Works on the text alone: a trailing slash is dropped before counting, asking for more
    // components than exist stops at the root, a lone relative name becomes empty, and a count of
    // zero leaves the path unchanged.
    for (const Case &c : std::vector<Case>{{"/a/b/c", 2, "/a"},
                                           {"/a/b/c/", 1, "/a/b"},
                                           {"/a b/c d.app", 1, "/a b"},
                                           {"/a", 1, "/"},
                                           {"/a/b", 5, "/"},
                                           {"a/b", 1, "a"},
                                           {"a", 1, ""},
                                           {"/a/b", 0, "/a/b"}})
        EXPECT_EQ(Bundle::removingLastComponents(c.path, c.count), c.expected) << c.path << " " << c.count;
}
