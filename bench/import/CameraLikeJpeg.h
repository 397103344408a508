#pragma once
// Camera-like JPEG files for the import benchmarks: scenes with what a reduction must keep or can
// spoil (smooth skies, hard edges at every angle, fine lines, a ring pattern whose frequency rises
// towards its rim, sensor grain), written as cameras write them: 4:2:0 or 4:2:2 chroma, an EXIF
// orientation in an APP1 segment, restart markers, or a progressive scan. Header only.
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include <jpeglib.h>

namespace cameralike {

struct Shot {
    const char *name;
    int width, height; // as stored (before the orientation)
    bool chroma422;    // else 4:2:0
    int orientation;   // EXIF 1..8
    int restartRows;   // restart marker every this many MCU rows (0: none)
    bool progressive;
};

// Twelve to forty-eight megapixels, both chroma layouts, turned and mirrored shots, restart
// markers and one progressive file.
inline const std::vector<Shot> &shots()
{
    static const std::vector<Shot> all{
        {"12mp-420", 4000, 3000, false, 1, 0, false},
        {"20mp-422-rot90", 5472, 3648, true, 6, 1, false},
        {"24mp-420-progressive", 6000, 4000, false, 1, 0, true},
        {"33mp-422-rot180", 7008, 4672, true, 3, 4, false},
        {"48mp-420-rot270", 8000, 6000, false, 8, 2, false},
    };
    return all;
}

// The scene's colour at (x, y) of a w x h picture, before grain.
inline void scene(int x, int y, int w, int h, int &r, int &g, int &b)
{
    const double u = double(x) / w, v = double(y) / h;
    // Sky to ground.
    r = int(90 + 100 * v + 30 * std::sin(u * 5));
    g = int(140 + 60 * v);
    b = int(220 - 120 * v);
    // Hard-edged shapes: a tilted square and a disc.
    const double cx = u - 0.25, cy = v - 0.35;
    const double a = 0.3;
    const double rx = cx * std::cos(a) - cy * std::sin(a), ry = cx * std::sin(a) + cy * std::cos(a);
    if (std::abs(rx) < 0.12 && std::abs(ry) < 0.16) {
        r = 200, g = 60, b = 40;
    }
    const double dx = (u - 0.55) * w, dy = (v - 0.3) * h, d = std::hypot(dx, dy);
    if (d < 0.12 * h) {
        r = 250, g = 230, b = 90;
    }
    // Rings whose frequency rises towards the rim (up to about a third of the sampling rate).
    const double ringX = (u - 0.8) * w, ringY = (v - 0.65) * h, rr = std::hypot(ringX, ringY);
    const double ringRadius = 0.3 * h;
    if (rr < ringRadius) {
        const double phase = M_PI * 0.6 * rr * rr / ringRadius;
        const int t = int(127 + 120 * std::cos(phase));
        r = t, g = t, b = t;
    }
    // Fine lines at several angles, one to three pixels wide.
    if (v > 0.75 && u < 0.6) {
        const double lx = u * w, ly = v * h;
        for (int k = 0; k < 3; ++k) {
            const double angle = 0.2 + k * 0.5;
            const double along = lx * std::sin(angle) - ly * std::cos(angle);
            const double period = 17.0 + 6 * k;
            if (std::fmod(std::abs(along), period) < 1.0 + k)
                r = g = b = 20 + 30 * k;
        }
    }
}

// Writes the shot as a JPEG at quality 92; false on failure.
inline bool write(const QString &path, const Shot &shot, unsigned seed = 1)
{
    FILE *out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(shot.width);
    info.image_height = JDIMENSION(shot.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = shot.chroma422 ? 1 : 2;
    info.restart_in_rows = shot.restartRows;
    if (shot.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    if (shot.orientation != 1) {
        // "Exif\0\0", a little-endian TIFF header and one IFD entry: the orientation (SHORT).
        const std::uint8_t exif[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                     0x12, 0x01, 3, 0, 1, 0, 0, 0, std::uint8_t(shot.orientation), 0, 0, 0,
                                     0, 0, 0, 0};
        jpeg_write_marker(&info, JPEG_APP0 + 1, exif, sizeof exif);
    }
    std::mt19937 random(seed);
    std::normal_distribution<double> grain(0, 3.0);
    std::vector<JSAMPLE> row(std::size_t(shot.width) * 3);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            int r, g, b;
            scene(x, y, shot.width, shot.height, r, g, b);
            const int n = int(std::lround(grain(random)));
            row[std::size_t(x) * 3 + 0] = JSAMPLE(std::clamp(r + n, 0, 255));
            row[std::size_t(x) * 3 + 1] = JSAMPLE(std::clamp(g + n, 0, 255));
            row[std::size_t(x) * 3 + 2] = JSAMPLE(std::clamp(b + n, 0, 255));
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
}

} // namespace cameralike
