#include "platform/ui/QtScreenSource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QUrl>

#include <mutex>

namespace vistrel {

namespace {

// The screens as the main thread last read them, shared with every thread.
struct ScreenCache {
    std::mutex mutex;
    std::vector<KyScreen> screens;
    // The main-thread object that owns the signal connections; null while not watching.
    QPointer<QObject> watcher;
};

ScreenCache &cache()
{
    static ScreenCache c;
    return c;
}

QGuiApplication *guiApp() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()); }

bool onMainThread(const QGuiApplication *app) { return QThread::currentThread() == app->thread(); }

KyScreen describe(QScreen *screen, const QRect &primaryGeometry)
{
    KyScreen s;
    s.number = QtScreenSource::displayNumber(screen);
    s.frame = QtScreenSource::toYUp(screen->geometry(), primaryGeometry);
    s.visibleFrame = QtScreenSource::toYUp(screen->availableGeometry(), primaryGeometry);
    s.name = screen->name().toStdString();
    return s;
}

// Main thread only. `leaving` is a screen being removed that Qt may still list.
std::vector<KyScreen> readScreens(QGuiApplication *app, const QScreen *leaving = nullptr)
{
    std::vector<KyScreen> out;
    QScreen *primary = app->primaryScreen();
    if (!primary || primary == leaving)
        return out;
    const QRect primaryGeometry = primary->geometry();
    out.push_back(describe(primary, primaryGeometry));
    for (QScreen *screen : app->screens()) {
        if (screen != primary && screen != leaving)
            out.push_back(describe(screen, primaryGeometry));
    }
    return out;
}

void store(std::vector<KyScreen> screens)
{
    ScreenCache &c = cache();
    std::lock_guard lock(c.mutex);
    c.screens = std::move(screens);
}

void refresh(QGuiApplication *app, const QScreen *leaving = nullptr) { store(readScreens(app, leaving)); }

void watchScreen(QObject *watcher, QGuiApplication *app, QScreen *screen)
{
    QObject::connect(screen, &QScreen::geometryChanged, watcher, [app] { refresh(app); });
    QObject::connect(screen, &QScreen::availableGeometryChanged, watcher, [app] { refresh(app); });
}

// Main thread only: starts watching the application's screens unless already doing so.
void install(QGuiApplication *app)
{
    {
        std::lock_guard lock(cache().mutex);
        if (cache().watcher)
            return;
    }
    auto *watcher = new QObject(app);
    QObject::connect(app, &QGuiApplication::screenAdded, watcher, [watcher, app](QScreen *screen) {
        watchScreen(watcher, app, screen);
        refresh(app);
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, watcher,
                     [app](QScreen *screen) { refresh(app, screen); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, watcher, [app] { refresh(app); });
    QObject::connect(watcher, &QObject::destroyed, [] {
        // The application is going away: no screens any more.
        store({});
    });
    for (QScreen *screen : app->screens())
        watchScreen(watcher, app, screen);
    {
        std::lock_guard lock(cache().mutex);
        cache().watcher = watcher;
    }
    refresh(app);
}

// Runs on the main thread while the application object is constructed, so the cache is filled
// before any worker can ask.
void installAtStartUp()
{
    if (QGuiApplication *app = guiApp())
        install(app);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installAtStartUp)

std::vector<KyScreen> QtScreenSource::screens() const
{
    QGuiApplication *app = guiApp();
    if (!app)
        return {};
    if (onMainThread(app)) {
        install(app);
        std::vector<KyScreen> fresh = readScreens(app);
        store(fresh);
        return fresh;
    }
    std::lock_guard lock(cache().mutex);
    return cache().screens;
}

namespace {

// The output of "gsettings get <schema> <key>"; nullopt when the tool is missing or fails.
std::optional<QByteArray> gsettingsGet(const QString &schema, const QString &key)
{
    static const QString kGSettings = QStringLiteral("/usr/bin/gsettings");
    if (!QFileInfo(kGSettings).isExecutable())
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(kGSettings, {QStringLiteral("get"), schema, key});
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

} // namespace

std::optional<std::string> QtScreenSource::desktopPicturePath(const KyScreen &) const
{
    const QString background = QStringLiteral("org.gnome.desktop.background");
    const std::optional<QByteArray> scheme =
        gsettingsGet(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"));
    // The dark picture in the dark style when it names one, else the light one.
    for (const char *key : {pictureKeyForColorScheme(scheme.value_or(QByteArray())), "picture-uri"}) {
        const std::optional<QByteArray> output = gsettingsGet(background, QString::fromLatin1(key));
        std::optional<std::string> path = output ? pictureFromGSettingsOutput(*output) : std::nullopt;
        if (path && QFileInfo(QString::fromStdString(*path)).isFile())
            return path;
    }
    return std::nullopt;
}

const char *QtScreenSource::pictureKeyForColorScheme(const QByteArray &colorSchemeOutput)
{
    return colorSchemeOutput.trimmed() == "'prefer-dark'" ? "picture-uri-dark" : "picture-uri";
}

QScreen *QtScreenSource::qScreenFor(const KyScreen &screen)
{
    QGuiApplication *app = guiApp();
    if (!app)
        return nullptr;
    for (QScreen *s : app->screens()) {
        if (displayNumber(s) == screen.number)
            return s;
    }
    return nullptr;
}

std::uint32_t QtScreenSource::displayNumber(const QScreen *screen)
{
    return displayNumber(screen->name(), screen->manufacturer(), screen->model(), screen->serialNumber());
}

std::uint32_t QtScreenSource::displayNumber(const QString &name, const QString &manufacturer,
                                            const QString &model, const QString &serialNumber)
{
    std::uint32_t hash = 2166136261u;
    auto add = [&hash](const QString &text) {
        const QByteArray bytes = text.toUtf8();
        for (char ch : bytes) {
            hash ^= static_cast<std::uint8_t>(ch);
            hash *= 16777619u;
        }
        hash *= 16777619u; // the zero byte after the field (xor with 0 changes nothing)
    };
    add(name);
    add(manufacturer);
    add(model);
    add(serialNumber);
    return hash;
}

KyRect QtScreenSource::toYUp(const QRect &qtRect, const QRect &primaryGeometry)
{
    // Computed in integers (exact), then stored as floats.
    const int x = qtRect.x() - primaryGeometry.x();
    const int y = primaryGeometry.y() + primaryGeometry.height() - (qtRect.y() + qtRect.height());
    return {float(x), float(y), float(qtRect.width()), float(qtRect.height())};
}

std::optional<std::string> QtScreenSource::pictureFromGSettingsOutput(const QByteArray &output)
{
    QByteArray text = output.trimmed();
    // GVariant text form of a string: single quotes, or double quotes when it holds a single
    // quote; backslash escapes the next character.
    if (text.size() < 2)
        return std::nullopt;
    const char quote = text.front();
    if ((quote != '\'' && quote != '"') || text.back() != quote)
        return std::nullopt;
    QByteArray value;
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\\' && i + 2 < text.size())
            ch = text[++i];
        value.append(ch);
    }
    const QString s = QString::fromUtf8(value);
    if (s.startsWith(QLatin1Char('/')))
        return s.toStdString();
    const QUrl url(s);
    if (url.isLocalFile() && !url.toLocalFile().isEmpty())
        return url.toLocalFile().toStdString();
    return std::nullopt;
}

} // namespace vistrel
