// The photo inspector's sliders dragged on the editor's canvas: 30 imported photos on a 1920 x 1080
// screen, each a realistic 600 x 400 JPEG picture (with its 300 x 200 copy), the selected one with
// the default shadow and an effect ("comic", the costliest, then "sepia"), drawn half as wide as
// the canvas. The canvas is the
// editor's default (a third of the desktop each way) and, in a second run, the larger one (half). Each step sets the slider as a drag does (size: small steps up
// and down around its start; tilt: half-degree steps) and draws the canvas frame through the
// offscreen presenter; the time from the step to the frame's pixels is reported.
//
// The render context and Qt's global thread pool have two threads; run it pinned to two cores
// (taskset -c 0,1 bench_editor_photo_info). Prints figures; asserts nothing.
#include "PhotoInfoBench.h"
#include "photo/PhotoBenchFixture.h"

#include "platform/image/Context.h"
#include "platform/ui/FixedScreenSource.h"
#include "platform/ui/KyMultiMonitor.h"
#include "toolbox/KyCoreOffscreenPresenter.h"

#include "TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

#include <cmath>

using namespace vistrel;
using namespace photoinfobench;

namespace {

constexpr int kPhotos = 30;
constexpr int kThreads = 2;
constexpr int kSteps = 150;

// "<base>-600.jpg" (600 x 400) and "<base>-200.jpg" (300 x 200) of a photo-like picture.
std::string writePicture(const QString &folder, int index)
{
    QDir().mkpath(folder);
    const QString base = folder + QString("/Image-%1").arg(index);
    const QImage large = photobench::photoLikePicture(600, 400, unsigned(index + 1));
    if (!photobench::writeJpeg(large, base + "-600.jpg") ||
        !photobench::writeJpeg(large.scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), base + "-200.jpg"))
        return {};
    return base.toStdString();
}

// Wall time of each step, and the CPU time of all threads and of the calling thread. On a loaded
// machine the wall time includes waiting for a processor; on 2 free cores a step takes at least
// max(cpu / 2, main) of wall time.
struct Steps {
    std::vector<double> wall, cpu, main;
    void print(const char *what) const
    {
        printFigures(what, wall);
        std::printf("  %-34s cpu median %6.1f ms (all threads), %6.1f ms (calling thread)\n", "", percentile(cpu, 0.5),
                    percentile(main, 0.5));
    }
};

void measure(int windowSize, const char *effect)
{
    test::RecordingSink sink;
    Editor editor(sink, KyRect(0, 0, 1920, 1057), windowSize);
    const std::shared_ptr<KyCoreSurface> canvas = editor.controller->coreSurface();
    canvas->setRenderContext(std::make_shared<Context>(kThreads));
    KyCoreOffscreenPresenter presenter(canvas);
    const KyRect bounds = canvas->surfaceBounds();

    const std::shared_ptr<CorePhoto> photo = editor.photoWithId(1000);
    if (!photo) {
        std::printf("photo info: the photo is not on the canvas\n");
        return;
    }
    const float size = sizeForWidth(photo->properties(), bounds.size, 1.5f, bounds.width() / 2);
    photo->setSize(size);
    Value effects = photo->effectProperties();
    effects.set("effect", Value(effect));
    photo->setEffectProperties(effects);
    canvas->coreElementRequestSelection(photo);
    QApplication::processEvents();
    canvas->display(); // the first frame: every picture decoded
    for (int i = 0; i < 5; ++i) {
        editor.slider("generalSize")->setDoubleValue(size * 1.01 + 0.001 * i);
        canvas->display();
    }
    std::printf("photo info, canvas %.0f x %.0f, %d photos, the selected one %.0f px wide with shadow and "
                "effect \"%s\", %d threads, %d cores seen\n",
                double(bounds.width()), double(bounds.height()), kPhotos, photo->geometry().w, effect, kThreads,
                QThread::idealThreadCount());

    QElapsedTimer clock;
    auto run = [&](const char *control, auto valueAt) {
        FloatSlider *slider = editor.slider(control);
        Steps steps;
        for (int k = 0; k < kSteps; ++k) {
            const double cpu = photobench::processCpuSeconds(), mainCpu = photobench::threadCpuSeconds();
            clock.start();
            slider->setDoubleValue(valueAt(k));
            canvas->display();
            steps.wall.push_back(double(clock.nsecsElapsed()) / 1e6);
            steps.cpu.push_back((photobench::processCpuSeconds() - cpu) * 1e3);
            steps.main.push_back((photobench::threadCpuSeconds() - mainCpu) * 1e3);
            QApplication::processEvents();
        }
        return steps;
    };
    const Steps sizeSteps = run("generalSize", [&](int k) { return size * (1 + 0.15 * std::sin(k / 8.0)); });
    const Steps tiltSteps = run("generalRotation", [](int k) { return 360 - 20 + 0.5 * k; });
    sizeSteps.print("size slider, step to canvas frame");
    tiltSteps.print("tilt slider, step to canvas frame");
    std::printf("  frames presented %d\n", presenter.framesPresented());
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Editor.app");
    QApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(kThreads);
    TempHome home;
    FileUtils::makeDirectories(Paths::supportFolder());
    auto screens = std::make_shared<FixedScreenSource>();
    screens->setEntries({{KyScreen{1, KyRect(0, 0, 1920, 1080), KyRect(0, 0, 1920, 1057), "A"}, {}}});
    KyMultiMonitor::setScreenSource(screens);

    // The set: six columns, five rows; photo 1000 (the first) is the one the inspector edits.
    const QString folder = QString::fromStdString(Paths::supportFolder() + "/BenchPictures");
    std::vector<Value> records;
    for (int i = 0; i < kPhotos; ++i) {
        const std::string base = writePicture(folder, i);
        Value r = photobench::photoRecord(base, (i % 6 + 0.5) / 6, (i / 6 + 0.5) / 5, 0.12, (i * 37) % 40 - 20, 1, i);
        if (i == 0) {
            Value effects = PhotoRecord::defaultEffectProperties();
            effects.set("effect", Value("comic"));
            r.set("effectProperties", effects);
            r.set("x", Value(0.5f));
            r.set("y", Value(0.5f));
        }
        records.push_back(r);
    }
    std::shared_ptr<PhotoSet> set = PhotoSet::createPhotoSetWithNameAndDisplaySet("Bench", KyMultiMonitor::displaySetString());
    {
        std::lock_guard lock(set->mutex());
        set->photos() = records;
    }
    PhotoSet::setCurrentPhotoSetId(set->photoSetId());
    set->storePhotoSet();
    PhotoSet::storePendingChanges();

    for (const char *effect : {"comic", "sepia"})
        for (int windowSize : {3, 2})
            measure(windowSize, effect);
    KyMultiMonitor::setScreenSource(nullptr);
    return 0;
}
