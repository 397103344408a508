#pragma once
// AlertBox: the message box every alert of the suite is made as. Qt sizes a message box for its
// texts and allows the title only a small margin in a plain font, but the window manager draws the
// title in its own font (often bold and larger) beside its buttons and cuts what does not fit
// ("Vistrel ca... a camera"). An AlertBox widens itself each time it shows (show, open or exec),
// once its title, texts, icon and buttons are final, until the title fits with room for the title
// bar's buttons, up to the width of its screen. Built and used as a QMessageBox otherwise.
//
// Threads: main thread.
#include <QMessageBox>
#include <QPointer>

class QLayout;
class QSpacerItem;

namespace vistrel {

class AlertBox : public QMessageBox {
    Q_OBJECT
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fitTitle();

    // The empty row that holds the box open for its title, and the layout it lies in: a change of
    // the texts or the icon gives the box a new layout, and the row is added to that one again.
    QPointer<QLayout> fittedLayout_;
    QSpacerItem *titleRoom_ = nullptr;
};

} // namespace vistrel
