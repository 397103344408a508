// The inspector's size slider with live updating: the editor's controller and inspector run in this
// process (as the editor, under its bus name, posting through the session bus as the editor does),
// the built desktop program on two dummy Xorg screens of 1920 x 1080 shows a set of 30 photos. The
// edited photo is drawn 600 pixels wide on the desktop, with the default shadow and the "invert"
// effect (its magenta turns green). Each step moves the slider to the other of two sizes,
// draws the editor's canvas, and waits for the desktop's frame: the time from the step to the
// moment a point covered only by the larger size shows (or stops showing) the photo's green on the
// X server is reported. Each step waits for the one before it to show, and steps come no faster
// than 30 a second, as a drag delivers them.
//
// Run it pinned to two cores (taskset -c 0,1); the desktop program inherits the pinning. Set
// VISTREL_XORG_FIRST_DISPLAY to the first display number it may take. Prints figures; asserts
// nothing. Needs Xorg with the dummy driver and a dbus-daemon.
#include "PhotoInfoBench.h"

#include "desktop/DesktopBench.h"
#include "editor/canvas/DistributedNotificationSink.h"
#include "editor/photoinfo/QtPhotoInfo.h"
#include "photo/PhotoRecord.h"
#include "platform/image/Context.h"
#include "platform/ui/KyMultiMonitor.h"
#include "platform/ui/SingleInstance.h"
#include "toolbox/KyCoreOffscreenPresenter.h"
#include "support/DesktopStoreFixture.h"
#include "TempHome.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>

using namespace vistrel;
using namespace photoinfobench;
using namespace desktopprobe;
using desktopbench::pixel;

namespace {

constexpr int kScreenW = 1920, kScreenH = 1080;
constexpr int kPhotos = 30;
constexpr int kSteps = 120;
constexpr double kRate = 30;
const QColor kMagenta(230, 20, 230);
const QColor kInverted(25, 235, 25);

QPoint onRoot(double x, double y) { return QPoint(int(x), int(kScreenH - y)); }

} // namespace

int main(int argc, char **argv)
{
    const auto server = desktopbench::twoScreens("photo info live", kScreenW, kScreenH);
    if (!server)
        return 0;
    qputenv("VISTREL_BUNDLE", QByteArray(VISTREL_BUNDLE_DIR) + "/Vistrel.app/Contents/Resources/Vistrel Editor.app");
    QApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(2);
    TempHome home;
    xcb_connection_t *c = server->connection();
    const xcb_window_t root = server->screen()->root;
    const KySize desktop(2 * kScreenW, kScreenH);

    // Photo 1 (magenta) in the middle of the first screen, 600 pixels wide; 29 others around.
    Value probe = PhotoRecord::withDefaults(Value::dictionary({{"x", Value(0.25)}, {"y", Value(0.5)}, {"showCaption", Value(false)}, {"rotation", Value(0.0)}}));
    const float small = sizeForWidth(probe, desktop, float(desktopstore::kPictureAspect), 600);
    const float large = small * 1.3f;
    std::vector<desktopstore::Photo> photos{{1, kMagenta, 0.25, 0.5, small}};
    for (int i = 1; i < kPhotos; ++i)
        photos.push_back({i + 1, QColor::fromHsv(i * 7, 200, 200), 0.55 + (i % 6) * 0.075, (i / 6 + 0.5) / 5, 0.03});
    if (desktopstore::prepare(photos).empty()) {
        std::printf("photo info live: the store could not be written\n");
        return 1;
    }
    {
        UserDefaults editor("org.vistrel.Vistrel");
        editor.setBool("liveUpdate", true);
        editor.synchronize();
    }
    publishRootPicture(c, 0x0000ff);

    // Where to look: the photo's centre, and a point inside the larger picture beyond the smaller
    // photo with its frame and shadow.
    probe.set("size", Value(small));
    const PhotoGeometry gs = PhotoGeometry::forRecord(probe, desktop, float(desktopstore::kPictureAspect));
    probe.set("size", Value(large));
    const PhotoGeometry gl = PhotoGeometry::forRecord(probe, desktop, float(desktopstore::kPictureAspect));
    const QPoint centre = onRoot(gs.cx, gs.cy);
    const QPoint edge = onRoot(gs.cx + (gs.outerW / 2 + gl.w / 2) / 2 + 4, gs.cy);

    QProcess program;
    if (!desktopbench::startProgram(program, *server, "photo info live"))
        return 1;
    if (!waitFor([&] { return near(pixel(c, root, centre), kMagenta) && state()["mainWindowInitialized"].boolValue(); },
                 30000)) {
        std::printf("photo info live: the photos did not show within 30 s\n");
        desktopbench::kill(program);
        return 1;
    }

    // The editor, under its own name, over the same store.
    SingleInstance::claim("org.vistrel.Vistrel", [] {}, {});
    DistributedNotificationSink sink;
    Editor editor(sink, KyRect(0, 0, 1920, 1057));
    const std::shared_ptr<KyCoreSurface> canvas = editor.controller->coreSurface();
    canvas->setRenderContext(std::make_shared<Context>(2));
    const std::shared_ptr<CorePhoto> photo = editor.photoWithId(1);
    if (!photo) {
        std::printf("photo info live: the photo is not on the editor's canvas\n");
        desktopbench::kill(program);
        return 1;
    }
    canvas->coreElementRequestSelection(photo);
    QApplication::processEvents();
    auto *effects = editor.info->panel()->findChild<QComboBox *>("effectEffect");
    emit effects->activated(effects->findData(QString("invert"), Qt::UserRole + 1));
    canvas->display();
    if (!waitFor([&] { return near(pixel(c, root, centre), kInverted); }, 10000, 1)) {
        std::printf("photo info live: the effect did not reach the desktop\n");
        desktopbench::kill(program);
        return 1;
    }
    std::printf("photo info live, 2 screens of %dx%d, %d photos, the edited one %.0f / %.0f px wide with shadow "
                "and effect, %d steps at %.0f/s, %d cores seen\n",
                kScreenW, kScreenH, kPhotos, gs.w, gl.w, kSteps, kRate, QThread::idealThreadCount());

    // One step at a time, no faster than a drag delivers them: the slider goes to the other size,
    // the canvas is drawn, and the step counts as shown at the first poll that sees its state at
    // the edge point (the state before it is the other one, so nothing is seen early).
    KyCoreOffscreenPresenter presenter(canvas);
    FloatSlider *slider = editor.slider("generalSize");
    QElapsedTimer clock;
    std::vector<double> latencies, canvasMs;
    int lost = 0;
    const qint64 periodNs = qint64(1e9 / kRate);
    for (int k = 0; k < kSteps; ++k) {
        const bool toLarge = k % 2 == 0;
        clock.start();
        slider->setDoubleValue(toLarge ? large : small);
        canvas->display();
        canvasMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (waitFor([&] { return near(pixel(c, root, edge), kInverted) == toLarge; }, 2000, 1))
            latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
        else
            ++lost;
        while (clock.nsecsElapsed() < periodNs)
            QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    printFigures("size step to the desktop's frame", latencies, lost);
    printFigures("size step to the editor's canvas frame", canvasMs);
    SingleInstance::requestQuit(kBusName);
    if (!program.waitForFinished(10000))
        desktopbench::kill(program);
    return 0;
}
