/*
 * Two layers of push button: the base turns mouse enter and leave events into a signal that
 * carries the button's id, and keeps a hot flag. The derived class reads that flag, the pressed
 * state and the focus each time it paints, so the feedback is worked out at paint time and never
 * stored in the colours.
 */
#include "ui/flat_button.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>

#include "ui/drawing.h"

CHoverBtn::CHoverBtn(int id, QWidget* parent) : QPushButton(parent), id(id) {}

void CHoverBtn::enterEvent(QEnterEvent* event)
{
    // A second enter without a leave in between emits nothing, so listeners see one kMouseIn per
    // visit.
    if (!hot) {
        hot = true;
        emit Hover(id, kMouseIn);
    }
    QPushButton::enterEvent(event);
}

void CHoverBtn::leaveEvent(QEvent* event)
{
    hot = false;
    emit Hover(id, kMouseOut);
    QPushButton::leaveEvent(event);
}

void CHoverBtn::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        event->accept();
        // animateClick shows the button pressed first and emits clicked from a short timer, so the
        // click's slots run after this handler has returned.
        animateClick();
        return;
    }
    QPushButton::keyPressEvent(event);
}

CTVFlatButton::CTVFlatButton(int id, QWidget* parent) : CHoverBtn(id, parent) {}

void CTVFlatButton::SetColors(const QColor& top_, const QColor& bottom_)
{
    top = top_;
    bottom = bottom_;
    update();
}

void CTVFlatButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor t = top, b = bottom;
    // Pressed wins over hover. The shades change local copies, so the set colours come back on the
    // next paint.
    if (isDown()) {
        t = t.darker(108);
        b = b.darker(108);
    } else if (IsHot()) {
        t = t.lighter(104);
        b = b.lighter(104);
    }
    FillVerticalGradient(p, rect(), t, b);
    if (IsHot() || isDown() || hasFocus()) {
        p.setPen(QColor(0x8B9097));
        // A one-pixel pen draws on the right and bottom edge of its rectangle, so the frame would
        // fall outside the button without the -1.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    // Picture and text side by side, centred together.
    const QPixmap pixmap = icon().pixmap(iconSize());
    const QString label = text();
    const int gap = (!pixmap.isNull() && !label.isEmpty()) ? 2 : 0;
    const int textWidth = label.isEmpty() ? 0 : fontMetrics().horizontalAdvance(label);
    // The size in device pixels is divided by the ratio to get layout units: 170 pixels at ratio 2
    // take 85. Without text, a 92-wide button then starts the picture at (92 - 85) / 2 = 3.
    const int pixWidth = pixmap.isNull() ? 0 : pixmap.width() / pixmap.devicePixelRatio();
    int x = (width() - pixWidth - gap - textWidth) / 2;
    if (!pixmap.isNull()) {
        const int pixHeight = pixmap.height() / pixmap.devicePixelRatio();
        p.drawPixmap(x, (height() - pixHeight) / 2, pixmap);
        x += pixWidth + gap;
    }
    if (!label.isEmpty()) {
        p.setFont(font());
        p.setPen(isEnabled() ? QColor(0x1E1E1E) : QColor(0x9A9A9A));
        p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    }
}
