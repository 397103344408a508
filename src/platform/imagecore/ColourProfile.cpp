#include "platform/imagecore/ColourProfile.h"

#include "platform/base/Log.h"
#include "platform/imagecore/DecodeLimits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <lcms2.h>
#include <lcms2_plugin.h>

namespace vistrel {

namespace {

// What the colour engine may still allocate for one profile and its transform, and its first
// complaint. Every block the engine allocates in the transform's context carries the budget it was
// counted against (or none), so it is given back to that budget on any thread.
struct Budget {
    std::size_t most = 0, used = 0;
    bool exceeded = false;
    std::string error;
};

// The budget of the profile being parsed and turned into a transform on this thread.
thread_local Budget *t_budget = nullptr;

struct alignas(std::max_align_t) BlockHeader {
    std::size_t size;
    Budget *budget;
};

void *budgetMalloc(cmsContext, cmsUInt32Number size)
{
    Budget *budget = t_budget;
    if (budget && size > budget->most - budget->used) {
        budget->exceeded = true;
        return nullptr;
    }
    auto *block = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
    if (!block)
        return nullptr;
    block->size = size;
    block->budget = budget;
    if (budget)
        budget->used += size;
    return block + 1;
}

void budgetFree(cmsContext, void *pointer)
{
    if (!pointer)
        return;
    BlockHeader *block = static_cast<BlockHeader *>(pointer) - 1;
    if (block->budget)
        block->budget->used -= block->size;
    std::free(block);
}

void *budgetRealloc(cmsContext context, void *pointer, cmsUInt32Number size)
{
    void *grown = budgetMalloc(context, size);
    if (grown && pointer) {
        const BlockHeader *block = static_cast<BlockHeader *>(pointer) - 1;
        std::memcpy(grown, pointer, std::min<std::size_t>(block->size, size));
        budgetFree(context, pointer);
    }
    return grown;
}

cmsPluginMemHandler g_memory = [] {
    cmsPluginMemHandler handler{};
    handler.base.Magic = cmsPluginMagicNumber;
    handler.base.ExpectedVersion = 2060;
    handler.base.Type = cmsPluginMemHandlerSig;
    handler.MallocPtr = budgetMalloc;
    handler.FreePtr = budgetFree;
    handler.ReallocPtr = budgetRealloc;
    return handler;
}();

void keepError(cmsContext, cmsUInt32Number, const char *text)
{
    if (t_budget && t_budget->error.empty() && text)
        t_budget->error = text;
}

// The budget of this thread for the life of the object.
struct Counting {
    explicit Counting(Budget &budget) : saved(t_budget) { t_budget = &budget; }
    ~Counting() { t_budget = saved; }
    Budget *saved;
};

// sRGB's colorants adapted to D50, as its profiles give them, and how far a profile's may be to
// count as sRGB's (their rounding differs from one maker's profile to another's).
constexpr double kSrgbColorants[3][3] = {
    {0.4360747, 0.2225045, 0.0139322}, {0.3850649, 0.7168786, 0.0971045}, {0.1430804, 0.0606169, 0.7141733}};
constexpr double kColorantTolerance = 0.002;
// How far a profile's curve may be from sRGB's, at any of kCurvePoints values: under half a step of
// 8 bits, so that the transform would give the same pixels.
constexpr double kCurveTolerance = 0.5 / 255;
constexpr int kCurvePoints = 33;

double srgbDecoded(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

bool isSrgbCurve(cmsHPROFILE profile, cmsTagSignature tag)
{
    const auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(profile, tag));
    if (!curve)
        return false;
    for (int i = 0; i < kCurvePoints; ++i) {
        const double v = double(i) / (kCurvePoints - 1);
        if (std::fabs(double(cmsEvalToneCurveFloat(curve, cmsFloat32Number(v))) - srgbDecoded(v)) > kCurveTolerance)
            return false;
    }
    return true;
}

// Whether the profile turns values as sRGB's does: sRGB's colorants and curves (an RGB profile), or
// sRGB's curve (a grey one), and no tables that relative colorimetric would take instead.
bool isSrgb(cmsHPROFILE profile)
{
    for (cmsTagSignature table : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigDToB0Tag, cmsSigDToB1Tag}) {
        if (cmsIsTag(profile, table))
            return false;
    }
    if (cmsGetColorSpace(profile) == cmsSigGrayData)
        return isSrgbCurve(profile, cmsSigGrayTRCTag);
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(profile, colorants[c]));
        if (!xyz || std::fabs(xyz->X - kSrgbColorants[c][0]) > kColorantTolerance ||
            std::fabs(xyz->Y - kSrgbColorants[c][1]) > kColorantTolerance ||
            std::fabs(xyz->Z - kSrgbColorants[c][2]) > kColorantTolerance)
            return false;
    }
    return isSrgbCurve(profile, curves[0]) && isSrgbCurve(profile, curves[1]) && isSrgbCurve(profile, curves[2]);
}

// One pixel of grey in the filter's four bytes: the grey in the first, three bytes skipped.
constexpr cmsUInt32Number kGreyOfFour = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

unsigned times(unsigned c, unsigned a) { return (c * a + 127) / 255; }

} // namespace

struct ColourTransform::Engine {
    Budget budget;
    cmsContext context = nullptr;
    cmsHTRANSFORM transform = nullptr;

    ~Engine()
    {
        if (transform)
            cmsDeleteTransform(transform);
        if (context)
            cmsDeleteContext(context);
    }
};

ColourTransform::ColourTransform(std::unique_ptr<Engine> engine, PixelColours colours)
    : m_engine(std::move(engine)), m_colours(colours)
{
}

ColourTransform::~ColourTransform() = default;

std::string ColourTransform::sizeRefusal(std::uint64_t bytes)
{
    const std::size_t most = decodePolicy().maxProfileBytes;
    if (bytes <= most)
        return {};
    return "a colour profile of " + std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB exceeds the " +
           std::to_string(most >> 20) + " MB a profile may take";
}

void ColourTransform::logIgnored(const std::string &path, const std::string &reason)
{
    if (!reason.empty())
        Log::logf("image: the colour profile of \"%s\" is not used: %s", path.c_str(), reason.c_str());
}

bool ColourTransform::isCmykProfile(const std::uint8_t *profile, std::size_t bytes)
{
    // The header's colour space (bytes 16-19), as every profile has it.
    constexpr std::size_t kHeaderBytes = 128;
    return profile && bytes >= kHeaderBytes && std::memcmp(profile + 16, "CMYK", 4) == 0;
}

std::unique_ptr<ColourTransform> ColourTransform::toSrgb(const std::uint8_t *profile, std::size_t bytes,
                                                         PixelColours colours, std::string &ignored)
{
    ignored.clear();
    if (!profile || bytes == 0)
        return nullptr;
    const DecodePolicy &policy = decodePolicy();
    if (std::string refusal = sizeRefusal(bytes); !refusal.empty()) {
        ignored = std::move(refusal);
        return nullptr;
    }
    auto engine = std::make_unique<Engine>();
    engine->budget.most = policy.maxProfileMemoryBytes;
    const Counting counting(engine->budget);
    auto refuse = [&](const char *why) {
        Budget &budget = engine->budget;
        ignored = budget.exceeded ? "the colour profile would take more than " +
                                        std::to_string(policy.maxProfileMemoryBytes >> 20) + " MB to use"
                                  : std::string(why) + (budget.error.empty() ? "" : " (" + budget.error + ")");
        return nullptr;
    };
    engine->context = cmsCreateContext(&g_memory, nullptr);
    if (!engine->context)
        return refuse("the colour engine cannot start");
    cmsSetLogErrorHandlerTHR(engine->context, keepError);
    cmsHPROFILE source = cmsOpenProfileFromMemTHR(engine->context, profile, cmsUInt32Number(bytes));
    if (!source)
        return refuse("the colour profile is damaged");
    const cmsColorSpaceSignature space = cmsGetColorSpace(source);
    const bool cmyk = colours == PixelColours::Cmyk || colours == PixelColours::InvertedCmyk;
    const bool fits = cmyk ? space == cmsSigCmykData
                           : space == cmsSigRgbData || (colours == PixelColours::Grey && space == cmsSigGrayData);
    if (!fits) {
        cmsCloseProfile(source);
        return refuse("the colour profile is not of the picture's colours");
    }
    if (!cmyk && isSrgb(source)) {
        cmsCloseProfile(source);
        return nullptr;
    }
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(engine->context);
    cmsUInt32Number input = TYPE_BGRA_8;
    if (colours == PixelColours::Cmyk)
        input = TYPE_CMYK_8;
    else if (colours == PixelColours::InvertedCmyk)
        input = TYPE_CMYK_8_REV;
    else if (space == cmsSigGrayData)
        input = kGreyOfFour;
    // Without the cache of the last pixel turned, which the transform would otherwise change as it
    // turns rows: apply() then changes nothing of the transform.
    if (srgb)
        engine->transform = cmsCreateTransformTHR(engine->context, source, input, srgb, TYPE_BGRA_8,
                                                  INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsCloseProfile(source);
    if (srgb)
        cmsCloseProfile(srgb);
    if (!engine->transform)
        return refuse("the colour profile is damaged");
    return std::unique_ptr<ColourTransform>(new ColourTransform(std::move(engine), colours));
}

void ColourTransform::apply(const Picture32 &picture, bool alpha) const
{
    const bool inks = m_colours == PixelColours::Cmyk || m_colours == PixelColours::InvertedCmyk;
    const int width = picture.width;
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t *row = picture.row(y);
        if (alpha && !inks) {
            // Colours out of their alpha, turned, and back in.
            for (int x = 0; x < width; ++x) {
                std::uint8_t *p = row + 4 * x;
                const unsigned a = p[3];
                if (a != 255 && a != 0) {
                    for (int c = 0; c < 3; ++c)
                        p[c] = std::uint8_t(std::min(255u, (p[c] * 255u + a / 2) / a));
                }
            }
        }
        cmsDoTransform(m_engine->transform, row, row, cmsUInt32Number(width));
        if (inks) {
            for (int x = 0; x < width; ++x)
                row[4 * x + 3] = 255;
        } else if (alpha) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t *p = row + 4 * x;
                const unsigned a = p[3];
                if (a != 255) {
                    for (int c = 0; c < 3; ++c)
                        p[c] = std::uint8_t(times(p[c], a));
                }
            }
        }
    }
}

} // namespace vistrel
