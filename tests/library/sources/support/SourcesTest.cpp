/*
 * Implements the photo-source fixture. SetUp points the standard defaults at the editor's domain,
 * resets them, empties the shared child-list cache and makes the pictures folder. The write
 * helpers create the parent folder first and ASSERT on each write. setForeignPreference merges one
 * key into another domain's preference file, and outline and keys turn sources into strings that
 * tests compare.
 */
#include "SourcesTest.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QImage>

using namespace vistrel;

void SourcesTest::SetUp()
{
    UserDefaults::setStandardDomain("org.vistrel.Vistrel");
    UserDefaults::resetStandard();
    PhotoBook::ClassTables &tables = PhotoBook::classTables();
    // The tables are shared across the process, so the reset holds thumbnailLock; otherwise lists
    // memoised by an earlier test could answer this one.
    std::lock_guard lock(tables.thumbnailLock);
    tables.childListCache.reset();
    makeFolder(pictures());
}

void SourcesTest::TearDown()
{
    UserDefaults::resetStandard();
}

void SourcesTest::makeFolder(const std::string &path)
{
    // An ASSERT here ends only this helper; the calling test goes on but is already marked failed.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(path))) << path;
}

void SourcesTest::writePhoto(const std::string &path)
{
    makeFolder(QFileInfo(QString::fromStdString(path)).path().toStdString());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(path), "JPG")) << path;
}

void SourcesTest::writeText(const std::string &path, const std::string &text)
{
    makeFolder(QFileInfo(QString::fromStdString(path)).path().toStdString());
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path;
    file.write(text.data(), qint64(text.size()));
}

void SourcesTest::writePlist(const std::string &path, const Value &value)
{
    makeFolder(QFileInfo(QString::fromStdString(path)).path().toStdString());
    ASSERT_TRUE(PropertyList::writeFile(path, value)) << path;
}

void SourcesTest::setForeignPreference(const std::string &domain, const std::string &key, const Value &value)
{
    const std::string file = Paths::preferencesFile(domain);
    // A missing or unreadable file starts an empty dictionary; any other keys already in the file
    // are kept.
    Value prefs = PropertyList::readDictionary(file).value_or(Value::dictionary());
    prefs.set(key, value);
    writePlist(file, prefs);
}

std::string SourcesTest::outline(const PhotoBookList &books)
{
    std::string text;
    for (const auto &book : books) {
        // For example, a depth-1 folder "A" of type 60 with id -1000, parent -3 and no photos
        // gives "  A [60] -1000^-3 #0".
        text += std::string(size_t(book->depth()) * 2, ' ') + book->name() + " [" + std::to_string(book->bookType()) +
                "] " + std::to_string(book->albumId()) + "^" + std::to_string(book->parentId()) + " #" +
                std::to_string(book->photoCount()) + "\n";
    }
    return text;
}

std::string SourcesTest::keys(const PhotoBook &book, const std::string &prefix)
{
    std::string text;
    for (const std::string &key : book.photoIds()) {
        if (!text.empty())
            text += ",";
        // rfind at 0 is a starts-with test: with prefix "/P/", "/P/a.jpg" gives "a.jpg" while
        // "/Q/b.jpg" stays whole, and an empty prefix leaves every key unchanged.
        text += key.rfind(prefix, 0) == 0 ? key.substr(prefix.size()) : key;
    }
    return text;
}
