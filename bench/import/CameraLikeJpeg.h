#pragma once
// Camera-like JPEG files for the import benchmarks, written as cameras and phones write them (4:2:0,
// 4:2:2 or 4:4:4 chroma, quality 92 tables, an EXIF segment with the orientation and a thumbnail,
// restart markers, or a progressive scan), of two kinds of scene:
// - shots(): a photo's mix of detail at 1.5 to 2 bits a pixel, as a camera's files of 12 to 24
//   megapixels take 1.5 to 6 MB: a smooth sky over ground of natural detail at every scale and
//   faint sensor noise, with what a reduction must keep or can spoil (hard edges at every angle,
//   fine lines, a ring pattern whose frequency rises towards its rim), 12 to 48 megapixels;
// - fineTextureShots(): the fine, high-contrast detail of real photos near the 600 copy's Nyquist
//   limit (sand, gravel, foliage, fabric, small print, sharp-edged checks and coloured specks),
//   drawn at several scales relative to that limit, on phone-sized files of 2 to 13 megapixels
//   whose sizes mostly do not divide by 8.
// Header only.
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "RgbJpeg.h"

namespace cameralike {

struct Shot {
    const char *name;
    int width, height; // as stored (before the orientation)
    int chroma;        // 420, 422 or 444
    int orientation;   // EXIF 1..8
    int restartRows;   // restart marker every this many MCU rows (0: none)
    bool progressive;
    // 0 for the camera scene; else the fine-texture scene with its features this many times the
    // size of a pixel of the 600 copy
    double texture = 0;
};

// Twelve to forty-eight megapixels, both chroma layouts, turned and mirrored shots, restart
// markers and one progressive file.
inline const std::vector<Shot> &shots()
{
    static const std::vector<Shot> all{
        {"12mp-420", 4000, 3000, 420, 1, 0, false},
        {"20mp-422-rot90", 5472, 3648, 422, 6, 1, false},
        {"24mp-420-progressive", 6000, 4000, 420, 1, 0, true},
        {"33mp-422-rot180", 7008, 4672, 422, 3, 4, false},
        {"48mp-420-rot270", 8000, 6000, 420, 8, 2, false},
    };
    return all;
}

// Reduced 2 to 5 times to the 600 copy, texture from 0.6 to 1.6 of the copy's pixel.
inline const std::vector<Shot> &fineTextureShots()
{
    static const std::vector<Shot> all{
        {"fine-1779x2448-420", 1779, 2448, 420, 1, 0, false, 1.0},
        {"fine-2448x1779-420-rot90", 2448, 1779, 420, 6, 0, false, 0.7},
        {"fine-4032x3024-420", 4032, 3024, 420, 1, 0, false, 1.3},
        {"fine-3001x1999-422", 3001, 1999, 422, 1, 0, false, 0.8},
        {"fine-4501x3001-444", 4501, 3001, 444, 1, 0, false, 1.0},
        {"fine-1701x1277-422-rot180", 1701, 1277, 422, 3, 2, false, 1.6},
        {"fine-2593x1945-444-rot270", 2593, 1945, 444, 8, 0, false, 0.6},
        {"fine-3457x2305-420-progr", 3457, 2305, 420, 1, 0, true, 1.0},
    };
    return all;
}

// A number in [0, 1) for a cell (i, j) and a purpose `salt`, the same on every call.
inline double hashed(int i, int j, unsigned salt)
{
    std::uint32_t h = std::uint32_t(i) * 0x8da6b343u ^ std::uint32_t(j) * 0xd8163841u ^ salt * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return (h >> 8) * (1.0 / 16777216.0);
}

// Smooth noise in -1..1 whose features are about `period` pixels: hashed values on a square grid,
// blended between its points.
inline double valueNoise(double x, double y, double period, unsigned salt)
{
    const double fx = x / period, fy = y / period;
    const int i = int(std::floor(fx)), j = int(std::floor(fy));
    double tx = fx - i, ty = fy - j;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = hashed(i, j, salt), b = hashed(i + 1, j, salt);
    const double c = hashed(i, j + 1, salt), d = hashed(i + 1, j + 1, salt);
    return 2 * ((a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty) - 1;
}

// The camera scene's colour at (x, y) of a w x h picture, before grain: a sky over ground of
// natural detail at every scale (grass, rock, bark: each finer scale weaker, as in photos), with
// hard-edged shapes, rings whose frequency rises towards the rim and fine lines over it.
inline void scene(int x, int y, int w, int h, int &r, int &g, int &b)
{
    const double u = double(x) / w, v = double(y) / h;
    // Sky to ground.
    r = int(90 + 100 * v + 30 * std::sin(u * 5));
    g = int(140 + 60 * v);
    b = int(220 - 120 * v);
    // Below a wavy horizon, ground of detail at every scale: coarse features follow the picture's
    // size, the finest are a few pixels at any size, as a lens and sensor resolve them.
    const double horizon = 0.4 + 0.05 * valueNoise(x, 0, w / 6.0, 20);
    if (v > horizon) {
        double detail = 0, colour = 0;
        double amplitude = 1;
        for (double period : {w / 10.0, w / 40.0, 24.0, 8.0, 3.0}) {
            detail += amplitude * valueNoise(x, y, period, unsigned(period * 7) + 21);
            colour += amplitude * valueNoise(x, y, period, unsigned(period * 7) + 22);
            amplitude *= 0.6;
        }
        const double light = 110 + 40 * detail;
        r = int(light * 0.8 + 25 * colour + 20);
        g = int(light * 0.9 - 10 * colour + 10);
        b = int(light * 0.55 - 20 * colour);
    }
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
    const double ringRadius = 0.15 * h;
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

// The fine-texture scene's colour at (x, y) of a w x h picture whose features are `unit` pixels:
// six regions in three columns and two rows.
inline void fineTexture(int x, int y, int w, int h, double unit, int &r, int &g, int &b)
{
    const int region = std::min(2, x * 3 / w) + 3 * std::min(1, y * 2 / h);
    const double noise = (hashed(x, y, 99) - 0.5) * 24; // sensor noise, every pixel
    auto set = [&](double vr, double vg, double vb) {
        r = int(std::lround(vr + noise)), g = int(std::lround(vg + noise)), b = int(std::lround(vb + noise));
    };
    switch (region) {
    case 0: { // sand: grains of one to two units, light and dark, on a sandy ground
        const double cell = 1.1 * unit;
        const int cx = int(std::floor(x / cell)), cy = int(std::floor(y / cell));
        double tone = -1;
        for (int j = cy - 1; j <= cy + 1; ++j)
            for (int i = cx - 1; i <= cx + 1; ++i) {
                const double gx = (i + hashed(i, j, 1)) * cell, gy = (j + hashed(i, j, 2)) * cell;
                const double radius = (0.35 + 0.45 * hashed(i, j, 3)) * cell;
                if (std::hypot(x - gx, y - gy) < radius)
                    tone = hashed(i, j, 4);
            }
        if (tone < 0)
            set(188, 166, 128);
        else
            set(50 + 200 * tone, 42 + 180 * tone, 30 + 150 * tone);
        break;
    }
    case 1: { // gravel: pebbles of three to four units, lit from the top left, dark gaps
        const double cell = 3.5 * unit;
        const int cx = int(std::floor(x / cell)), cy = int(std::floor(y / cell));
        double d1 = 1e9, d2 = 1e9, px = 0, py = 0;
        int pi = 0, pj = 0;
        for (int j = cy - 1; j <= cy + 1; ++j)
            for (int i = cx - 1; i <= cx + 1; ++i) {
                const double fx = (i + hashed(i, j, 5)) * cell, fy = (j + hashed(i, j, 6)) * cell;
                const double d = std::hypot(x - fx, y - fy);
                if (d < d1) {
                    d2 = d1, d1 = d, px = fx, py = fy, pi = i, pj = j;
                } else if (d < d2) {
                    d2 = d;
                }
            }
        if (d2 - d1 < 0.5 * unit) {
            set(38, 34, 30);
        } else {
            const double base = 80 + 120 * hashed(pi, pj, 7);
            const double shade = 1 - 0.5 * ((x - px) + (y - py)) / cell;
            const double warm = 10 * hashed(pi, pj, 8);
            set(base * shade + warm, base * shade, base * shade - warm);
        }
        break;
    }
    case 2: { // foliage: leaves of two to four units at every angle over dark shadow
        const double cell = 2.5 * unit;
        const int cx = int(std::floor(x / cell)), cy = int(std::floor(y / cell));
        double best = -1;
        double lr = 18, lg = 32, lb = 14;
        for (int j = cy - 1; j <= cy + 1; ++j)
            for (int i = cx - 1; i <= cx + 1; ++i) {
                const double depth = hashed(i, j, 9);
                if (depth < best)
                    continue;
                const double fx = (i + hashed(i, j, 10)) * cell, fy = (j + hashed(i, j, 11)) * cell;
                const double angle = hashed(i, j, 12) * M_PI;
                const double len = (0.9 + 0.8 * hashed(i, j, 13)) * unit, wid = 0.4 * len;
                const double ax = (x - fx) * std::cos(angle) + (y - fy) * std::sin(angle);
                const double ay = -(x - fx) * std::sin(angle) + (y - fy) * std::cos(angle);
                const double e = (ax * ax) / (len * len) + (ay * ay) / (wid * wid);
                if (e < 1) {
                    best = depth;
                    const double light = 0.6 + 0.5 * hashed(i, j, 14) - 0.3 * e;
                    const bool vein = std::abs(ay) < 0.12 * wid + 0.3;
                    lr = (40 + 40 * hashed(i, j, 15)) * light + (vein ? 40 : 0);
                    lg = (110 + 80 * hashed(i, j, 16)) * light + (vein ? 50 : 0);
                    lb = 30 * light + (vein ? 20 : 0);
                }
            }
        set(lr, lg, lb);
        break;
    }
    case 3: { // fabric: a red weave of threads 1.2 units wide, turned by 7 degrees
        const double a = 0.122, p = 1.2 * unit;
        const double t = (x * std::cos(a) + y * std::sin(a)) / p, s = (-x * std::sin(a) + y * std::cos(a)) / p;
        const int it = int(std::floor(t)), is = int(std::floor(s));
        const bool warp = ((it + is) & 1) == 0;
        const double across = warp ? t - it : s - is;
        const double profile = std::sin(M_PI * across);
        const double v = 0.25 + 0.75 * profile * (warp ? 1.0 : 0.8);
        set(200 * v + 20, 50 * v + 10, 70 * v + 15);
        break;
    }
    case 4: { // small print: glyphs of segments, four units wide and six high, strokes of 0.7 unit
        const double gw = 4 * unit, gh = 6 * unit, stroke = std::max(1.0, 0.7 * unit);
        const int col = int(std::floor(x / gw)), line = int(std::floor(y / (gh * 1.5)));
        const double lx = x - col * gw - 0.5 * unit, ly = y - line * gh * 1.5 - 0.5 * gh;
        const double cw = gw - 1.5 * unit, ch = gh;
        bool ink = false;
        if (hashed(col / 7, line, 17) > 0.15 && ly >= 0 && ly < ch && lx >= 0 && lx < cw) {
            const unsigned segments = unsigned(hashed(col, line, 18) * 128) | 1u;
            const bool top = ly < stroke, mid = std::abs(ly - ch / 2) < stroke / 2, bottom = ly >= ch - stroke;
            const bool left = lx < stroke, right = lx >= cw - stroke, upper = ly < ch / 2;
            ink = ((segments & 1) && top) || ((segments & 2) && mid) || ((segments & 4) && bottom) ||
                  ((segments & 8) && left && upper) || ((segments & 16) && left && !upper) ||
                  ((segments & 32) && right && upper) || ((segments & 64) && right && !upper);
        }
        if (ink)
            set(28, 28, 40);
        else
            set(236, 232, 224);
        break;
    }
    default: { // sharp-edged checks of 1.3 units turned by 20 degrees, with coloured specks
        const double a = 0.35, c = 1.3 * unit;
        const int i = int(std::floor((x * std::cos(a) + y * std::sin(a)) / c));
        const int j = int(std::floor((-x * std::sin(a) + y * std::cos(a)) / c));
        const int si = int(std::floor(x / unit)), sj = int(std::floor(y / unit));
        const double speck = hashed(si, sj, 19);
        if (speck < 0.08)
            set(220, 30, 40);
        else if (speck < 0.16)
            set(30, 60, 220);
        else if (((i + j) & 1) == 0)
            set(30, 30, 30);
        else
            set(225, 225, 225);
        break;
    }
    }
}

// The colour of the shot's pixel (x, y), before grain.
inline void shotColour(const Shot &shot, double unit, int x, int y, int &r, int &g, int &b)
{
    if (shot.texture > 0)
        fineTexture(x, y, shot.width, shot.height, unit, r, g, b);
    else
        scene(x, y, shot.width, shot.height, r, g, b);
}

// A 160-pixel-wide JPEG of the shot, the thumbnail a camera puts into the EXIF segment.
inline std::vector<std::uint8_t> thumbnail(const Shot &shot, double unit)
{
    const int w = 160, h = std::max(1, 160 * shot.height / shot.width);
    rgbjpeg::Layout layout;
    layout.quality = 85;
    return rgbjpeg::encode(w, h, layout, [&](JSAMPLE *row, int y) {
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            shotColour(shot, unit, x * shot.width / w, y * shot.height / h, r, g, b);
            row[std::size_t(x) * 3 + 0] = JSAMPLE(std::clamp(r, 0, 255));
            row[std::size_t(x) * 3 + 1] = JSAMPLE(std::clamp(g, 0, 255));
            row[std::size_t(x) * 3 + 2] = JSAMPLE(std::clamp(b, 0, 255));
        }
    });
}

// Writes the shot as a JPEG at quality 92, with a thumbnail in its EXIF segment; false on failure.
inline bool write(const QString &path, const Shot &shot, unsigned seed = 1)
{
    // The texture's unit: `texture` pixels of the 600 copy, which the upright height fits to 600.
    const int uprightHeight = shot.orientation >= 5 ? shot.width : shot.height;
    const double unit = shot.texture * uprightHeight / 600.0;
    rgbjpeg::Layout layout;
    layout.lumaH = shot.chroma == 444 ? 1 : 2;
    layout.lumaV = shot.chroma == 420 ? 2 : 1;
    layout.restartRows = shot.restartRows;
    layout.progressive = shot.progressive;
    layout.orientation = shot.orientation;
    layout.thumbnail = thumbnail(shot, unit);
    // Sensor noise as a camera leaves it after its own noise reduction: faint, in brightness only.
    std::mt19937 random(seed);
    std::normal_distribution<double> grain(0, 1.0);
    return rgbjpeg::write(QFile::encodeName(path).toStdString(), shot.width, shot.height, layout, [&](JSAMPLE *row, int y) {
        for (int x = 0; x < shot.width; ++x) {
            int r, g, b;
            shotColour(shot, unit, x, y, r, g, b);
            const int n = shot.texture > 0 ? 0 : int(std::lround(grain(random)));
            row[std::size_t(x) * 3 + 0] = JSAMPLE(std::clamp(r + n, 0, 255));
            row[std::size_t(x) * 3 + 1] = JSAMPLE(std::clamp(g + n, 0, 255));
            row[std::size_t(x) * 3 + 2] = JSAMPLE(std::clamp(b + n, 0, 255));
        }
    });
}

} // namespace cameralike
