// Discovery over a pictures tree of 1,000 folders (10 top folders, 9 sub-folders each, 10 below
// each of those) holding 20 photos each, 20,000 photos in all: with a valid path cache (only the
// recorded folders' times are read, their photos listed anew) and as a cold scan (no path cache).
// Then, with an iPhoto library of 10,000 albums and 10,000 events added, the same with the
// library's sources built, looked up and ordered. And the listing of one folder of 6,000 mixed
// files (photos, HEIC photos, JPEGs named ".heic", videos, text).
#include "library/sources/PhotoBook.h"
#include "platform/base/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

using namespace vistrel;

namespace {

constexpr int kPhotosPerFolder = 20;

int g_folders = 0;
int g_photos = 0;

void writePhotos(const std::filesystem::path &folder, const QByteArray &jpeg)
{
    std::filesystem::create_directories(folder);
    ++g_folders;
    for (int i = 0; i < kPhotosPerFolder; ++i) {
        std::ofstream(folder / ("IMG_" + std::to_string(1000 + i) + ".JPG"), std::ios::binary)
            .write(jpeg.constData(), jpeg.size());
        ++g_photos;
    }
}

// A small photo's JPEG bytes.
QByteArray smallJpeg()
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return jpeg;
}

void makeTree(const std::filesystem::path &pictures)
{
    const QByteArray jpeg = smallJpeg();
    for (int a = 0; a < 10; ++a) {
        const auto top = pictures / ("Year " + std::to_string(2000 + a));
        writePhotos(top, jpeg);
        for (int b = 0; b < 9; ++b) {
            const auto sub = top / ("Month " + std::to_string(b + 1));
            writePhotos(sub, jpeg);
            for (int c = 0; c < 10; ++c)
                writePhotos(sub / ("Day " + std::to_string(c + 1)), jpeg);
        }
    }
}

size_t discover()
{
    const PhotoBookList books = PhotoBook::availablePhotoBooksIncludeISightIncludeAllCollections(false, true);
    return books.size();
}

void BM_DiscoveryWithValidPathCache(benchmark::State &state)
{
    discover(); // records the tree
    UserDefaults::standard().synchronize(); // the preferences file holds it, as in a running program
    size_t sources = 0;
    for (auto _ : state)
        sources = discover();
    state.counters["sources"] = double(sources);
}
BENCHMARK(BM_DiscoveryWithValidPathCache)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

void BM_DiscoveryColdScan(benchmark::State &state)
{
    size_t sources = 0;
    for (auto _ : state) {
        state.PauseTiming();
        UserDefaults::standard().removeObjectForKey("pathCache");
        state.ResumeTiming();
        sources = discover();
    }
    state.counters["sources"] = double(sources);
}
BENCHMARK(BM_DiscoveryColdScan)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

void BM_DiscoveryWithALargeIPhotoLibrary(benchmark::State &state)
{
    constexpr int kEntries = 10000;
    const std::string library = std::string(std::getenv("HOME")) + "/Pictures/iPhoto Library";
    ValueArray albums{Value::dictionary({{"AlbumId", 1}, {"Master", true}, {"KeyList", Value::array({"1"})}})};
    ValueArray rolls;
    for (int i = 0; i < kEntries; ++i) {
        albums.push_back(Value::dictionary(
            {{"AlbumId", 100 + i}, {"AlbumName", "Album " + std::to_string(i)}, {"KeyList", Value::array({"1"})}}));
        rolls.push_back(Value::dictionary({{"RollID", 100 + kEntries + i},
                                           {"RollName", "Event " + std::to_string(i)},
                                           {"KeyList", Value::array({"1"})}}));
    }
    std::filesystem::create_directories(library);
    PropertyList::writeFile(library + "/AlbumData.xml",
                            Value::dictionary({{"Master Image List", Value::dictionary({{"1", Value::dictionary()}})},
                                               {"List of Albums", Value(std::move(albums))},
                                               {"List of Rolls", Value(std::move(rolls))}}));
    size_t sources = 0;
    for (auto _ : state)
        sources = discover();
    state.counters["sources"] = double(sources);
    std::filesystem::remove_all(library);
}
BENCHMARK(BM_DiscoveryWithALargeIPhotoLibrary)->Unit(benchmark::kMillisecond)->Repetitions(3)->UseRealTime();

// One folder of 6,000 files as a phone's and a camera's exports leave them: 2,000 JPEGs, 1,000 HEIC
// photos, 1,000 JPEGs named ".heic", 1,000 videos and 1,000 text files. A name of a type that is
// read is listed without reading the file; every other file's first bytes are read.
void BM_ListAFolderOfMixedFiles(benchmark::State &state)
{
    const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "Mixed";
    std::filesystem::create_directories(folder);
    const QByteArray jpeg = smallJpeg();
    const std::string heic("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24);
    auto write = [&](const std::string &name, const char *bytes, std::size_t size) {
        std::ofstream(folder / name, std::ios::binary).write(bytes, std::streamsize(size));
    };
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(1000 + i);
        write("IMG_" + n + ".JPG", jpeg.constData(), std::size_t(jpeg.size()));
        write("DSC_" + n + ".jpg", jpeg.constData(), std::size_t(jpeg.size()));
        write("IMG_" + n + ".HEIC", heic.data(), heic.size());
        write("EXP_" + n + ".heic", jpeg.constData(), std::size_t(jpeg.size()));
        write("MOV_" + n + ".MOV", "\0\0\0\x14" "ftypqt  ", 12);
        write("note_" + n + ".txt", "some text\n", 10);
    }
    Log::setEchoToStderr(false);
    std::size_t photos = 0;
    for (auto _ : state)
        photos = std::size_t(PhotoBook::makeWithNameAndType(folder.string(), PhotoBook::kFolder)->photoCount());
    state.counters["photos"] = double(photos);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ListAFolderOfMixedFiles)->Unit(benchmark::kMillisecond)->Repetitions(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    const QByteArray h = home.path().toUtf8();
    ::setenv("HOME", h.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    ::unsetenv("XDG_PICTURES_DIR");
    QCoreApplication app(argc, argv);
    UserDefaults::setStandardDomain("org.vistrel.Vistrel");
    makeTree(home.path().toStdString() + "/Pictures");
    std::fprintf(stderr, "pictures tree: %d folders, %d photos\n", g_folders, g_photos);
    Log::setEchoToStderr(false);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
