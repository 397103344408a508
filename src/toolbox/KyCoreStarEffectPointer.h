#pragma once
// KyCoreStarEffectPointer: a short trail of small turning stars that fall away from the mouse
// pointer while it moves and die out when it rests. 15 steps a second; six stars.
//
// Each step (animate) reads the pointer (KyCoreSurface::pointerLocation, view coordinates) and
// moves every star: it shrinks (size × deterioration²), drifts sideways by 2 × direction and falls
// by 2 × gravity. A star below size 0.3 is dead; while the pointer moved within the last 2 s it is
// born again just right of and below the pointer (size 1, or a random size from 0.05 to 1 for the
// first births after a rest of 2 s or more), else it stays dead. Once all stars are dead and the
// pointer rests, animate answers false and the effect asks for no more frames.
//
// The stars are the sprite "star.tif" of the program's bundle at 20 sizes (size s = i / 20,
// turned by 144 × s degrees); a star below size 0.05 is not drawn.
//
// Threads: animate runs on the effect's thread and render in the draw pass; both hold the surface
// lock while they touch the stars, so a draw never sees a half-moved star.
#include "toolbox/KyCoreEffect.h"

#include <array>
#include <optional>

namespace vistrel {

class KyCoreStarEffectPointer : public KyCoreEffect {
public:
    static constexpr int kParticles = 6;
    static constexpr int kStarSizes = 20;

    explicit KyCoreStarEffectPointer(std::shared_ptr<KyCoreSurface> surface);
    ~KyCoreStarEffectPointer() override;

    bool animate() override;
    Image render() override;

    void loadStars();
    // The picture of a star of size factor `size`: empty below 0.05.
    Image renderStarWithScale(float size);
    // `image` composed over `bottom` moved by (x, y).
    static Image renderImageOverImageMoveBottomByXY(const Image &image, const Image &bottom, double x, double y);
    void updateLastMovement();
    // Seconds since the pointer last moved; 100 when it never has.
    double lastMovement() const;

protected:
    // The star sprite; the bundle's "star.tif".
    virtual Image starSprite() const;

    struct Particle {
        KyPoint location;
        float direction = 0;
        float gravity = 0;
        float size = 0;
        float deterioration = 0;
    };
    std::array<Particle, kParticles> particles() const;
    KyPoint lastPointerLocation() const;

private:
    std::array<Particle, kParticles> particles_{};
    KyPoint pointerLocation_{0, 0};
    std::optional<double> lastMovement_;
    std::array<Image, kStarSizes + 1> starImage_;
};

} // namespace vistrel
