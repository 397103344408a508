#pragma once
// CorePhotoRendering: the stages of a photo's render pass, as pure functions of the photo's
// geometry (PhotoGeometry) and record values. CorePhoto::render runs them in order and keeps the
// results its caches allow:
//
//   frame rectangle ─▶ + shadow ─▶ + black backing ─▶ + picture (zoom/pan crop, effects)
//        ─▶ + caption (in the strip or on the picture)          = composed photo (local space)
//        ─▶ placement (picture centre on (cx, cy), tilt) ─▶ opacity ─▶ + overlay (element)
//
// Local space: the picture occupies (0, 0, w, h); the frame rectangle is
// (-F/2, -(F/2 + stripUsed), outerW, outerH).
//
// Nothing here renders pixels except the caption text, which is drawn at the size it shows at on
// the print into a bitmap whose sides are bounded (kMaxCaptionPixels), so no record value can make
// a render allocate without bound.
//
// Safe from any thread.
#include "photo/PhotoGeometry.h"
#include "platform/foundation/ColorCodec.h"
#include "platform/foundation/Value.h"
#include "platform/image/AffineTransform.h"
#include "platform/image/Image.h"

#include <optional>
#include <string>

namespace vistrel {

class CorePhotoRendering {
public:
    CorePhotoRendering() = delete;

    // The longest side of a caption text bitmap: a caption shown larger is drawn at this size and
    // scaled up.
    static constexpr double kMaxCaptionPixels = 4096;
    // The largest font size a caption is drawn at.
    static constexpr int kMaxCaptionFontSize = 2048;
    // The largest composed photo kept as pixels (32 MB at 16 bits a channel).
    static constexpr double kMaxRasterPixels = 4.0 * 1024 * 1024;

    // The failure picture: 10 x 10 at (0, 0) in (0.5, 0.5, 0.7, 1).
    static Image failureImage();
    // A colour as filters take it; a missing colour is clear (0, 0, 0, 0).
    static Color filterColor(const std::optional<KyColor> &color);

    // The frame rectangle filled with the frame colour, with the shadow below it (radius
    // g.shadowRadius, when above 1); a frame of 1 or less is left out when there is a shadow, and
    // without a shadow a frame below 1 is clear.
    static Image frameWithShadow(const PhotoGeometry &g, const std::optional<KyColor> &frameColor,
                                 const std::optional<KyColor> &shadowColor);
    // The picture scaled by `zoom` (0 fit, 1 fill, above 1 beyond fill) into (0, 0, w, h), shifted
    // within its overflow by pan (-1..1) and cropped to that rectangle.
    static Image croppedPicture(const Image &picture, const PhotoGeometry &g, float zoom, float panX, float panY);
    // The picture passed through the photo's effects over `region`, cropped to it again.
    static Image effectedPicture(const Image &picture, const Value &effects, const Rect &region);
    // Black backing over the frame, the picture over that.
    static Image pictureOverFrame(const Image &picture, const Image &frame, const PhotoGeometry &g);

    // The text a caption draws: nothing but white space becomes " ".
    static std::string captionText(const std::string &caption);

    // The smallest a caption's line is drawn, as a share of the caption strip's height (whether
    // the caption lies in the strip or on the picture): below it a text is no longer read.
    static constexpr double kMinCaptionLineShare = 0.25;
    // Where the caption goes: the strip under the picture, or on the picture at `position`.
    struct CaptionPlace {
        float size = 0;     // the record's caption size
        bool onPicture = false;
        float position = 0; // degrees clockwise from the top, on the picture
        bool operator==(const CaptionPlace &) const = default;
    };
    // The part of `text` (captionText's) that the caption's area shows in the font at
    // g.captionFontSize: the whole text when, fitted to the area, its lines are no smaller than
    // kMinCaptionLineShare (drawn as ever); otherwise the lines that fit at that size, broken at
    // word boundaries (or anywhere in a word too long for a line), the last one ending in an
    // ellipsis when text is left over. Only what can show is laid out, so a caption costs what its
    // area shows, not its length.
    static std::string captionShown(const std::string &text, const std::string &fontName, const PhotoGeometry &g,
                                    const CaptionPlace &place);
    // The caption's text as it is drawn: `drawn`, the text image (flat or embossed, with or without
    // shadow) in the named font, or the image engine's stand-in for a font this system lacks, laid
    // out at `fontSize` (the lines as captionShown gives them) and drawn at the size it shows at on
    // the print, at most kMaxCaptionPixels on a side; and `placement`, which puts it in its place
    // (captionPlacement) without scaling it again. Where the text lies upright (in the strip, or on
    // the picture's top or bottom side) it is drawn on the print's own pixels and the placement is
    // a move by whole pixels. A text with nothing to draw is empty, one that cannot be drawn
    // (embossed text without its shading) none.
    struct CaptionDrawing {
        Image drawn;
        AffineTransform placement;
    };
    static CaptionDrawing captionDrawing(const std::string &text, const std::string &fontName, int fontSize,
                                         const std::optional<KyColor> &color, bool threeD, bool shadow,
                                         const PhotoGeometry &g, const CaptionPlace &place);
    // That text placed on the print (local space), cropped to the strip's box in the strip.
    static Image placedCaption(const CaptionDrawing &caption, const PhotoGeometry &g, const CaptionPlace &place);
    // The band below the picture (bottom frame edge and strip), scaled by captionSize.
    static Rect captionStripBox(const PhotoGeometry &g, float captionSize);
    // Where a text image of extent `text` goes in the caption's place: fitted into the strip's box;
    // or on the picture at `place.position` degrees clockwise from the top, fitted to the print,
    // turned to follow the side it lies on, fitted into the share of the print that captionSize
    // gives and moved to that side.
    static AffineTransform captionPlacement(const Rect &text, const PhotoGeometry &g, const CaptionPlace &place);

    // Local space to surface: the picture's centre onto (cx, cy), turned by the rotation.
    static AffineTransform placement(const PhotoGeometry &g);
    // The largest upright rectangle inside `r` once `t` (a turn and a move) has placed it; empty
    // when t also scales or shears.
    static Rect uprightInside(const Rect &r, const AffineTransform &t);
    // The composed photo rendered once into pixels of its whole-pixel extent, so that each frame
    // only moves and turns those pixels instead of re-running the recipe; the recipe itself when
    // its extent is empty, infinite or larger than kMaxRasterPixels. 16 bits a channel, so that
    // the canvas draws what a wallpaper exported from it draws; 8 once keepRenderingsAtEightBits()
    // was called (at the start, before any photo is drawn).
    static Image rasterized(const Image &composed);
    // For a program that keeps the renderings of hundreds of photos only to show them (the desktop
    // mirroring the editor): half the bytes, a few levels off at the edges of what is drawn.
    static void keepRenderingsAtEightBits();
    // The composed photo read on its own whole-pixel grid when it is placed, as its rasterised
    // rendering is, without holding those pixels: the placement resamples the pixels the recipe
    // draws there rather than each of its layers, so that a photo drawn without its cache (a
    // wallpaper's, a selected one) has the edges of its glyphs and frame where the cached one
    // has them. The recipe itself where rasterized keeps it.
    static Image onPixelGrid(const Image &composed);
    // The composed photo placed and, when alpha < 1, faded.
    static Image placed(const Image &composed, const PhotoGeometry &g, float alpha);
};

} // namespace vistrel
