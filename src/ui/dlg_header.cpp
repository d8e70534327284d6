/*
 * Paints a page's title band: gradient, bottom rule, then the two texts. The constructor takes the
 * page's width at that moment, so a page that is resized must set the band's geometry again.
 */
#include "ui/dlg_header.h"

#include <QPainter>

#include "ui/drawing.h"

CDlgHeader::CDlgHeader(const QString& title, const QString& subtitle, QWidget* page)
    : QWidget(page), title(title), subtitle(subtitle), titleFont(TahomaFont(16, 400)), subtitleFont(TahomaFont(13, 400))
{
    setGeometry(0, 0, page->width(), kHeight);
    show();
}

void CDlgHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    FillVerticalGradient(p, rect(), QColor(0xABBED3), QColor(0xEBF0F4));
    p.setPen(QColor(0xB6BABF));
    p.drawLine(0, height() - 1, width() - 1, height() - 1);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
    p.setFont(titleFont);
    p.setPen(QColor(0x202428));
    // The width shrinks by the left offset, so the text's box ends at the band's right edge.
    p.drawText(QRect(55, 8, width() - 55, height() - 8), flags, title);
    p.setFont(subtitleFont);
    p.setPen(QColor(0x78828C));
    p.drawText(QRect(115, 28, width() - 115, height() - 28), flags, subtitle);
}
