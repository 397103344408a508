#pragma once
// Screens side by side on an X server of the test's own: Xorg with the dummy video driver, one
// framebuffer of n x width by height, the output DUMMY0 on its left and an RandR monitor ("R",
// "R2", ...) on each further part, so Qt sees n screens at x 0, width, 2 x width, ... (two unless
// asked for more). Used by end-to-end tests and the start-up benchmark; header only so both can
// include it.
//
// start() returns an empty string on success, else why the server could not be had (no Xorg, no
// dummy driver, no permission, ...), for a skip message. The server ends with the object.
//
// Threads: the thread that owns the object.
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

class DummyXorgScreens {
public:
    DummyXorgScreens(int screenWidth, int screenHeight, int screens = 2)
        : width_(screenWidth), height_(screenHeight), screens_(screens)
    {
    }
    DummyXorgScreens(const DummyXorgScreens &) = delete;
    DummyXorgScreens &operator=(const DummyXorgScreens &) = delete;

    ~DummyXorgScreens()
    {
        if (connection_)
            xcb_disconnect(connection_);
        if (server_.state() != QProcess::NotRunning) {
            server_.terminate();
            if (!server_.waitForFinished(5000)) {
                server_.kill();
                server_.waitForFinished(2000);
            }
        }
    }

    QString start()
    {
        const QString xorg = QStandardPaths::findExecutable("Xorg");
        if (xorg.isEmpty())
            return "Xorg is not installed (xserver-xorg-core)";
        const QString xrandr = QStandardPaths::findExecutable("xrandr");
        if (xrandr.isEmpty())
            return "xrandr is not installed (x11-xserver-utils)";
        if (!QFileInfo::exists("/usr/lib/xorg/modules/drivers/dummy_drv.so"))
            return "the Xorg dummy driver is not installed (xserver-xorg-video-dummy)";
        if (!dir_.isValid())
            return "no temporary folder";

        // A display number nobody uses: neither a lock file nor a socket; from 90, or from the
        // number VISTREL_XORG_FIRST_DISPLAY gives (on a machine where displays are shared out).
        bool given = false;
        int number = qEnvironmentVariableIntValue("VISTREL_XORG_FIRST_DISPLAY", &given);
        if (!given || number <= 0)
            number = 90;
        while (number < 200 && (QFileInfo::exists(QString("/tmp/.X%1-lock").arg(number)) ||
                                QFileInfo::exists(QString("/tmp/.X11-unix/X%1").arg(number))))
            ++number;
        display_ = QString(":%1").arg(number);

        const QString config = dir_.filePath("xorg.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return "cannot write the Xorg configuration";
        file.write(configText().toUtf8());
        file.close();

        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.setStandardOutputFile(dir_.filePath("output.log"));
        server_.start(xorg, {display_, "-config", config, "-configdir", dir_.path(), "-logfile",
                             dir_.filePath("Xorg.log"), "-noreset", "-nolisten", "tcp"});
        if (!server_.waitForStarted(5000))
            return "Xorg could not be started";

        const QByteArray name = display_.toUtf8();
        const QDeadlineTimer deadline(15000);
        while (!connection_) {
            if (server_.state() == QProcess::NotRunning)
                return "Xorg ended at once (see " + dir_.filePath("Xorg.log") + "): " + lastLogLine();
            xcb_connection_t *c = xcb_connect(name.constData(), nullptr);
            if (c && !xcb_connection_has_error(c))
                connection_ = c;
            else if (c)
                xcb_disconnect(c);
            if (!connection_) {
                if (deadline.hasExpired())
                    return "Xorg did not accept connections";
                QThread::msleep(20);
            }
        }

        const QString w = QString::number(width_), h = QString::number(height_);
        const QString mode = w + "x" + h;
        if (!run(xrandr, {"--fb", QString::number(screens_ * width_) + "x" + h, "--output", "DUMMY0", "--mode", mode,
                          "--pos", "0x0"}))
            return "xrandr could not set the framebuffer and the first output";
        for (int i = 1; i < screens_; ++i) {
            // Millimetres for about 96 dots per inch.
            const QString monitor = QString("%1/%2x%3/%4+%5+0")
                                        .arg(width_)
                                        .arg(width_ * 254 / 960)
                                        .arg(height_)
                                        .arg(height_ * 254 / 960)
                                        .arg(i * width_);
            if (!run(xrandr, {"--setmonitor", i == 1 ? QString("R") : QString("R%1").arg(i), monitor, "none"}))
                return "xrandr could not add monitor " + QString::number(i + 1);
        }
        return QString();
    }

    QString display() const { return display_; }
    xcb_connection_t *connection() const { return connection_; }
    xcb_screen_t *screen() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data; }
    void sync() const { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    // What the server shows now: the root window's content, including every mapped window on it.
    QImage grabRoot() const
    {
        // The root's size now: the connection's setup data still has the size before xrandr.
        const xcb_window_t root = screen()->root;
        xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root), nullptr);
        if (!g)
            return QImage();
        const int width = g->width, height = g->height;
        std::free(g);
        xcb_get_image_reply_t *r = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, uint16_t(width), uint16_t(height), ~0u), nullptr);
        if (!r)
            return QImage();
        QImage image;
        if (r->depth == 24 && xcb_get_image_data_length(r) == width * height * 4)
            image = QImage(xcb_get_image_data(r), width, height, QImage::Format_RGB32).copy();
        std::free(r);
        return image;
    }

    // Runs a program on this display to its end; true when it ended well.
    bool run(const QString &program, const QStringList &arguments) const
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display_);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, arguments);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    QString configText() const
    {
        // A mode line of the usual blanking for the size at 60 Hz; the dummy driver only needs it to
        // exist and fit the monitor's ranges.
        const int hTotal = width_ + width_ / 4, vTotal = height_ + 40;
        const double clock = hTotal * double(vTotal) * 60 / 1e6;
        const int videoRam = screens_ * width_ * height_ * 4 / 1024 + 16384;
        return QString(
                   "Section \"ServerFlags\"\n"
                   "  Option \"AutoAddDevices\" \"false\"\n"
                   "  Option \"AutoEnableDevices\" \"false\"\n"
                   "  Option \"DontVTSwitch\" \"true\"\n"
                   "EndSection\n"
                   "Section \"Device\"\n"
                   "  Identifier \"dummy\"\n"
                   "  Driver \"dummy\"\n"
                   "  VideoRam %1\n"
                   "EndSection\n"
                   "Section \"Monitor\"\n"
                   "  Identifier \"monitor\"\n"
                   "  HorizSync 5.0 - 1000.0\n"
                   "  VertRefresh 5.0 - 200.0\n"
                   "  Modeline \"%2x%3\" %4 %2 %5 %6 %7 %3 %8 %9 %10\n"
                   "EndSection\n"
                   "Section \"Screen\"\n"
                   "  Identifier \"screen\"\n"
                   "  Device \"dummy\"\n"
                   "  Monitor \"monitor\"\n"
                   "  DefaultDepth 24\n"
                   "  SubSection \"Display\"\n"
                   "    Depth 24\n"
                   "    Modes \"%2x%3\"\n"
                   "    Virtual %11 %3\n"
                   "  EndSubSection\n"
                   "EndSection\n"
                   "Section \"ServerLayout\"\n"
                   "  Identifier \"layout\"\n"
                   "  Screen \"screen\"\n"
                   "EndSection\n")
            .arg(videoRam)
            .arg(width_)
            .arg(height_)
            .arg(clock, 0, 'f', 2)
            .arg(width_ + 48)
            .arg(width_ + 48 + 112)
            .arg(hTotal)
            .arg(height_ + 3)
            .arg(height_ + 9)
            .arg(vTotal)
            .arg(screens_ * width_);
    }


    QString lastLogLine() const
    {
        QFile log(dir_.filePath("Xorg.log"));
        QString last;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : log.readAll().split('\n')) {
                if (line.contains("(EE)") && !line.contains("(WW)"))
                    last = QString::fromUtf8(line.trimmed());
            }
        }
        return last;
    }

    int width_;
    int height_;
    int screens_;
    QTemporaryDir dir_;
    QProcess server_;
    QString display_;
    xcb_connection_t *connection_ = nullptr;
};
