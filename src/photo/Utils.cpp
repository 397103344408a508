/*
 * Builds photo records from a stored prototype and turns a photo's effects dictionary into image
 * filter recipes. Prototype copying skips the per-photo keys, checks every other value through
 * PhotoRecord, and logs the problems it collects. The effects path runs the colour controls first,
 * then at most one named effect. Each filter goes through run, which creates it by name, resets
 * its defaults and sets its inputs. updateImage… wraps the pipeline and can confine its result to
 * the effect region. Captured frames get a fixed three-filter chain.
 */
#include "photo/Utils.h"

#include "photo/PhotoRecord.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/base/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/image/Filter.h"
#include "toolbox/KyCoreTextures.h"
#include "toolbox/KyCoreUtils.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

const std::vector<std::string_view> &Utils::perPhotoKeys()
{
    // The list is built once, on the first call, and shared by every later call.
    static const std::vector<std::string_view> keys = {
        PhotoRecord::kX,           PhotoRecord::kY,            PhotoRecord::kRotation, PhotoRecord::kImported,
        PhotoRecord::kPhotoSource, PhotoRecord::kSourceRotate, PhotoRecord::kId,       PhotoRecord::kPanX,
        PhotoRecord::kPanY,        PhotoRecord::kZoom,         PhotoRecord::kCaption,  PhotoRecord::kSpyDate,
    };
    return keys;
}

void Utils::applyPrototypeToProperties(std::string_view defaultsKey, Value &record)
{
    const Value prototype = UserDefaults::standard().objectForKey(defaultsKey);
    // When no prototype is stored under this key, the record is left as it is.
    if (prototype.isNull())
        return;
    copyPrototypeStyleIntoProperties(prototype, record);
}

void Utils::copyPrototypeStyleIntoProperties(const Value &prototype, Value &record)
{
    if (!prototype.isDictionary()) {
        // The record is left untouched, so a malformed prototype simply gives no style.
        Log::logf("Photo prototype is not a dictionary (%s); not applied", prototype.debugDescription().c_str());
        return;
    }
    const std::vector<std::string_view> &skip = perPhotoKeys();
    std::vector<PhotoRecordIssue> issues;
    for (const auto &[key, value] : prototype.asDict()) {
        // This is a linear search, but the skip list has only twelve keys.
        if (std::find(skip.begin(), skip.end(), key) != skip.end())
            continue;
        // Values are copied deeply, so later edits of the photo's effects never reach the prototype.
        Value checked = PhotoRecord::checkedValue(key, value, &issues);
        // A null checked value is not written, so the record keeps whatever it already had under
        // that key.
        if (!checked.isNull())
            record.set(key, std::move(checked));
    }
    // All issues collected over the loop are logged together under the label "prototype".
    PhotoRecordValidation{Value(), std::move(issues)}.log("prototype");
}

// ── Effects ──

namespace {

using Inputs = std::initializer_list<std::pair<std::string_view, FilterValue>>;

// A filter by name with its defaults, the image and the given inputs; its output.
Image run(std::string_view filter, const Image &image, Inputs inputs = {})
{
    // An unknown filter name gives a null Image, which the next step then receives as its input.
    auto f = Filter::filterWithName(filter);
    if (!f)
        return {};
    // Defaults are set first so that any input not listed keeps the filter's default instead of a
    // value from an earlier use.
    f->setDefaults();
    f->setValueForKey(image, "inputImage");
    for (const auto &[key, value] : inputs)
        f->setValueForKey(value, key);
    return f->outputImage();
}

// A number of the effects dictionary; `fallback` when the key is absent.
float number(const Value &effects, std::string_view key, float fallback)
{
    // A key that is present but holds no number yields whatever floatValue gives, not the
    // fallback.
    return effects.contains(key) ? effects[key].floatValue() : fallback;
}

// The calibrated colour of hue h (0..1, red at 0 and 1; the hue circle repeats beyond), full
// saturation and brightness. A hue that is not a number gives a colour that is not one, which
// the monochrome filter refuses.
KyColor colorWithHue(double h)
{
    // An alpha of 1 keeps the colour opaque while its channels are NaN.
    if (!std::isfinite(h))
        return {NAN, NAN, NAN, 1};
    // This wraps the hue into 0..1: 1.25 becomes 0.25 and -0.25 becomes 0.75.
    h -= std::floor(h);
    const double six = h * 6;
    // The % 6 maps a sector of 6 to 0 when rounding leaves h at exactly 1.
    const int sector = int(std::floor(six)) % 6;
    const double f = six - std::floor(six);
    const float up = float(f), down = float(1 - f);
    // For example, h 0.25 gives six 1.5, sector 1 and f 0.5, which is the colour (0.5, 1, 0).
    switch (sector) {
    case 0: return {1, up, 0, 1};
    case 1: return {down, 1, 0, 1};
    case 2: return {0, 1, up, 1};
    case 3: return {0, down, 1, 1};
    case 4: return {up, 0, 1, 1};
    default: return {1, 0, down, 1};
    }
}

// Crystal cells with black outlines: the cells' edges found, made into a mask and cut out of the
// cells, which then lie on black.
Image mosaic(const Image &image, double e, double w)
{
    // With strength e 0.5 and width 400, the radius is 2 * 0.75 * 400 / 40 = 15, so the cells grow
    // with the picture.
    const Image cells = run("CICrystallize", image, {{"inputRadius", float(2 * (0.25 + e) * w / 40)}});
    // The later steps turn the cell edges into a strong near-white outline image, which the alpha
    // mask is made from.
    Image edges = run("CIEdges", cells, {{"inputIntensity", 10.0f}});
    edges = run("CIColorMonochrome", edges, {{"inputIntensity", 1.0f}});
    edges = run("CIGammaAdjust", edges, {{"inputPower", 0.1f}});
    auto toAlpha = Filter::filterWithName("CIMaskToAlpha");
    toAlpha->setValueForKey(edges, "inputImage");
    const Image mask = toAlpha->outputImage();
    // Source-out keeps the cells only where the mask is clear, which punches the outlines out of
    // them.
    const Image cut = KyCoreUtils::composeImageOverImageWithFilter(cells, mask, "CISourceOutCompositing");
    // Compositing over opaque black makes the punched outlines show as black.
    return KyCoreUtils::composeImageOverImage(
        cut, KyCoreUtils::emptyCoreImageWithExtentAndColor(cut.extent(), Color(0, 0, 0)));
}

// The named effect `name` with strength e on image (of width w) for the effect region; an
// unknown name leaves the image as it is.
Image namedEffect(std::string_view name, const Image &image, double e, const Rect &region)
{
    // A null image gives width 0, which makes every width-scaled parameter its minimum.
    const double w = image.isNull() ? 0 : image.extent().width;
    const Vector centre{region.x + region.width / 2, region.y + region.height / 2};
    // A region of 300 x 400 gives 250, so bump and twirl reach the region's corners.
    const double halfDiagonal = std::sqrt(region.width * region.width + region.height * region.height) / 2;

    if (name == Utils::kEffectSepia)
        return run("CISepiaTone", image);
    if (name == Utils::kEffectComic)
        return run("CICMYKHalftone", image,
                   {{"inputAngle", 60.0f}, {"inputWidth", float(2 + 2 * e * w / 75)}, {"inputSharpness", 0.7f}});
    if (name == Utils::kEffectMosaic)
        return mosaic(image, e, w);
    if (name == Utils::kEffectStamp) {
        // With e 0 and w 40, the radius is about 0.047, which is raised to 0.5.
        float radius = float((0.1 + e) * w / 85);
        if (!(radius >= 0.5f)) // also a radius that is not a number
            radius = 0.5f;
        return run("CIEdgeWork", image, {{"inputRadius", radius}});
    }
    if (name == Utils::kEffectInvert)
        return run("CIColorInvert", image);
    if (name == Utils::kEffectBlocks)
        return run("CIPixellate", image, {{"inputScale", float((e + 0.1) * region.width / 10)}});
    if (name == Utils::kEffectHue)
        return run("CIHueAdjust", image, {{"inputAngle", float((e - 0.5) * 2 * 3.14)}});
    if (name == Utils::kEffectMonocolor)
        return run("CIColorMonochrome", image, {{"inputColor", KyCoreUtils::coreColorFromNSColor(colorWithHue(e))}});
    if (name == Utils::kEffectGlass) {
        // The fibre texture is stretched over the whole picture so that the distortion covers all
        // of it.
        const Image texture = KyCoreUtils::scaleImageToFillRect(KyCoreTextures::fiber(), image.extent());
        return run("CIGlassDistortion", image,
                   {{"inputTexture", texture},
                    {"inputCenter", Vector{0, 0}},
                    {"inputScale", float((e + 0.2) * 20 * w / 80)}});
    }
    if (name == Utils::kEffectBump)
        return run("CIBumpDistortion", image,
                   {{"inputCenter", centre}, {"inputRadius", float(halfDiagonal)}, {"inputScale", float(1.5 * e - 0.75)}});
    if (name == Utils::kEffectTwirl)
        return run("CITwirlDistortion", image,
                   {{"inputCenter", centre}, {"inputRadius", float(halfDiagonal)}, {"inputAngle", float(2 * e - 1)}});
    // This is also reached by kEffectNone, which the caller filters out beforehand.
    return image;
}

} // namespace

const std::vector<Utils::NamedEffect> &Utils::namedEffects()
{
    // Each tag equals the entry's position in the list, from 0 to 11.
    static const std::vector<NamedEffect> effects = {
        {kEffectNone, 0, "None"},          {kEffectSepia, 1, "Sepia tone"},     {kEffectComic, 2, "Comic book"},
        {kEffectMosaic, 3, "Mosaic"},      {kEffectStamp, 4, "Stamp"},          {kEffectBlocks, 5, "Blocks"},
        {kEffectHue, 6, "Hue shift"},      {kEffectInvert, 7, "Invert colors"}, {kEffectMonocolor, 8, "Monochrome"},
        {kEffectGlass, 9, "Glass"},        {kEffectBump, 10, "Magic mirror"},   {kEffectTwirl, 11, "Whirlpool"},
    };
    return effects;
}

Image Utils::effectedImageForImageWithEffectsAndEffectRegion(const Image &image, const Value &effects,
                                                              const Rect &region)
{
    if (!effects.isDictionary() || effects.asDict().empty())
        return image;
    Image out = image;

    // A value missing from the three counts as neutral.
    const float brightness = number(effects, PhotoRecord::kBrightness, 0);
    const float contrast = number(effects, PhotoRecord::kContrast, 1);
    const float saturation = number(effects, PhotoRecord::kSaturation, 1);
    // The filter is skipped when all three values are neutral, so an effects dictionary without a
    // colour change still returns the input image.
    if (brightness != 0 || contrast != 1 || saturation != 1)
        out = run("CIColorControls", out,
                  {{"inputBrightness", brightness}, {"inputContrast", contrast}, {"inputSaturation", saturation}});

    const Value &effect = effects[PhotoRecord::kEffect];
    // A non-string effect value is ignored, just like "none".
    if (effect.isString() && effect.string() != kEffectNone) {
        // A missing strength defaults to 0.5, the middle of the range.
        const double e = number(effects, PhotoRecord::kEffectiveness, 0.5f);
        out = namedEffect(effect.string(), out, e, region);
    }
    return out;
}

Image Utils::updateImageWithEffectsAndEffectRegionRetainOuterEffectRegion(const Image &image, const Value &effects,
                                                                           const Rect &region,
                                                                           bool retainOuterEffectRegion)
{
    const Image effected = effectedImageForImageWithEffectsAndEffectRegion(image, effects, region);
    if (!retainOuterEffectRegion)
        return effected;
    // Negative insets grow the rectangle by 1 on every side, so a 100 x 50 region becomes 102 x
    // 52.
    const Rect grown = region.insetBy(-1, -1);
    // The crop is placed over black within the grown rectangle so that transparent effected pixels
    // do not let the original show through.
    const Image inside = KyCoreUtils::composeImageOverImage(
        KyCoreUtils::cropImageToRect(effected, grown),
        KyCoreUtils::emptyCoreImageWithExtentAndColor(grown, Color(0, 0, 0)));
    // Outside the grown region, the original image shows unchanged.
    return KyCoreUtils::composeImageOverImage(inside, image);
}

Image Utils::postProcessCapturedImage(const Image &frame)
{
    // Each filter takes the previous filter's output, in the order exposure, white point, then
    // median.
    Image out = run("CIExposureAdjust", frame, {{"inputEV", -0.5f}});
    out = run("CIWhitePointAdjust", out, {{"inputColor", Color(1, 1, 0.9)}});
    return run("CIMedianFilter", out);
}

} // namespace vistrel
