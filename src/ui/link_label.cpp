/*
 * Makes a label act as a link: its colour follows the mouse, and mouse and keyboard both end in
 * the same signal. Colours are changed through the palette, so QLabel still draws the text and the
 * paint event only adds a focus frame over it.
 */
#include "ui/link_label.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

CLinkLabel::CLinkLabel(const QString& text, const QFont& font, const QColor& normal, const QColor& hover,
                       QWidget* parent)
    : QLabel(text, parent), normal(normal), hover(hover)
{
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    // A plain label takes no focus, and without focus keyPressEvent would not be reached.
    setFocusPolicy(Qt::StrongFocus);
    Paint(normal);
    // Measures the text, so the font has to be set before this.
    adjustSize();
    // Room for the focus frame around the text.
    resize(width() + 4, height() + 2);
    setAlignment(Qt::AlignCenter);
}

void CLinkLabel::Paint(const QColor& colour)
{
    // A changed copy is set back, because the widget's own palette is only readable; setting it
    // also brings the repaint.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
}

void CLinkLabel::enterEvent(QEnterEvent* event)
{
    Paint(hover);
    QLabel::enterEvent(event);
}

void CLinkLabel::leaveEvent(QEvent* event)
{
    Paint(normal);
    QLabel::leaveEvent(event);
}

void CLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt keeps sending the mouse to the widget that was pressed, so this test lets the user cancel
    // by sliding off before releasing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Clicked();
    QLabel::mouseReleaseEvent(event);
}

void CLinkLabel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        emit Clicked();
        return;
    default:
        QLabel::keyPressEvent(event);
    }
}

void CLinkLabel::paintEvent(QPaintEvent* event)
{
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter p(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
}
