// The importer's separate-process operations with the real tools of the build: the import tool, the
// snapshot tool, and the 5 s watchdog that bounds a snapshot without a camera.
#include "library/Importer.h"
#include "library/StoreFiles.h"
#include "platform/foundation/FileUtils.h"
#include "support/ToolTestSupport.h"

#include "TempHome.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <regex>

using namespace vistrel;
using namespace std::chrono_literals;

namespace {

// Sets an environment variable for one test (unset for nullptr) and restores it afterwards.
class Setting {
public:
    Setting(const char *name, const char *value) : m_name(name)
    {
        if (const char *old = std::getenv(name))
            m_previous = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~Setting()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

class ImporterProcessTest : public ::testing::Test {
protected:
    TempHome home;
    // The tools of the build, found as the desktop application finds them.
    Setting bundle{"VISTREL_BUNDLE", tooltest::desktopBundle().c_str()};
    Importer importer;

    static bool cameraPluginsPresent()
    {
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return false;
        for (const char *name : {"videotestsrc", "videoconvert", "appsink"}) {
            GstElementFactory *factory = gst_element_factory_find(name);
            if (!factory)
                return false;
            gst_object_unref(factory);
        }
        return true;
    }
};

// A photo's copies are the same bytes whether the program imports it itself or through the tool:
// one encoder at one quality. A panorama wider than every box needs the same size in each, so the
// program's copies (into 8192 x 400 and 8192 x 800) and the tool's (8192 x 150 and 8192 x 600)
// are all 8192 x 80.
TEST_F(ImporterProcessTest, ProgramAndToolWriteTheSameBytes)
{
    ASSERT_TRUE(FileUtils::makeDirectories(StoreFiles::photoSetFolder("7")));
    const std::string source = home.str() + "/panorama.jpg";
    ASSERT_TRUE(tooltest::writeImage(tooltest::quadrants(16384, 160), source, "jpeg"));

    const std::string inProcess = importer.importFileTargetPhotoSetId(source, "7");
    const std::optional<std::string> byTool = importer.importFileInSeparateProcessTargetPhotoSetId(source, "7");
    ASSERT_FALSE(inProcess.empty());
    ASSERT_TRUE(byTool);
    for (const char *suffix : {"-200.jpg", "-600.jpg"}) {
        SCOPED_TRACE(suffix);
        EXPECT_EQ(tooltest::decodeComplete(inProcess + suffix).size(), QSize(8192, 80));
        const std::optional<std::string> program = tooltest::readFile(inProcess + suffix);
        const std::optional<std::string> tool = tooltest::readFile(*byTool + suffix);
        ASSERT_TRUE(program && tool);
        EXPECT_TRUE(*program == *tool) << program->size() << " bytes by the program, " << tool->size() << " by the tool";
    }
}

TEST_F(ImporterProcessTest, ImportToolWritesTheCopiesUnderANewTargetBase)
{
    ASSERT_TRUE(FileUtils::makeDirectories(StoreFiles::photoSetFolder("7")));
    const std::string source = home.str() + "/Bilder \xc3\xbc/photo.jpg";
    ASSERT_TRUE(FileUtils::makeDirectories(home.str() + "/Bilder \xc3\xbc"));
    ASSERT_TRUE(tooltest::writeImage(tooltest::quadrants(4000, 3000), source, "jpeg"));

    const std::optional<std::string> base = importer.importFileInSeparateProcessTargetPhotoSetId(source, "7");
    ASSERT_TRUE(base);
    const std::string folder = StoreFiles::photoSetFolder("7") + "/";
    ASSERT_EQ(base->substr(0, folder.size()), folder);
    EXPECT_TRUE(std::regex_match(base->substr(folder.size()), std::regex(R"(Image-\d+\.\d{6})"))) << *base;
    EXPECT_EQ(tooltest::decodeComplete(*base + "-200.jpg").size(), QSize(200, 150));
    EXPECT_EQ(tooltest::decodeComplete(*base + "-600.jpg").size(), QSize(800, 600));
}

// The tool ends with a failure for a source it cannot read, so no photo is made without pictures.
TEST_F(ImporterProcessTest, ImportToolFailureGivesNoTargetBase)
{
    ASSERT_TRUE(FileUtils::makeDirectories(StoreFiles::photoSetFolder("7")));
    EXPECT_FALSE(importer.importFileInSeparateProcessTargetPhotoSetId(home.str() + "/missing.jpg", "7"));
    EXPECT_TRUE(tooltest::listFolder(StoreFiles::photoSetFolder("7")).empty());
    // A tool that is not there is a failure too.
    Setting elsewhere("VISTREL_BUNDLE", (home.str() + "/Nowhere.app").c_str());
    EXPECT_FALSE(importer.importFileInSeparateProcessTargetPhotoSetId(home.str() + "/missing.jpg", "7"));
}

TEST_F(ImporterProcessTest, SnapshotToolWritesTheCameraFrame)
{
    if (!cameraPluginsPresent())
        GTEST_SKIP() << "the GStreamer base plugins are missing";
    ASSERT_TRUE(FileUtils::makeDirectories(StoreFiles::photoSetFolder("7")));
    Setting camera("VISTREL_CAMERA_PIPELINE", "videotestsrc ! video/x-raw,width=640,height=480");

    const std::optional<std::string> base = importer.importSnapShotInSeparateProcessTargetPhotoSetId("7");
    ASSERT_TRUE(base);
    EXPECT_EQ(tooltest::decodeComplete(*base + "-200.jpg").size(), QSize(320, 240));
    EXPECT_EQ(tooltest::decodeComplete(*base + "-600.jpg").size(), QSize(960, 720));
}

// Without a camera the snapshot tool ends at once with a failure: no photo, nothing written.
TEST_F(ImporterProcessTest, ASnapshotWithoutCameraFails)
{
    if (!cameraPluginsPresent())
        GTEST_SKIP() << "the GStreamer base plugins are missing";
    ASSERT_TRUE(FileUtils::makeDirectories(StoreFiles::photoSetFolder("7")));
    Setting camera("VISTREL_CAMERA_PIPELINE", "videotestsrc ! identity name=sink");

    EXPECT_FALSE(importer.importSnapShotInSeparateProcessTargetPhotoSetId("7"));
    EXPECT_TRUE(tooltest::listFolder(StoreFiles::photoSetFolder("7")).empty());
}

// A stand-in tool that hangs (and ignores nothing): the watchdog ends it after 5 s as well.
TEST_F(ImporterProcessTest, WatchdogEndsAHangingStandIn)
{
    const std::string resources = home.str() + "/Stand-in.app/Contents/Resources";
    ASSERT_TRUE(FileUtils::makeDirectories(resources));
    ASSERT_TRUE(FileUtils::makeDirectories(StoreFiles::photoSetFolder("7")));
    const std::string tool = resources + "/Vistrel Reridev";
    ASSERT_TRUE(tooltest::writeFile(tool, "#!/bin/sh\necho started > \"$1-started\"\nexec sleep 60\n"));
    ASSERT_EQ(::chmod(tool.c_str(), 0755), 0);
    Setting standIn("VISTREL_BUNDLE", (home.str() + "/Stand-in.app").c_str());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(importer.importSnapShotInSeparateProcessTargetPhotoSetId("7"));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 5s);
    EXPECT_LT(elapsed, 20s);
    // It did run, with the target base as its argument.
    const std::vector<std::string> files = tooltest::listFolder(StoreFiles::photoSetFolder("7"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(Image-\d+\.\d{6}-started)"))) << files[0];
}

} // namespace
