#include "ui/link_label.h"

#include <QMouseEvent>

CLinkLabel::CLinkLabel(const QString& text, const QFont& font, const QColor& normal, const QColor& hover,
                       QWidget* parent)
    : QLabel(text, parent), normal(normal), hover(hover)
{
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    Paint(normal);
    adjustSize();
}

void CLinkLabel::Paint(const QColor& colour)
{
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
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit Clicked();
    QLabel::mouseReleaseEvent(event);
}
