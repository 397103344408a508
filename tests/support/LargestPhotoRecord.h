#pragma once
// Long captions and the largest photo record the suite writes, for the tests of the ways a record
// travels between the programs (the clipboard, the bus) and of the bounds that keep it whole.
// Header only: the tests that include it link the library.
#include "library/PhotoRecord.h"
#include "platform/base/Format.h"

#include <cfloat>
#include <limits>
#include <string>

namespace vistrel {

// A caption of `characters` characters as a user pastes one: letters, characters of two, three and
// four bytes in UTF-8, and the characters XML escapes.
inline std::string longCaption(std::size_t characters = 20000)
{
    static const char *const pieces[] = {"a", "&", "\xC3\xA9", "<", "\xE2\x82\xAC", ">", "\xF0\x9F\x93\xB7"};
    std::string text;
    for (std::size_t i = 0; i < characters; ++i)
        text += pieces[i % std::size(pieces)];
    return text;
}

// The largest record the suite writes with `caption` held to its bound: both names and the source
// path (a picture in `supportFolder`) at their bounds, every number with all its digits, and
// kMaxUnknownKeys unknown keys at their bounds (one in the effects), all texts of the character
// XML escapes most.
inline Value largestPhotoRecord(const std::string &supportFolder, const std::string &caption)
{
    using R = PhotoRecord;
    Value record = R::defaults();
    record.set(R::kCaption, R::boundedCaption(caption));
    record.set(R::kFontName, std::string(R::kMaxNameBytes, '&'));
    std::string source = supportFolder + "/PhotoSet-1/";
    source += std::string(R::kMaxSourceBytes - source.size(), '&');
    record.set(R::kPhotoSource, source);
    record.set(R::kId, std::numeric_limits<long long>::min());
    record.set(R::kImported, true);
    record.set(R::kSpyDate, -double(FLT_MAX));
    for (std::string_view key : {R::kX, R::kY, R::kAlpha})
        record.set(key, Value(0.123456789f));
    for (std::string_view key : {R::kPanX, R::kPanY})
        record.set(key, Value(-0.123456789f));
    record.set(R::kRotation, Value(359.123456f));
    record.set(R::kZoom, Value(2.123456789f));
    record.set(R::kFrameSize, Value(0.0123456789f));
    record.set(R::kSize, Value(FLT_MAX));
    for (std::string_view key : {R::kSourceRotate, R::kRatio, R::kCaptionPosition, R::kCaptionSize, R::kShadowThickness})
        record.set(key, Value(-FLT_MAX));
    Value effects = R::defaultEffectProperties();
    for (std::string_view key : {R::kBrightness, R::kContrast, R::kSaturation})
        effects.set(key, Value(-FLT_MAX));
    effects.set(R::kEffectiveness, Value(0.123456789f));
    effects.set(R::kEffect, std::string(R::kMaxNameBytes, '&'));
    for (std::size_t i = 0; i < R::kMaxUnknownKeys; ++i) {
        const std::string key = formatC("%02zu", i) + std::string(R::kMaxUnknownKeyBytes - 2, '&');
        const Value value(std::string(R::kMaxUnknownValueBytes, '&'));
        if (i == 0)
            effects.set(key, value);
        else
            record.set(key, value);
    }
    record.set(R::kEffectProperties, effects);
    return record;
}

} // namespace vistrel
