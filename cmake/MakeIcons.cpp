// Build helper: writes one program's icon into an icon-theme tree at the theme's usual sizes.
//
//   vistrel_make_icons <image> <icon name> <theme folder> [<x> <y> <width> <height>]
//
// The image (or the given part of it) is centred on a transparent square as large as its longer
// side and written as "<theme folder>/<n>x<n>/apps/<icon name>.png" for each usual size n that is
// not larger than that square (a picture is never blown up). Ends with 1 when the image cannot be
// read, no size fits or a file cannot be written.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 8) {
        std::fprintf(stderr, "usage: vistrel_make_icons <image> <icon name> <theme folder> [x y width height]\n");
        return 1;
    }
    QImage image(args[1]);
    if (image.isNull()) {
        std::fprintf(stderr, "vistrel_make_icons: cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    if (args.size() == 8)
        image = image.copy(QRect(args[4].toInt(), args[5].toInt(), args[6].toInt(), args[7].toInt()));
    const int side = std::max(image.width(), image.height());
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        QPainter painter(&square);
        painter.drawImage((side - image.width()) / 2, (side - image.height()) / 2, image);
    }

    int written = 0;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        if (size > side)
            break;
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[3]).arg(size);
        const QString file = folder + QLatin1Char('/') + args[2] + QStringLiteral(".png");
        const QImage scaled = square.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        if (!QDir().mkpath(folder) || !scaled.save(file, "PNG")) {
            std::fprintf(stderr, "vistrel_make_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
        ++written;
    }
    if (written == 0) {
        std::fprintf(stderr, "vistrel_make_icons: %s is smaller than the smallest icon\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
