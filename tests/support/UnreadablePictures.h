#pragma once
// Small picture files that cannot be read, each with the reason the import gives for it:
// an empty ".jpg", a JPEG cut off within its picture data, one whose header claims 65000 x 65000
// pixels, text named ".jpg", junk named ".heic", and a name with no file. Header only.
#include "library/Importer.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <string>
#include <vector>

namespace testimages {

struct UnreadablePicture {
    std::string name;   // the file's name in the folder
    std::string reason; // one of Importer's reasons
};

// Writes the files into `folder` (the missing one is not written); empty when one could not be
// written.
inline std::vector<UnreadablePicture> writeUnreadablePictures(const std::string &folder)
{
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(picture);
    const QByteArray jpeg = buffer.data();
    // The frame header (FF C0: length, precision, height, width) made to claim 65000 x 65000.
    QByteArray huge = jpeg;
    const qsizetype frame = huge.indexOf("\xff\xc0");
    if (frame < 0)
        return {};
    huge.replace(frame + 5, 4, "\xfd\xe8\xfd\xe8");

    const std::vector<std::pair<UnreadablePicture, QByteArray>> files = {
        {{"empty.jpg", vistrel::Importer::kFileEmpty}, QByteArray()},
        {{"cut.jpg", vistrel::Importer::kTruncated}, jpeg.left(jpeg.size() / 2)},
        {{"huge.jpg", vistrel::Importer::kTooLarge}, huge},
        {{"text.jpg", vistrel::Importer::kCannotRead}, QByteArray("not a picture at all\n")},
        {{"photo.heic", vistrel::Importer::kNotSupported}, QByteArray("\0\0\0\x18" "ftypheic junk junk junk", 28)},
    };
    std::vector<UnreadablePicture> written;
    for (const auto &[picture, bytes] : files) {
        QFile file(QString::fromStdString(folder + "/" + picture.name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return {};
        written.push_back(picture);
    }
    written.push_back({"missing.jpg", vistrel::Importer::kFileMissing});
    return written;
}

} // namespace testimages
