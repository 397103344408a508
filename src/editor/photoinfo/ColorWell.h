#pragma once
// ColorWell: a button showing a colour; pressing it opens the colour dialog, and a colour chosen
// there becomes the well's colour and is announced (colorChanged). Setting the colour from code
// announces nothing.
//
// Threads: main thread only (it is a widget).
#include <QColor>
#include <QPushButton>

namespace vistrel {

class ColorWell : public QPushButton {
    Q_OBJECT
public:
    explicit ColorWell(QWidget *parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor &color);
    // The user's choice: stores it and emits colorChanged.
    void chooseColor(const QColor &color);

signals:
    void colorChanged(const QColor &color);

private:
    void openDialog();

    QColor color_ = Qt::black;
};

} // namespace vistrel
