#include "editor/photoinfo/ColorWell.h"

#include <QColorDialog>

namespace vistrel {

ColorWell::ColorWell(QWidget *parent) : QPushButton(parent)
{
    setColor(color_);
    connect(this, &QPushButton::clicked, this, &ColorWell::openDialog);
}

void ColorWell::setColor(const QColor &color)
{
    color_ = color;
    // Scoped to the well itself: a bare rule would also paint the colour dialog, a child of the well,
    // in the well's colour (a black well gave a black dialog with unreadable labels).
    setStyleSheet(
        QStringLiteral("vistrel--ColorWell { background-color: %1; border: 1px solid #808080; border-radius: 3px; }")
            .arg(color.name(QColor::HexRgb)));
}

void ColorWell::chooseColor(const QColor &color)
{
    if (!color.isValid())
        return;
    setColor(color);
    emit colorChanged(color);
}

void ColorWell::openDialog()
{
    const QColor chosen = QColorDialog::getColor(color_, this, QString(), QColorDialog::ShowAlphaChannel);
    chooseColor(chosen);
}

} // namespace vistrel
