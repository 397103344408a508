/*
 * FloatSlider maps a real range onto the slider's 0 to kSteps whole steps. It keeps the exact
 * value last set, so reading it back does not lose what rounding to a step would drop.
 */
#include "editor/photoinfo/FloatSlider.h"

#include <algorithm>
#include <cmath>

namespace vistrel {

FloatSlider::FloatSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, kSteps);
    // With 1000 steps, the arrow keys move 10 steps and Page Up/Down move 100.
    setSingleStep(kSteps / 100);
    setPageStep(kSteps / 10);
}

void FloatSlider::setMinimumValue(double v) { min_ = v; }

void FloatSlider::setMaximumValue(double v) { max_ = v; }

void FloatSlider::setNumberOfTickMarks(int count)
{
    if (count < 2) {
        setTickPosition(NoTicks);
        return;
    }
    setTickPosition(TicksBelow);
    // For example, 5 marks on 1000 steps gives an interval of 250.
    setTickInterval(std::max(1, kSteps / (count - 1)));
}

int FloatSlider::stepOf(double v) const
{
    // An empty or reversed range, or a non-finite value, maps to the first step.
    if (!std::isfinite(v) || max_ <= min_)
        return minimum();
    const double f = std::clamp((v - min_) / (max_ - min_), 0.0, 1.0);
    // For example, range 0 to 2 and v = 0.5 give f = 0.25 and step 250.
    return minimum() + int(std::lround(f * (maximum() - minimum())));
}

double FloatSlider::doubleValue() const
{
    // While the slider still sits on the step of the last set value, that exact value is returned.
    // Once the user moves it, the value comes from the step alone.
    if (value() == stepOf(exact_))
        return exact_;
    return min_ + (max_ - min_) * double(value() - minimum()) / double(maximum() - minimum());
}

void FloatSlider::setDoubleValue(double v)
{
    exact_ = std::isfinite(v) ? std::clamp(v, min_, std::max(min_, max_)) : min_;
    const int step = stepOf(exact_);
    if (step == value())
        emit valueChanged(step); // the step stays, the value it stands for changed
    else
        setValue(step);
}

} // namespace vistrel
