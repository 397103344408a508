// The photo chooser over a pictures folder of 2,000 24-megapixel JPEGs (one picture under 2,000
// names), offscreen, pinned to two processors:
//   BM_GridWithPlaceholders  from showing the chooser (discovery included) to the grid of the
//                            folder drawn, every cell a placeholder (empty thumbnail caches)
//   BM_GridRightAfterAnotherProcessWroteTheFolder
//                            the same, once, on a folder that another process has written just
//                            before (removed, then its 2,000 files made anew)
//   BM_FirstRowOfThumbnails  from selecting the folder to the first row's four real thumbnails
//                            drawn into their cells (empty thumbnail caches)
//   BM_ScrolledRepaint       one scroll step of the grid to rows never shown, repainted at once:
//                            the draw never waits for a thumbnail
//   BM_PickToCanvas          a picked 24-megapixel photo imported (its two copies written), made a
//                            photo on a 1920 x 1080 canvas and drawn there
#include "editor/chooser/PhotoChooser.h"
#include "PhotoLikeJpeg.h"
#include "library/ApplicationStartup.h"
#include "library/ImportFileDescriptor.h"
#include "library/Importer.h"
#include "library/CorePhotoUtils.h"
#include "library/StoreFiles.h"
#include "library/sources/PhotoBook.h"
#include "photo/CorePhoto.h"
#include "platform/foundation/FileUtils.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "toolbox/KyCoreSurface.h"
#include "BenchSupport.h"
#include "ChooserBench.h"
#include "TempHome.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <filesystem>


using namespace vistrel;

namespace {

constexpr int kPhotos = 2000;
std::string g_pictures;
QWidget *g_parent = nullptr;

chooserbench::NoDelegate g_delegate;

void emptyCaches()
{
    PhotoBook::dropCaches();
    const std::string thumbs = ApplicationStartup::chooserThumbsFolder();
    // Workers of an earlier run may still be writing there.
    std::error_code ignored;
    std::filesystem::remove_all(thumbs, ignored);
    std::filesystem::create_directories(thumbs, ignored);
}

PhotoChooser *showOnPictures()
{
    PhotoChooser *c = PhotoChooser::photoChooser();
    c->runForWindowAndDelegate(g_parent, &g_delegate);
    c->loadNow();
    c->selectBook(PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-3, c->libraryDictionary()));
    c->book()->viewport()->repaint();
    return c;
}

void BM_GridWithPlaceholders(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        PhotoChooser::destroyInstances();
        emptyCaches();
        state.ResumeTiming();
        PhotoChooser *c = showOnPictures();
        benchmark::DoNotOptimize(c->grid().rows());
    }
    PhotoChooser::destroyInstances();
}
BENCHMARK(BM_GridWithPlaceholders)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// The pictures folder written anew: one photo under 2,000 names.
bool writePicturesFolder(const std::string &folder)
{
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder, ignored);
    const std::string first = folder + "/IMG_0000.jpg";
    if (!testimages::writePhotoLikeJpeg(QString::fromStdString(first), 6000, 4000))
        return false;
    for (int i = 1; i < kPhotos; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/IMG_%04d.jpg", i);
        std::filesystem::create_hard_link(first, folder + name, ignored);
        if (ignored)
            return false;
    }
    return true;
}

void BM_GridRightAfterAnotherProcessWroteTheFolder(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        PhotoChooser::destroyInstances();
        emptyCaches();
        QProcess writer;
        writer.start(QCoreApplication::applicationFilePath(),
                     {"write-pictures", QString::fromStdString(g_pictures)});
        if (!writer.waitForFinished(120000) || writer.exitCode() != 0) {
            state.SkipWithError("the other process did not write the folder");
            break;
        }
        state.ResumeTiming();
        PhotoChooser *c = showOnPictures();
        benchmark::DoNotOptimize(c->grid().rows());
    }
    PhotoChooser::destroyInstances();
}
BENCHMARK(BM_GridRightAfterAnotherProcessWroteTheFolder)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

void BM_FirstRowOfThumbnails(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        PhotoChooser::destroyInstances();
        emptyCaches();
        PhotoChooser *c = PhotoChooser::photoChooser();
        c->runForWindowAndDelegate(g_parent, &g_delegate);
        c->loadNow();
        const auto pictures = PhotoBook::photoBookWithAlbumIdFromPhotoBookSet(-3, c->libraryDictionary());
        const Image placeholder = pictures->thumb(kPhotos - 1);
        state.ResumeTiming();
        c->selectBook(pictures);
        c->book()->viewport()->repaint();
        // Until the first four cells hold real thumbnails, drawn.
        for (;;) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            bool all = true;
            for (int i = 0; i < 4 && all; ++i)
                all = pictures->thumb(i) != placeholder;
            if (all)
                break;
        }
        c->book()->viewport()->repaint();
    }
    PhotoChooser::destroyInstances();
}
BENCHMARK(BM_FirstRowOfThumbnails)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

void BM_ScrolledRepaint(benchmark::State &state)
{
    emptyCaches();
    PhotoChooser *c = showOnPictures();
    QScrollBar *bar = c->book()->verticalScrollBar();
    int step = 0;
    if (bar->maximum() <= 0) {
        state.SkipWithError("the grid does not scroll");
        return;
    }
    for (auto _ : state) {
        bar->setValue((step += 2 * c->book()->verticalHeader()->defaultSectionSize()) % bar->maximum());
        c->book()->viewport()->repaint();
    }
    PhotoChooser::destroyInstances();
}
BENCHMARK(BM_ScrolledRepaint)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_PickToCanvas(benchmark::State &state)
{
    auto surface = std::make_shared<KyCoreSurface>(KyRect(0, 0, 1920, 1080));
    Importer importer;
    for (auto _ : state) {
        const std::vector<ImportFileDescriptor> results =
            importer.importFileDescriptors({ImportFileDescriptor::withFile(g_pictures + "/IMG_0000.jpg", "1")});
        if (!FileUtils::exists(results.front().targetFileName() + "-600.jpg")) {
            state.SkipWithError("the import wrote no copies");
            break;
        }
        Value record = CorePhotoUtils::createPhotoWithImportedSourceCaptionAtLocation(results.front().targetFileName(),
                                                                                     "IMG_0000", KyPoint(0.5f, 0.5f));
        auto photo = std::make_shared<CorePhoto>(record, surface);
        photo->setUseLowQualitySource(true);
        surface->addCoreElementOnLayer(photo, 1);
        benchmark::DoNotOptimize(surface->renderSnapShot());
        state.PauseTiming();
        surface->removeAllCoreElements();
        state.ResumeTiming();
    }
    surface->prepareEnd();
}
BENCHMARK(BM_PickToCanvas)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "write-pictures") {
        QGuiApplication app(argc, argv); // the JPEG writer
        return writePicturesFolder(argv[2]) ? 0 : 1;
    }
    benchsupport::pinToCores(2);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    TempHome home;
    g_pictures = home.path().toStdString() + "/Pictures";
    qputenv("XDG_PICTURES_DIR", QByteArray::fromStdString(g_pictures));
    QApplication app(argc, argv);
    UserDefaults::resetStandard();
    FileUtils::makeDirectories(StoreFiles::photoSetFolder("1"));
    if (!writePicturesFolder(g_pictures))
        return 1;
    Log::setEchoToStderr(qEnvironmentVariableIsSet("BENCH_LOG"));
    return chooserbench::runBenchmarks(argc, argv, g_parent);
}
