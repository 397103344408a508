#pragma once
// FloatSlider: a horizontal slider over a range of real numbers (QSlider counts in whole steps;
// this one maps kSteps steps onto minimumValue … maximumValue). Values set from outside the range
// are brought into it. The window layouts set the range through the two properties.
//
// Threads: main thread only (it is a widget).
#include <QSlider>

namespace vistrel {

class FloatSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(double minimumValue READ minimumValue WRITE setMinimumValue)
    Q_PROPERTY(double maximumValue READ maximumValue WRITE setMaximumValue)
public:
    static constexpr int kSteps = 1000;

    explicit FloatSlider(QWidget *parent = nullptr);

    double minimumValue() const { return min_; }
    void setMinimumValue(double v);
    double maximumValue() const { return max_; }
    void setMaximumValue(double v);
    // Tick marks dividing the range into `count` - 1 equal parts (none below 2).
    void setNumberOfTickMarks(int count);

    double doubleValue() const;
    // Brought into the range. Emits valueChanged as QSlider does when the position moves.
    void setDoubleValue(double v);

private:
    int stepOf(double v) const;

    double min_ = 0;
    double max_ = 1;
    // The value last set, read back as it was while the slider stays at its step (a step is only
    // 1/kSteps of the range).
    double exact_ = 0;
};

} // namespace vistrel
