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
        rowpng::Layout layout;
        layout.colorType = c.colorType;
        layout.depth = c.depth;
        layout.interlaced = c.interlaced;
        layout.compression = 1;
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
    EXPECT_FALSE(anyContains(jpegLoads, importcopiesModule())) << jpegInBundle.stderrText;
    const RunResult pngInBundle = run(importerTool(), {path("photo.png"), path("bundled-png")}, traced);
    EXPECT_TRUE(pngInBundle.exited && pngInBundle.status == 0) << pngInBundle.stderrText;
    EXPECT_TRUE(anyContains(loadedFiles(pngInBundle.stderrText), importcopiesModule()));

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
// there or changed it: a regular file, not writable by others, in a folder not writable by others.
TEST_F(ImporterToolTest, LoadsTheModuleOnlyWhenOnlyItsOwnerCanChangeIt)
{
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.png"), "png"));
    struct Case {
        const char *name;
        void (*plant)(const std::string &folder, const std::string &module);
        bool loads;
    };
    const Case cases[] = {
        {"copied", [](const std::string &, const std::string &) {}, true},
        {"writable by others", [](const std::string &, const std::string &m) { ::chmod(m.c_str(), 0757); }, false},
        {"a link", [](const std::string &, const std::string &m) {
             std::filesystem::rename(m, m + ".real");
             std::filesystem::create_symlink(m + ".real", m);
         }, false},
        {"in a folder writable by others", [](const std::string &f, const std::string &) { ::chmod(f.c_str(), 0777); }, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = path("bundle-" + std::to_string(n++));
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::filesystem::copy_file(importerTool(), folder + "/Vistrel Importer");
        const std::string module = folder + "/" + importcopiesModule();
        std::filesystem::copy_file(toolPath(importcopiesModule()), module);
        c.plant(folder, module);
        const RunResult r = run(folder + "/Vistrel Importer", {path("photo.png"), folder + "/out"});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.loads ? 0 : 1) << r.stderrText;
        EXPECT_EQ(exists(folder + "/out-600.jpg"), c.loads);
        if (!c.loads) {
            EXPECT_NE(r.stderrText.find("cannot load the image readers"), std::string::npos) << r.stderrText;
        }
    }
}

// Without /proc (a mount namespace of its own, which needs root) the tool finds its folder from
// its argument 0 when that holds a slash, and refuses to load the module when it was found by a
// bare name on the search path: the loader would then look the module up on the library path.
TEST_F(ImporterToolTest, WithoutProcFindsItsFolderByItsPathOrRefuses)
{
    const std::vector<std::string> ownMounts{"--mount", "--propagation", "private", "/bin/sh", "-c"};
    std::vector<std::string> probe = ownMounts;
    probe.push_back("mount -t tmpfs none /proc");
    if (::geteuid() != 0 || run("/usr/bin/unshare", probe).status != 0)
        GTEST_SKIP() << "no mount namespace with a /proc of its own can be made here";
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("photo.png"), "png"));
    ASSERT_EQ(::mkdir(path("planted").c_str(), 0755), 0);
    std::filesystem::copy_file(toolPath(importcopiesModule()), path("planted/") + importcopiesModule());
    const std::string bundle = importerTool().substr(0, importerTool().rfind('/'));
    // $1 the tool's folder, $2 how it is started, $3 the source, $4 the target base.
    const std::string script = "mount -t tmpfs none /proc && cd \"$1\" && PATH=\"$1\" LD_LIBRARY_PATH=\"" +
                               path("planted") + "\" exec \"$2\" \"$3\" \"$4\"";
    const auto runWithoutProc = [&](const std::string &startedAs, const std::string &base) {
        std::vector<std::string> args = ownMounts;
        args.insert(args.end(), {script, "sh", bundle, startedAs, path("photo.png"), base});
        return run("/usr/bin/unshare", args);
    };
    const RunResult byPath = runWithoutProc("./Vistrel Importer", path("by-path"));
    EXPECT_TRUE(byPath.exited && byPath.status == 0) << byPath.stderrText;
    EXPECT_TRUE(exists(path("by-path-600.jpg")));
    const RunResult byName = runWithoutProc("Vistrel Importer", path("by-name"));
    EXPECT_TRUE(byName.exited);
    EXPECT_EQ(byName.status, 1) << byName.stderrText;
    EXPECT_NE(byName.stderrText.find("the tool's own folder cannot be told"), std::string::npos) << byName.stderrText;
    EXPECT_FALSE(exists(path("by-name-200.jpg")));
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

TEST_F(ImporterToolTest, FailedWriteEndsWithFailureAndLeavesNeitherCopy)
{
    ASSERT_TRUE(writeImage(quadrants(400, 300), path("a.png"), "png"));
    const RunResult r = run(importerTool(), {path("a.png"), path("no such folder/Image")});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.stderrText.find("problems creating image destination"), std::string::npos) << r.stderrText;

    // "-200.jpg" can be written, "-600.jpg" cannot (a folder is in its place): neither is left.
    ASSERT_EQ(::mkdir(path("Image-600.jpg").c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(path("Image-600.jpg/keep"), "x"));
    const RunResult half = run(importerTool(), {path("a.png"), path("Image")});
    EXPECT_TRUE(half.exited);
    EXPECT_EQ(half.status, 1);
    EXPECT_FALSE(exists(path("Image-200.jpg")));
    EXPECT_EQ(listFolder(folder()), (std::vector<std::string>{"Image-600.jpg", "a.png"}));

    // An old "-200.jpg" under that base stays as it was.
    ASSERT_TRUE(writeFile(path("Image-200.jpg"), "old picture"));
    const RunResult again = run(importerTool(), {path("a.png"), path("Image")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(readFile(path("Image-200.jpg")), "old picture");
    EXPECT_EQ(listFolder(folder()), (std::vector<std::string>{"Image-200.jpg", "Image-600.jpg", "a.png"}));

    // Once both can be written, the old pair is replaced by the new one, nothing else left.
    std::filesystem::remove_all(path("Image-600.jpg"));
    ASSERT_TRUE(writeFile(path("Image-600.jpg"), "old picture"));
    const RunResult replaced = run(importerTool(), {path("a.png"), path("Image")});
    EXPECT_EQ(replaced.status, 0) << replaced.stderrText;
    EXPECT_NE(readFile(path("Image-200.jpg")), "old picture");
    EXPECT_NE(readFile(path("Image-600.jpg")), "old picture");
    EXPECT_EQ(listFolder(folder()), (std::vector<std::string>{"Image-200.jpg", "Image-600.jpg", "a.png"}));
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

// A tool ended by SIGTERM at any moment leaves both copies or neither, and no temporary file: the
// signal is held back while the pair is placed, also when it lands on a thread the module's image
// readers started.
TEST_F(ImporterToolTest, TerminatedToolLeavesBothCopiesOrNeither)
{
    for (const char *format : {"jpeg", "png"}) {
        SCOPED_TRACE(format);
        const std::string source = path(std::string("photo.") + format);
        ASSERT_TRUE(writeImage(quadrants(4000, 3000), source, format));
        const RunResult whole = run(importerTool(), {source, path("whole")});
        ASSERT_TRUE(whole.exited && whole.status == 0) << whole.stderrText;

        // Delays from 0 to a little past a whole run, in steps of a fortieth of it.
        const long long span = std::max<long long>(whole.elapsed.count(), 20);
        int terminated = 0;
        for (int step = 0; step <= 48; ++step) {
            const std::string base = path(std::string("term-") + format + "-" + std::to_string(step));
            const RunResult r = run(importerTool(), {source, base}, {}, std::chrono::milliseconds(span * step / 40),
                                    std::chrono::seconds(60), SIGTERM);
            SCOPED_TRACE(base);
            terminated += r.signal == SIGTERM ? 1 : 0;
            const bool small = exists(base + "-200.jpg"), large = exists(base + "-600.jpg");
            EXPECT_EQ(small, large);
            EXPECT_TRUE(r.signal == SIGTERM || (r.exited && r.status == 0)) << r.stderrText;
            if (small && large) {
                EXPECT_EQ(decodeComplete(base + "-200.jpg").size(), QSize(200, 150));
                EXPECT_EQ(decodeComplete(base + "-600.jpg").size(), QSize(800, 600));
            }
        }
        EXPECT_GT(terminated, 0); // some runs were cut short
        std::filesystem::remove(source);
    }
    EXPECT_EQ(leftovers(folder(), ""), std::vector<std::string>{});
}

} // namespace
