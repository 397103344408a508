#pragma once
// PhotoTaker: the chooser's camera preview, drawn as a print: a white card with a soft shadow on
// a transparent surface, the mirrored camera picture inside it.
//
//   surface bounds B ─ card: B inset 5 × 15 ─ picture: card inset 10
//   transparent background ◂ shadow (radius 3) ◂ white card ◂ black picture ◂ frame
//   frame = videoFrame mirrored left to right, scaled to fill the picture (cropped), cleaned up
//
// The picture handed to the editor (pickedImage) is the whole frame, mirrored and cleaned up.
//
// Threads: as KyCoreVideoGrabberElement (render on the main thread, in the draw pass).
#include "toolbox/KyCoreVideoGrabberElement.h"

namespace vistrel {

class PhotoTaker : public KyCoreVideoGrabberElement {
public:
    static constexpr float kCaptureWidth = 640;

    explicit PhotoTaker(std::shared_ptr<KyCoreSurface> surface);
    ~PhotoTaker() override;

    Image render() override;

    // Whether a frame has arrived since the element was made.
    bool hasFrame() const;
    // The still for the editor: the whole last frame, mirrored and cleaned up; none before the
    // first frame.
    Image pickedImage() const;

private:
    Image coreSurface_; // the transparent background, made on the first render
};

} // namespace vistrel
