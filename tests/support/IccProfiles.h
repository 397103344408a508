#pragma once
// Colour profiles made by the colour engine for fixtures (Display P3, sRGB as the engine and as
// cameras write it, a linear grey, a press's CMYK), and the engine's own turn of a picture into
// sRGB, which the readers' pictures are held to.
#include "platform/imagecore/Picture32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <lcms2.h>

namespace iccprofiles {

using vistrel::Picture32;
using Bytes = std::vector<std::uint8_t>;

inline Bytes saved(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline cmsToneCurve *srgbCurve()
{
    const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

// Display P3: its primaries, D65, sRGB's curve.
inline Bytes displayP3()
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve *curve = srgbCurve();
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

// sRGB as the colour engine makes it (a parametric curve), and as many cameras embed it (a table of
// 1024 values).
inline Bytes engineSrgb() { return saved(cmsCreate_sRGBProfile()); }
inline Bytes tabulatedSrgb()
{
    cmsToneCurve *parametric = srgbCurve();
    std::vector<cmsUInt16Number> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = cmsEvalToneCurve16(parametric, cmsUInt16Number(i * 65535 / 1023));
    cmsFreeToneCurve(parametric);
    cmsToneCurve *curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    cmsToneCurve *curves[3] = {curve, curve, curve};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saved(profile);
}

// Grey of a linear curve.
inline Bytes linearGrey()
{
    cmsToneCurve *linear = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
    cmsFreeToneCurve(linear);
    return saved(profile);
}

// A press's CMYK: inks spread (dot gain) and a black that is not quite neutral, as a table from
// inks to Lab.
inline Bytes pressCmyk()
{
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr), srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigCmykData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsPipeline *pipeline = cmsPipelineAlloc(nullptr, 4, 3);
    cmsStage *table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(
        table,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo) -> cmsInt32Number {
            double ink[4];
            for (int i = 0; i < 4; ++i)
                ink[i] = std::pow(in[i] / 65535.0, 0.8);
            const double rgb[3] = {(1 - ink[0]) * (1 - 0.95 * ink[3]), (1 - 0.9 * ink[1]) * (1 - ink[3]),
                                   (1 - 0.85 * ink[2]) * (1 - 0.97 * ink[3])};
            cmsCIELab lab;
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        toLab, 0);
    // Curves (none) about the table, as a profile's table of inks is stored.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(profile, cmsSigAToB0Tag, pipeline);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipeline);
    cmsDeleteTransform(toLab);
    Bytes bytes = saved(profile);
    EXPECT_FALSE(bytes.empty());
    return bytes;
}

inline Picture32 copyOf(const Picture32 &picture)
{
    Picture32 copy = Picture32::allocate(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(copy.row(y), picture.row(y), std::size_t(picture.width) * 4);
    return copy;
}

// `picture` turned from `profile` into sRGB by the colour engine on its own.
inline Picture32 referenceTurned(const Picture32 &picture, const Bytes &profile, cmsUInt32Number format)
{
    Picture32 out = copyOf(picture);
    cmsHPROFILE source = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, format, srgb, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    for (int y = 0; y < out.height; ++y)
        cmsDoTransform(transform, out.row(y), out.row(y), cmsUInt32Number(out.width));
    cmsDeleteTransform(transform);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x)
            out.row(y)[4 * x + 3] = 255;
    }
    return out;
}

} // namespace iccprofiles
