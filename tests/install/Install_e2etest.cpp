// `make install` into a scratch prefix, under the umask 002 of users with private groups: every
// desktop entry validates, names an icon the hicolor theme holds at the usual sizes and starts an
// installed program (the editor's entry with the documents it is given); the AppStream metainfo
// validates; the installed bundle's folders and programs have mode 0755, its other files 0644.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace {

struct Outcome {
    int exitCode = -1;
    QString output;
};

Outcome run(const QString &program, const QStringList &arguments, int timeoutMs, mode_t umask = 022)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([umask] { ::umask(umask); });
    process.start(program, arguments);
    Outcome r;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        r.output = QStringLiteral("timed out");
        return r;
    }
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.output = QString::fromUtf8(process.readAll());
    return r;
}

// The keys of the "[Desktop Entry]" group, values as written.
std::map<QString, QString> entryKeys(const QString &path)
{
    std::map<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    bool inGroup = false;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QLatin1String("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')))
            keys[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1);
    }
    return keys;
}

// The program of an Exec value as written in the file: its first argument, quoted or not, with the
// entry's string escapes and then the argument's quoting undone.
QString execProgram(QString exec)
{
    exec.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    if (!exec.startsWith(QLatin1Char('"')))
        return exec.section(QLatin1Char(' '), 0, 0);
    QString program;
    for (qsizetype i = 1; i < exec.size() && exec[i] != QLatin1Char('"'); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
            ++i;
        program += exec[i];
    }
    return program;
}

} // namespace

TEST(Install, EntriesIconsAndMetainfoValidate)
{
    // A prefix with a space and a quote tests the entries' quoting.
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString prefix = scratch.path() + QStringLiteral("/my \"apps\"");
    const Outcome install = run(QStringLiteral(VISTREL_CMAKE_COMMAND),
                            {QStringLiteral("--install"), QStringLiteral(VISTREL_BINARY_DIR), QStringLiteral("--prefix"), prefix},
                            300000, 002);
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    // Nothing in the bundle is writable by anyone but its owner, whatever the umask.
    const std::string bundle = (prefix + QStringLiteral("/lib/vistrel")).toStdString();
    int checked = 0;
    std::error_code error;
    for (auto at = std::filesystem::recursive_directory_iterator(bundle, error); at != std::filesystem::recursive_directory_iterator();
         at.increment(error)) {
        struct stat st {};
        ASSERT_EQ(::lstat(at->path().c_str(), &st), 0) << at->path();
        if (S_ISLNK(st.st_mode))
            continue;
        const mode_t mode = st.st_mode & 07777;
        const bool program = S_ISDIR(st.st_mode) || (mode & S_IXUSR) != 0;
        EXPECT_EQ(mode, program ? 0755u : 0644u) << at->path();
        ++checked;
    }
    EXPECT_FALSE(error) << error.message();
    EXPECT_GT(checked, 0);
    struct stat root {};
    ASSERT_EQ(::stat(bundle.c_str(), &root), 0);
    EXPECT_EQ(root.st_mode & 07777, 0755u);

    const QString desktopFileValidate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstreamcli = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));

    const QDir applications(prefix + QStringLiteral("/share/applications"));
    EXPECT_EQ(applications.entryList({QStringLiteral("*.desktop")}, QDir::Files),
              (QStringList{QStringLiteral("vistrel-editor.desktop"), QStringLiteral("vistrel.desktop")}));
    for (const QString &name : applications.entryList({QStringLiteral("*.desktop")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QString path = applications.filePath(name);
        struct stat entry {};
        ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &entry), 0);
        EXPECT_EQ(entry.st_mode & 07777, 0644u);
        if (!desktopFileValidate.isEmpty()) {
            const Outcome validation = run(desktopFileValidate, {path}, 60000);
            EXPECT_EQ(validation.exitCode, 0);
            EXPECT_EQ(validation.output.trimmed(), QString());
        }
        std::map<QString, QString> keys = entryKeys(path);

        const QString program = execProgram(keys[QStringLiteral("Exec")]);
        EXPECT_TRUE(program.startsWith(prefix + QStringLiteral("/lib/vistrel/"))) << program.toStdString();
        EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        EXPECT_EQ(keys[QStringLiteral("Exec")].endsWith(QStringLiteral(" %F")), name == QLatin1String("vistrel-editor.desktop"));

        const QString icon = keys[QStringLiteral("Icon")];
        ASSERT_FALSE(icon.isEmpty());
        for (const int size : {16, 22, 24, 32, 48, 64}) {
            const QImage image(QStringLiteral("%1/share/icons/hicolor/%2x%2/apps/%3.png").arg(prefix).arg(size).arg(icon));
            EXPECT_EQ(image.size(), QSize(size, size)) << size;
        }
    }

    const QString metainfo = prefix + QStringLiteral("/share/metainfo/org.vistrel.Vistrel.metainfo.xml");
    ASSERT_TRUE(QFileInfo::exists(metainfo));
    if (!appstreamcli.isEmpty()) {
        const Outcome validation = run(appstreamcli, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo}, 60000);
        EXPECT_EQ(validation.exitCode, 0) << validation.output.toStdString();
        // Neither errors nor warnings (informational and pedantic notes may remain).
        EXPECT_FALSE(validation.output.contains(QRegularExpression(QStringLiteral("^[EW]:"),
                                                                   QRegularExpression::MultilineOption)))
            << validation.output.toStdString();
    }
}
