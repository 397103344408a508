// The splash picture: read from the running program's bundle, as both applications carry it.
#include "photo/SplashInfo.h"

#include "platform/base/Log.h"
#include "platform/image/Context.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace vistrel;

namespace {

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Points VISTREL_BUNDLE at a bundle of its own for the test's lifetime.
class SplashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        resources_ = dir_.path() + "/Test.app/Contents/Resources";
        ASSERT_TRUE(QDir().mkpath(resources_));
        if (qEnvironmentVariableIsSet("VISTREL_BUNDLE"))
            saved_ = qgetenv("VISTREL_BUNDLE");
        qputenv("VISTREL_BUNDLE", (dir_.path() + "/Test.app").toUtf8());
    }
    void TearDown() override
    {
        if (saved_)
            qputenv("VISTREL_BUNDLE", *saved_);
        else
            qunsetenv("VISTREL_BUNDLE");
    }

    QTemporaryDir dir_;
    QString resources_;
    std::optional<QByteArray> saved_;
};

const QString kDesktopSplash = QStringLiteral(VISTREL_SOURCE_DIR "/resources/desktop/SplashScreen.png");
const QString kEditorSplash = QStringLiteral(VISTREL_SOURCE_DIR "/resources/editor/SplashScreen.png");

TEST_F(SplashTest, BothApplicationsCarryTheSamePicture)
{
    const QByteArray desktop = fileHash(kDesktopSplash);
    ASSERT_FALSE(desktop.isEmpty()) << "missing " << kDesktopSplash.toStdString();
    EXPECT_EQ(desktop, fileHash(kEditorSplash));
}

TEST_F(SplashTest, ReadsThePictureFromTheBundle)
{
    ASSERT_TRUE(QFile::copy(kDesktopSplash, resources_ + "/SplashScreen.png"));
    const Image splash = SplashInfo::splashImage();
    ASSERT_FALSE(splash.isNull());
    // The window shows it at half its size, so both sides are even.
    EXPECT_EQ(splash.extent(), Rect(0, 0, 800, 500));

    // A card on a transparent ground: the corners are clear, the middle is opaque and not blank.
    const QImage px = Context::shared().createQImage(splash, splash.extent(), QImage::Format_RGBA8888);
    ASSERT_EQ(px.size(), QSize(800, 500));
    for (QPoint corner : {QPoint(0, 0), QPoint(799, 0), QPoint(0, 499), QPoint(799, 499)})
        EXPECT_EQ(px.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
    int opaque = 0, distinct = 0;
    QRgb last = 0;
    for (int x = 40; x < 760; x += 4) {
        const QRgb c = px.pixel(x, 250);
        opaque += qAlpha(c) == 255;
        distinct += c != last;
        last = c;
    }
    EXPECT_EQ(opaque, 180);
    EXPECT_GT(distinct, 20);

    // Each call reads the file anew: a replaced file is seen at once.
    ASSERT_TRUE(QFile::remove(resources_ + "/SplashScreen.png"));
    QImage small(40, 20, QImage::Format_ARGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(resources_ + "/SplashScreen.png", "PNG"));
    EXPECT_EQ(SplashInfo::splashImage().extent(), Rect(0, 0, 40, 20));
}

TEST_F(SplashTest, MissingPictureIsNoneAndLogged)
{
    LogCapture log;
    EXPECT_TRUE(SplashInfo::splashImage().isNull());
    EXPECT_TRUE(log.contains("SplashScreen.png"));
}

} // namespace
