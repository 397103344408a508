// "Vistrel Importer" run as a real process: the sizes of both copies, non-ASCII and non-UTF-8
// paths, missing arguments, unreadable, truncated and oversized sources, huge pictures in small
// files, failed writes, and a killed tool.
#include "JpegEndings.h"
#include "PhotoLikeJpeg.h"
#include "RowPng.h"
#include "platform/image/ImageIO.h"
#include "support/ToolTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace tooltest;
using namespace std::chrono_literals;

namespace {

class ImporterToolTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::string folder() const { return dir.path().toStdString(); }
    // Names that are not UTF-8 are beyond QTemporaryDir's own removal.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }
    std::string path(const std::string &name) const { return folder() + "/" + name; }
};

// The module's file name beside the tool.
const char *importcopiesModule() { return "libvistrel-import-general.so"; }

struct SizeCase {
    const char *name;
    int width, height;
    QSize small, large; // "-200.jpg", "-600.jpg"
};

// Fitted into 8192 x 150 and 8192 x 600, enlarged when smaller. The panorama's large copy is
// limited by the width: 8192 x 204.8, written as 8192 x 205 (the partly covered top row counts).
const SizeCase kSizes[] = {
    {"photo", 4000, 3000, {200, 150}, {800, 600}},
    {"tiny", 100, 50, {300, 150}, {1200, 600}},
    {"panorama", 40000, 1000, {6000, 150}, {8192, 205}},
    {"portrait", 1000, 4000, {38, 150}, {150, 600}},
};

TEST_F(ImporterToolTest, WritesBothCopiesFittedIntoTheirBoxes)
{
    for (const SizeCase &c : kSizes) {
        SCOPED_TRACE(c.name);
        const std::string source = path(std::string(c.name) + ".jpg");
        ASSERT_TRUE(writeImage(quadrants(c.width, c.height), source, "jpeg"));
        const std::string base = path(std::string("out-") + c.name);

        const RunResult r = run(importerTool(), {source, base});
        EXPECT_TRUE(r.exited && r.status == 0) << r.stderrText;
        for (const auto &[suffix, size] : {std::pair{"-200.jpg", c.small}, std::pair{"-600.jpg", c.large}}) {
            const QImage copy = decodeComplete(base + suffix);
            ASSERT_FALSE(copy.isNull()) << suffix;
            EXPECT_EQ(copy.size(), size) << suffix;
            EXPECT_TRUE(showsQuadrants(copy)) << suffix;
            EXPECT_EQ(jpegQuality(base + suffix), 85) << suffix;
        }
    }
    // Nothing but the sources and the copies: no temporary file is left behind.
    EXPECT_EQ(listFolder(folder()).size(), std::size(kSizes) * 3);
}

// Pictures far larger than their files, in the layouts a whole-picture reader holds at 4 or 8
// bytes a pixel (0.5 to 1 GB here): the tool reduces them as their rows are decoded, so it does
// its work with its data limited to 320 MB. The quadrants' colours come from a palette or from
// 16-bit samples.
TEST_F(ImporterToolTest, ReducesHugePicturesOfSmallFilesInBoundedMemory)
{
    struct Case {
        const char *name;
        int width, height;
        int colorType, depth;
        bool interlaced;
        QSize small, large;
    };
    const Case cases[] = {
        {"palette", 16000, 16000, PNG_COLOR_TYPE_PALETTE, 2, false, {150, 150}, {600, 600}},
        {"rgb16", 8000, 8000, PNG_COLOR_TYPE_RGB, 16, false, {150, 150}, {600, 600}},
        {"interlaced", 10000, 8000, PNG_COLOR_TYPE_PALETTE, 2, true, {188, 150}, {750, 600}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rowpng::Layout layout{.colorType = c.colorType, .depth = c.depth, .interlaced = c.interlaced, .compression = 1};
        for (Quadrant q : {TopLeft, TopRight, BottomLeft, BottomRight})
            layout.palette.push_back(quadrantColor(q));
        const std::string source = path(std::string(c.name) + ".png");
        ASSERT_TRUE(rowpng::write(QString::fromStdString(source), c.width, c.height, layout, [&](std::uint16_t *s, int y) {
            for (int x = 0; x < c.width; ++x) {
                const int q = (y < c.height / 2 ? 0 : 2) + (x < c.width / 2 ? 0 : 1);
                if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
                    *s++ = std::uint16_t(q);
                    continue;
                }
                const QRgb colour = quadrantColor(Quadrant(q));
                for (int channel : {qRed(colour), qGreen(colour), qBlue(colour)})
                    *s++ = std::uint16_t(channel * 257);
            }
        }));
        const std::string base = path(std::string("out-") + c.name);
        const RunResult r = run("/usr/bin/prlimit", {"--data=" + std::to_string(320 << 20), importerTool(), source, base});
        EXPECT_TRUE(r.exited && r.status == 0) << r.stderrText;
        for (const auto &[suffix, size] : {std::pair{"-200.jpg", c.small}, std::pair{"-600.jpg", c.large}}) {
            const QImage copy = decodeComplete(base + suffix);
            EXPECT_EQ(copy.size(), size) << suffix;
            EXPECT_TRUE(showsQuadrants(copy)) << suffix;
        }
    }
}

// The libraries the dynamic loader reports loading into a run (LD_DEBUG=files): those the program
// needs at start and those it opens later.
std::vector<std::string> loadedFiles(const std::string &loaderLog)
{
    std::vector<std::string> files;
    for (size_t at = loaderLog.find("file="); at != std::string::npos; at = loaderLog.find("file=", at + 1))
        files.push_back(loaderLog.substr(at + 5, loaderLog.find_first_of(" \n", at) - at - 5));
    return files;
}
bool anyContains(const std::vector<std::string> &names, const std::string &part)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string &n) { return n.find(part) != std::string::npos; });
}

// A JPEG is read by the tool alone, with no library of the toolkit loaded and the module not
// opened; other files need the module of image readers beside it, which brings the toolkit. A tool
// copied without its module still imports a JPEG, and ends a PNG with status 1, saying why, and no
// copies, even with a module on the library path.
TEST_F(ImporterToolTest, ReadsJpegsWithoutTheToolkitAndOtherFilesWithTheModuleBesideIt)
{
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.jpg"), "jpeg"));
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.png"), "png"));
    const std::map<std::string, std::string> traced{{"LD_DEBUG", "files"}};
    const RunResult jpegInBundle = run(importerTool(), {path("photo.jpg"), path("bundled")}, traced);
    EXPECT_TRUE(jpegInBundle.exited && jpegInBundle.status == 0) << jpegInBundle.stderrText;
    const std::vector<std::string> jpegLoads = loadedFiles(jpegInBundle.stderrText);
    EXPECT_TRUE(anyContains(jpegLoads, "libjpeg")) << jpegInBundle.stderrText; // the trace works
    EXPECT_FALSE(anyContains(jpegLoads, "libQt")) << jpegInBundle.stderrText;
    // The module is loaded through its open descriptor (loaded as /proc/self/fd/N).
    EXPECT_FALSE(anyContains(jpegLoads, "/proc/self/fd/")) << jpegInBundle.stderrText;
    const RunResult pngInBundle = run(importerTool(), {path("photo.png"), path("bundled-png")}, traced);
    EXPECT_TRUE(pngInBundle.exited && pngInBundle.status == 0) << pngInBundle.stderrText;
    EXPECT_TRUE(anyContains(loadedFiles(pngInBundle.stderrText), "/proc/self/fd/")) << pngInBundle.stderrText;

    const std::string tool = path("Vistrel Importer");
    std::filesystem::copy_file(importerTool(), tool);
    ASSERT_EQ(::mkdir(path("planted").c_str(), 0755), 0);
    std::filesystem::copy_file(toolPath(importcopiesModule()), path("planted/") + importcopiesModule());
    const std::map<std::string, std::string> planted{{"LD_LIBRARY_PATH", path("planted")}};
    const RunResult jpeg = run(tool, {path("photo.jpg"), path("out-jpeg")}, planted);
    EXPECT_TRUE(jpeg.exited && jpeg.status == 0) << jpeg.stderrText;
    EXPECT_TRUE(showsQuadrants(decodeComplete(path("out-jpeg-600.jpg"))));
    const RunResult png = run(tool, {path("photo.png"), path("out-png")}, planted);
    EXPECT_TRUE(png.exited);
    EXPECT_EQ(png.status, 1);
    EXPECT_NE(png.stderrText.find("cannot load the image readers"), std::string::npos) << png.stderrText;
    EXPECT_FALSE(exists(path("out-png-200.jpg")));
    EXPECT_FALSE(exists(path("out-png-600.jpg")));
}

// The module is loaded only when nobody but root or the user running the tool can have put it
// there or changed it: a regular file of one of them, writable by its owner alone or its owner's
// private group, in such a folder. Refused, the tool ends with 1, saying why, and no copies. (The
// rule's cases: tests/platform/base/FileTrust_test.cpp.)
TEST_F(ImporterToolTest, LoadsTheModuleOnlyWhenOnlyItsOwnerCanChangeIt)
{
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.png"), "png"));
    struct Case {
        const char *name;
        void (*plant)(const std::string &folder, const std::string &module);
        const char *why; // nullptr: loaded
        bool asRoot = false; // giving a file away needs root, and root's groups are known
    };
    const Case cases[] = {
        {"copied", [](const std::string &, const std::string &) {}, nullptr},
        {"writable by others", [](const std::string &, const std::string &m) { ::chmod(m.c_str(), 0757); },
         "is writable by others than its owner"},
        {"writable by its owner's private group (root's own)",
         [](const std::string &, const std::string &m) { ::chmod(m.c_str(), 0775); }, nullptr, true},
        {"writable by a group with another member",
         [](const std::string &, const std::string &m) {
             (void)::chown(m.c_str(), 0, 65534); // the primary group of "nobody"
             ::chmod(m.c_str(), 0775);
         },
         "is writable by its group \"nogroup\", which has other members", true},
        {"a link", [](const std::string &, const std::string &m) {
             std::filesystem::rename(m, m + ".real");
             std::filesystem::create_symlink(m + ".real", m);
         }, "Too many levels of symbolic links"},
        {"a folder", [](const std::string &, const std::string &m) {
             std::filesystem::remove(m);
             std::filesystem::create_directory(m);
         }, "is not a file"},
        {"in a folder writable by others", [](const std::string &f, const std::string &) { ::chmod(f.c_str(), 0777); },
         "is writable by others than its owner"},
        {"in a folder writable by its owner's private group (root's own)",
         [](const std::string &f, const std::string &) { ::chmod(f.c_str(), 0775); }, nullptr, true},
        {"in a folder writable by a group with another member",
         [](const std::string &f, const std::string &) {
             (void)::chown(f.c_str(), 0, 65534);
             ::chmod(f.c_str(), 0775);
         },
         "is writable by its group \"nogroup\", which has other members", true},
        {"owned by another user", [](const std::string &, const std::string &m) { (void)::chown(m.c_str(), 65534, 65534); },
         "is owned by another user", true},
        {"in a folder of another user", [](const std::string &f, const std::string &) { (void)::chown(f.c_str(), 65534, 65534); },
         "is owned by another user", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0)
            continue;
        const std::string folder = path("bundle-" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0); // whatever the umask
        std::filesystem::copy_file(importerTool(), folder + "/Vistrel Importer");
        const std::string module = folder + "/" + importcopiesModule();
        std::filesystem::copy_file(toolPath(importcopiesModule()), module);
        ASSERT_EQ(::chmod(module.c_str(), 0755), 0);
        c.plant(folder, module);
        const RunResult r = run(folder + "/Vistrel Importer", {path("photo.png"), path("out-" + std::to_string(n))});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.why ? 1 : 0) << r.stderrText;
        EXPECT_EQ(exists(path("out-" + std::to_string(n) + "-600.jpg")), !c.why);
        EXPECT_EQ(exists(path("out-" + std::to_string(n) + "-200.jpg")), !c.why);
        if (c.why) {
            EXPECT_NE(r.stderrText.find("cannot load the image readers"), std::string::npos) << r.stderrText;
            EXPECT_NE(r.stderrText.find(c.why), std::string::npos) << r.stderrText;
        }
    }
}

// Without /proc (a mount namespace of its own, which needs root) the module cannot be loaded
// through the descriptor it was checked on, so it is not loaded at all: a PNG ends with 1, saying
// why, and no copies; a JPEG, which the tool reads on its own, is imported.
TEST_F(ImporterToolTest, WithoutProcReadsJpegsAndLoadsNoModule)
{
    const std::vector<std::string> ownMounts{"--mount", "--propagation", "private", "/bin/sh", "-c"};
    std::vector<std::string> probe = ownMounts;
    probe.push_back("mount -t tmpfs none /proc");
    if (::geteuid() != 0 || run("/usr/bin/unshare", probe).status != 0)
        GTEST_SKIP() << "no mount namespace with a /proc of its own can be made here";
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.png"), "png"));
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.jpg"), "jpeg"));
    const std::string bundle = importerTool().substr(0, importerTool().rfind('/'));
    // $1 the tool's folder, $2 the source, $3 the target base.
    const std::string script = "mount -t tmpfs none /proc && cd \"$1\" && exec \"./Vistrel Importer\" \"$2\" \"$3\"";
    const auto runWithoutProc = [&](const std::string &source, const std::string &base) {
        std::vector<std::string> args = ownMounts;
        args.insert(args.end(), {script, "sh", bundle, source, base});
        return run("/usr/bin/unshare", args);
    };
    const RunResult jpeg = runWithoutProc(path("photo.jpg"), path("jpeg"));
    EXPECT_TRUE(jpeg.exited && jpeg.status == 0) << jpeg.stderrText;
    EXPECT_TRUE(showsQuadrants(decodeComplete(path("jpeg-600.jpg"))));
    const RunResult png = runWithoutProc(path("photo.png"), path("png"));
    EXPECT_TRUE(png.exited);
    EXPECT_EQ(png.status, 1) << png.stderrText;
    EXPECT_NE(png.stderrText.find("cannot load the image readers: the tool's own folder cannot be told"),
              std::string::npos)
        << png.stderrText;
    EXPECT_FALSE(exists(path("png-200.jpg")));
    EXPECT_FALSE(exists(path("png-600.jpg")));
}

// The module exports its entry point and nothing else, so nothing it links can stand in for a
// symbol of the tool or of a library loaded after it.
TEST_F(ImporterToolTest, ModuleExportsItsEntryPointAlone)
{
    const std::string command = "nm -D --defined-only '" + toolPath(importcopiesModule()) + "'";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        text.erase(text.find_last_not_of("\n") + 1);
        symbols.push_back(text.substr(text.rfind(' ') + 1));
    }
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(symbols, std::vector<std::string>{"vistrelImportGeneral"});
}

// The content decides the format, whatever the name says.
TEST_F(ImporterToolTest, ReadsByContentNotByName)
{
    const std::pair<const char *, const char *> files[] = {
        {"jpeg", "photo.png"}, {"png", "photo.jpg"}, {"tiff", "photo"}, {"bmp", "photo.jpeg"}};
    for (const auto &[format, name] : files) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writeImage(quadrants(400, 300), path(name), format));
        const RunResult r = run(importerTool(), {path(name), path(std::string("out-") + format)});
        EXPECT_TRUE(r.exited && r.status == 0) << r.stderrText;
        const QImage small = decodeComplete(path(std::string("out-") + format + "-200.jpg"));
        EXPECT_EQ(small.size(), QSize(200, 150));
        EXPECT_TRUE(showsQuadrants(small));
    }
}

// The EXIF orientation is applied: a picture stored sideways comes out upright.
TEST_F(ImporterToolTest, AppliesTheStoredOrientation)
{
    // Stored turned a quarter to the left, with the EXIF orientation 6 (turn right to show).
    const QImage stored = quadrants(400, 300).transformed(QTransform().rotate(-90));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(stored));
    const std::string jpeg = buffer.data().toStdString();
    const std::string tiff("II*\0\x08\0\0\0" // little endian, first directory at 8
                           "\x01\0"             // one entry
                           "\x12\x01\x03\0\x01\0\0\0\x06\0\0\0" // Orientation, SHORT, 1, 6
                           "\0\0\0\0",        // no next directory
                           26);
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    const size_t length = payload.size() + 2;
    const std::string app1 = std::string("\xff\xe1") + char(length >> 8) + char(length & 0xff) + payload;
    const std::string source = path("sideways.jpg");
    ASSERT_TRUE(writeFile(source, jpeg.substr(0, 2) + app1 + jpeg.substr(2)));
    ASSERT_EQ(QImageReader(QString::fromStdString(source)).transformation(), QImageIOHandler::TransformationRotate90);

    const RunResult r = run(importerTool(), {source, path("upright")});
    ASSERT_TRUE(r.exited && r.status == 0) << r.stderrText;
    const QImage small = decodeComplete(path("upright-200.jpg"));
    EXPECT_EQ(small.size(), QSize(200, 150));
    EXPECT_TRUE(showsQuadrants(small));
    EXPECT_EQ(decodeComplete(path("upright-600.jpg")).size(), QSize(800, 600));
}

// Every EXIF orientation, in either byte order, turns the copies as the programs' own reader does.
TEST_F(ImporterToolTest, AppliesEveryOrientationAsTheReaderDoes)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&buffer, "jpeg").write(quadrants(400, 300)));
    const std::string jpeg = buffer.data().toStdString();
    for (const bool bigEndian : {false, true}) {
        for (char orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(int(orientation)) + (bigEndian ? " MM" : " II"));
            const std::string tiff = bigEndian ? std::string("MM\0*\0\0\0\x08"
                                                             "\0\x01"
                                                             "\x01\x12\0\x03\0\0\0\x01\0",
                                                             19) +
                                                     orientation + std::string("\0\0\0\0\0\0", 6)
                                               : std::string("II*\0\x08\0\0\0"
                                                             "\x01\0"
                                                             "\x12\x01\x03\0\x01\0\0\0",
                                                             18) +
                                                     orientation + std::string("\0\0\0\0\0\0\0", 7);
            const std::string payload = std::string("Exif\0\0", 6) + tiff;
            const size_t length = payload.size() + 2;
            const std::string app1 = std::string("\xff\xe1") + char(length >> 8) + char(length & 0xff) + payload;
            const std::string source = path("turned.jpg");
            ASSERT_TRUE(writeFile(source, jpeg.substr(0, 2) + app1 + jpeg.substr(2)));
            QImageReader reader(QString::fromStdString(source));
            reader.setAutoTransform(true);
            const QImage expected = reader.read();
            ASSERT_FALSE(expected.isNull());

            const RunResult r = run(importerTool(), {source, path("turned")});
            ASSERT_TRUE(r.exited && r.status == 0) << r.stderrText;
            const QImage large = decodeComplete(path("turned-600.jpg"));
            ASSERT_EQ(large.size(), expected.size().scaled(8192, 600, Qt::KeepAspectRatio));
            for (Quadrant q : {TopLeft, TopRight, BottomLeft, BottomRight})
                EXPECT_TRUE(near(quadrantPixel(large, q), quadrantPixel(expected, q))) << int(q);
        }
    }
}

// Paths are the bytes passed: any UTF-8 characters, shell characters, and bytes that are not UTF-8.
TEST_F(ImporterToolTest, TakesPathsAsTheBytesPassed)
{
    const std::string names[] = {"Fotos \xc3\xbc\xc3\x9f \xe5\x86\x99\xe7\x9c\x9f \xf0\x9f\x93\xb7", // ü ß 写真 📷
                                 "quote ' \" $(x) `y` ; & | * ? \\ new\nline",
                                 "latin1 \xe9t\xe9 \xff\xfe"};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::mkdir(path(name).c_str(), 0755), 0);
        const std::string source = path(name) + "/" + name + ".png";
        ASSERT_TRUE(writeImage(quadrants(400, 300), source, "png"));
        const std::string base = path(name) + "/Image " + name;

        const RunResult r = run(importerTool(), {source, base});
        EXPECT_TRUE(r.exited && r.status == 0) << r.stderrText;
        EXPECT_EQ(decodeComplete(base + "-200.jpg").size(), QSize(200, 150));
        EXPECT_EQ(decodeComplete(base + "-600.jpg").size(), QSize(800, 600));
        EXPECT_EQ(listFolder(path(name)).size(), 3u);
    }
}

TEST_F(ImporterToolTest, MissingArgumentsEndWithMinusOne)
{
    const std::string source = path("a.png");
    ASSERT_TRUE(writeImage(quadrants(40, 30), source, "png"));
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{source}}) {
        const RunResult r = run(importerTool(), args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.stderrText, "Vistrel Importer: Expecting 2 parameters\n");
    }
    EXPECT_EQ(listFolder(folder()), std::vector<std::string>{"a.png"});

    // A third argument is ignored.
    const RunResult r = run(importerTool(), {source, path("b"), "extra"});
    EXPECT_TRUE(r.exited && r.status == 0) << r.stderrText;
    EXPECT_TRUE(exists(path("b-600.jpg")));
}

// A source that gives no picture leaves nothing to write: the tool ends with status 1, so the caller
// keeps no photo without pictures, and writes nothing.
TEST_F(ImporterToolTest, UnreadableSourcesEndWithFailureAndWriteNothing)
{
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&jpeg, "jpeg").write(quadrants(800, 600)));
    const std::string bytes = jpeg.data().toStdString();
    ASSERT_TRUE(writeFile(path("header-only.jpg"), bytes.substr(0, 120)));
    ASSERT_TRUE(writeFile(path("text.jpg"), "just some text, not a picture\n"));
    ASSERT_TRUE(writeFile(path("empty.png"), ""));
    ASSERT_EQ(::mkdir(path("folder.jpg").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(path("fifo.jpg").c_str(), 0644), 0); // must not block the tool

    for (const char *name : {"missing.jpg", "header-only.jpg", "text.jpg", "empty.png", "folder.jpg", "fifo.jpg"}) {
        SCOPED_TRACE(name);
        const std::string base = path(std::string("out-") + name);
        const RunResult r = run(importerTool(), {path(name), base}, {}, std::nullopt, 20s);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.stderrText.find("image: cannot read"), std::string::npos) << r.stderrText;
        EXPECT_FALSE(exists(base + "-200.jpg"));
        EXPECT_FALSE(exists(base + "-600.jpg"));
    }
    // Only the five sources: no copy and no temporary file.
    EXPECT_EQ(listFolder(folder()).size(), 5u);
}

// The tool decodes by the programs' own rule: a JPEG cut off within its picture data (which would
// decode with grey rows) and one whose header claims 65000 x 65000 pixels (which would come out all
// grey) are refused by both.
TEST_F(ImporterToolTest, RefusesWhatTheProgramsRefuse)
{
    QBuffer jpeg;
    jpeg.open(QIODevice::WriteOnly);
    ASSERT_TRUE(QImageWriter(&jpeg, "jpeg").write(quadrants(800, 600)));
    const std::string bytes = jpeg.data().toStdString();
    ASSERT_TRUE(writeFile(path("half.jpg"), bytes.substr(0, bytes.size() / 2)));
    // The frame header (FF C0: length, precision, height, width) made to claim 65000 x 65000.
    std::string huge = bytes;
    const size_t frame = huge.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    huge.replace(frame + 5, 4, "\xfd\xe8\xfd\xe8");
    ASSERT_TRUE(writeFile(path("huge.jpg"), huge));

    for (const char *name : {"half.jpg", "huge.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(vistrel::ImageIO::read(QString::fromStdString(path(name))).isNull());
        const std::string base = path(std::string("out-") + name);
        const RunResult r = run(importerTool(), {path(name), base});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1) << r.stderrText;
        EXPECT_NE(r.stderrText.find("image: cannot read"), std::string::npos) << r.stderrText;
        EXPECT_FALSE(exists(base + "-200.jpg"));
        EXPECT_FALSE(exists(base + "-600.jpg"));
    }
    EXPECT_EQ(listFolder(folder()).size(), 2u);
}

// A JPEG is as long as its image: what phones and cameras write after it (a video, a maker's
// trailer) or a hole of gigabytes leaves the copies byte for byte those of the plain JPEG; a file
// that ends before its image does, baseline or progressive, ends the tool with status 1, the
// reason in its log, and no copy.
TEST_F(ImporterToolTest, AJpegIsAsLongAsItsImage)
{
    ASSERT_TRUE(testimages::writePhotoLikeJpeg(QString::fromStdString(path("plain.jpg")), 3600, 2400));
    const std::vector<std::uint8_t> plain = jpegendings::readFile(path("plain.jpg"));
    const std::vector<std::uint8_t> progressive = jpegendings::progressiveJpeg();
    const RunResult reference = run(importerTool(), {path("plain.jpg"), path("plain")});
    ASSERT_TRUE(reference.exited && reference.status == 0) << reference.stderrText;
    for (const jpegendings::Case &c : jpegendings::cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(jpegendings::write(path(c.name), c, plain, progressive));
        const std::string base = path(std::string("out-") + c.name);
        const RunResult r = run(importerTool(), {path(c.name), base});
        EXPECT_TRUE(r.exited);
        if (c.imported()) {
            EXPECT_EQ(r.status, 0) << r.stderrText;
            for (const char *suffix : {"-200.jpg", "-600.jpg"}) {
                const std::optional<std::string> copy = readFile(base + suffix);
                ASSERT_TRUE(copy.has_value()) << suffix;
                EXPECT_TRUE(*copy == readFile(path("plain") + suffix)) << suffix << " as the plain JPEG's";
            }
        } else {
            EXPECT_EQ(r.status, 1) << r.stderrText;
            EXPECT_NE(r.stderrText.find("the file is truncated"), std::string::npos) << r.stderrText;
            EXPECT_FALSE(exists(base + "-200.jpg"));
            EXPECT_FALSE(exists(base + "-600.jpg"));
        }
    }
}

// The environment that preloads the placement faults (support/PlacementFaults.c) named in `faults`.
std::map<std::string, std::string> withFaults(const std::string &faults)
{
    return {{"LD_PRELOAD", VISTREL_PLACEMENT_FAULTS}, {"VISTREL_TEST_FAULTS", faults}};
}

// What the pair writer uses where it can, taken away: the same files are written, kept or put back.
const char *const kPlacementFaults[] = {
    "",
    "no-exchange",
    "no-tmpfile,no-exchange",
    "no-proc-link,no-exchange",
    "no-proc,no-exchange,no-link",
    "no-tmpfile,no-proc,no-exchange,no-link",
};

TEST_F(ImporterToolTest, FailedWriteEndsWithFailureAndLeavesNeitherCopy)
{
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("a.png"), "png"));
    const RunResult r = run(importerTool(), {path("a.png"), path("no such folder/Image")});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderrText.find("problems creating image destination"), std::string::npos) << r.stderrText;

    int n = 0;
    for (const char *faults : kPlacementFaults) {
        SCOPED_TRACE(faults);
        const std::string out = path("faults-" + std::to_string(n++));
        ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
        const auto image = [&](const char *suffix) { return out + "/Image" + suffix; };
        const auto import = [&] { return run(importerTool(), {path("a.png"), out + "/Image"}, withFaults(faults)); };

        // "-200.jpg" can be written, "-600.jpg" cannot (a folder is in its place): neither is left.
        ASSERT_EQ(::mkdir(image("-600.jpg").c_str(), 0755), 0);
        ASSERT_TRUE(writeFile(image("-600.jpg") + "/keep", "x"));
        const RunResult half = import();
        EXPECT_TRUE(half.exited);
        EXPECT_EQ(half.status, 1) << half.stderrText;
        EXPECT_FALSE(exists(image("-200.jpg")));
        EXPECT_EQ(listFolder(out), (std::vector<std::string>{"Image-600.jpg"}));

        // An old "-200.jpg" under that base stays as it was.
        ASSERT_TRUE(writeFile(image("-200.jpg"), "old picture"));
        const RunResult again = import();
        EXPECT_EQ(again.status, 1) << again.stderrText;
        EXPECT_EQ(readFile(image("-200.jpg")), "old picture");
        EXPECT_EQ(listFolder(out), (std::vector<std::string>{"Image-200.jpg", "Image-600.jpg"}));

        // Once both can be written, the old pair is replaced by the new one, nothing else left.
        std::filesystem::remove_all(image("-600.jpg"));
        ASSERT_TRUE(writeFile(image("-600.jpg"), "old picture"));
        const RunResult replaced = import();
        EXPECT_EQ(replaced.status, 0) << replaced.stderrText;
        EXPECT_TRUE(showsQuadrants(decodeComplete(image("-200.jpg"))));
        EXPECT_TRUE(showsQuadrants(decodeComplete(image("-600.jpg"))));
        EXPECT_EQ(listFolder(out), (std::vector<std::string>{"Image-200.jpg", "Image-600.jpg"}));

        // A new pair, likewise.
        std::filesystem::remove(image("-200.jpg"));
        std::filesystem::remove(image("-600.jpg"));
        const RunResult fresh = import();
        EXPECT_EQ(fresh.status, 0) << fresh.stderrText;
        EXPECT_EQ(listFolder(out), (std::vector<std::string>{"Image-200.jpg", "Image-600.jpg"}));
    }
}

// The names in `folder` that are neither `keep` nor a final copy ("<base>-200.jpg", "-600.jpg"):
// temporary files left behind.
std::vector<std::string> leftovers(const std::string &folder, const std::string &keep)
{
    std::vector<std::string> names;
    for (const std::string &name : listFolder(folder)) {
        const bool copy = name.size() > 8 && (name.ends_with("-200.jpg") || name.ends_with("-600.jpg"));
        if (name != keep && !copy)
            names.push_back(name);
    }
    return names;
}

// Whenever the tool is killed, even by SIGKILL, a file under a final name is a complete picture of
// its final size, and no temporary file is left: the copies are written into unnamed files that
// get their names only when placed.
TEST_F(ImporterToolTest, KilledToolLeavesNoPartialCopy)
{
    const std::string source = path("panorama.png");
    ASSERT_TRUE(writeImage(quadrants(12000, 1500), source, "png"));
    const RunResult whole = run(importerTool(), {source, path("whole")});
    ASSERT_TRUE(whole.exited && whole.status == 0) << whole.stderrText;

    int killedWithFinalFile = 0;
    for (int step = 0; step < 12; ++step) {
        const auto delay = std::chrono::milliseconds(whole.elapsed.count() * step / 10);
        const std::string base = path("killed-" + std::to_string(step));
        const RunResult r = run(importerTool(), {source, base}, {}, delay);
        for (const auto &[suffix, size] : {std::pair{"-200.jpg", QSize(1200, 150)}, std::pair{"-600.jpg", QSize(4800, 600)}}) {
            if (!exists(base + suffix))
                continue;
            SCOPED_TRACE(base + suffix);
            killedWithFinalFile += r.exited ? 0 : 1;
            EXPECT_EQ(decodeComplete(base + suffix).size(), size);
        }
    }
    EXPECT_EQ(leftovers(folder(), "panorama.png"), std::vector<std::string>{});
    RecordProperty("killedWithFinalFile", killedWithFinalFile);
}

// A tool ended by SIGTERM leaves both copies or neither, and no temporary file, whatever the pair
// writer can use: a SIGTERM sent as soon as the first copy is placed ends the tool only once the
// second is placed too (the signal is held back meanwhile, also when it lands on a thread the
// module's image readers started), and one sent as soon as a hidden temporary is made ends the
// tool with that temporary removed and nothing placed. Old copies under the base are replaced whole
// or kept whole.
TEST_F(ImporterToolTest, TerminatedToolLeavesBothCopiesOrNeither)
{
    int n = 0;
    for (const char *format : {"jpeg", "png"}) {
        const std::string source = path(std::string("photo.") + format);
        ASSERT_TRUE(writeImage(quadrants(400, 300), source, format));
        for (const char *faults : kPlacementFaults) {
            for (const bool old : {false, true}) {
                const std::string out = path("term-" + std::to_string(n++));
                ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
                const std::string base = out + "/Image";
                SCOPED_TRACE(std::string(format) + " faults \"" + faults + (old ? "\" over an old pair" : "\""));
                const auto oldPair = [&] {
                    ASSERT_TRUE(writeFile(base + "-200.jpg", "old picture"));
                    ASSERT_TRUE(writeFile(base + "-600.jpg", "old picture"));
                };
                if (old)
                    oldPair();

                const RunResult between = run(importerTool(), {source, base}, withFaults(std::string(faults) + ",term-between"));
                EXPECT_EQ(between.signal, SIGTERM) << between.stderrText;
                EXPECT_EQ(decodeComplete(base + "-200.jpg").size(), QSize(200, 150));
                EXPECT_EQ(decodeComplete(base + "-600.jpg").size(), QSize(800, 600));
                EXPECT_EQ(listFolder(out), (std::vector<std::string>{"Image-200.jpg", "Image-600.jpg"}));

                // The hidden temporaries of a writer without unnamed files.
                const std::string named = std::string(faults) + ",";
                if (named.find("no-tmpfile,") == std::string::npos && named.find("no-proc,") == std::string::npos)
                    continue;
                std::filesystem::remove(base + "-200.jpg");
                std::filesystem::remove(base + "-600.jpg");
                if (old)
                    oldPair();
                const RunResult made = run(importerTool(), {source, base}, withFaults(std::string(faults) + ",term-after-temporary"));
                EXPECT_EQ(made.signal, SIGTERM) << made.stderrText;
                EXPECT_EQ(listFolder(out), old ? (std::vector<std::string>{"Image-200.jpg", "Image-600.jpg"})
                                               : std::vector<std::string>{});
                if (old) {
                    EXPECT_EQ(readFile(base + "-200.jpg"), "old picture");
                    EXPECT_EQ(readFile(base + "-600.jpg"), "old picture");
                }
            }
        }
    }
}

// SIGKILL cannot be held back: killed between the two placements, the tool leaves one new copy
// and, when it replaced an old one, that old copy under a hidden name. The next write into the
// folder removes such a leftover once it is old enough not to be another writer's live one, and
// nothing else: not a name of another pattern, not a link, not a folder.
TEST_F(ImporterToolTest, KilledBetweenThePlacementsLeavesOneCopyAndAnOldOneThatTheNextWriteRemoves)
{
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.jpg"), "jpeg"));
    const std::string out = path("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
    const std::vector<std::string> others{".vistrel-abc.tmp", ".vistrel-ABCDEFGHIJ.tmp", "vistrel-abcdefghij.tmp",
                                          ".vistrel-abcdefghij.tmp.jpg", ".vistrel-folder0000.tmp", ".vistrel-link000000.tmp"};
    for (const std::string &name : others) {
        if (name.starts_with(".vistrel-folder"))
            ASSERT_EQ(::mkdir((out + "/" + name).c_str(), 0755), 0);
        else if (name.starts_with(".vistrel-link"))
            ASSERT_EQ(::symlink("Image-200.jpg", (out + "/" + name).c_str()), 0);
        else
            ASSERT_TRUE(writeFile(out + "/" + name, "not ours"));
    }
    const auto hiddenLeftovers = [&] {
        std::vector<std::string> names;
        for (const std::string &name : listFolder(out)) {
            if (name.starts_with(".vistrel-") && std::find(others.begin(), others.end(), name) == others.end())
                names.push_back(name);
        }
        return names;
    };
    ASSERT_TRUE(writeFile(out + "/Image-200.jpg", "old picture"));
    ASSERT_TRUE(writeFile(out + "/Image-600.jpg", "old picture"));

    const RunResult killed = run(importerTool(), {path("photo.jpg"), out + "/Image"}, withFaults("kill-between"));
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(decodeComplete(out + "/Image-200.jpg").size(), QSize(200, 150));
    EXPECT_EQ(readFile(out + "/Image-600.jpg"), "old picture");
    const std::vector<std::string> leftover = hiddenLeftovers();
    ASSERT_EQ(leftover.size(), 1u);
    EXPECT_EQ(readFile(out + "/" + leftover[0]), "old picture");

    // A leftover as new as this one may be a live writer's: the next write keeps it.
    const RunResult soon = run(importerTool(), {path("photo.jpg"), out + "/Other"});
    EXPECT_EQ(soon.status, 0) << soon.stderrText;
    EXPECT_EQ(hiddenLeftovers(), leftover);

    // A day later it is removed; names of other patterns stay.
    const RunResult later = run(importerTool(), {path("photo.jpg"), out + "/Image"}, withFaults("clock-ahead"));
    EXPECT_EQ(later.status, 0) << later.stderrText;
    EXPECT_EQ(hiddenLeftovers(), std::vector<std::string>{});
    for (const std::string &name : others)
        EXPECT_TRUE(exists(out + "/" + name) || std::filesystem::is_symlink(out + "/" + name)) << name;
    EXPECT_EQ(decodeComplete(out + "/Image-600.jpg").size(), QSize(800, 600));
}

} // namespace
