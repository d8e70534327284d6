/*
 * Lays out flat buttons from left to right on a strip and paints its background. Each new button
 * is placed after the existing ones and has its command connected to the page.
 */
#include "ui/toolbar.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/app_info.h"
#include "ui/base_page.h"
#include "ui/drawing.h"
#include "ui/flat_button.h"

CTVToolbar::CTVToolbar(CBasePage* page, int x, int y) : QWidget(page), page(page), font(TahomaFont(11, 400))
{
    setGeometry(x, y, page->width(), kHeight);
    show();
}

CTVFlatButton* CTVToolbar::AddRefreshButton(const QString& tooltip)
{
    const QString text = " Refresh Volume";
    // Starts 10 pixels in and leaves 6 after each button: behind one 130 pixels wide, the next
    // starts at 10 + 130 + 6 = 146.
    int x = 10;
    for (auto* b : buttons)
        x += b->width() + 6;
    auto* button = new CTVFlatButton(cmd::kRefresh, this);
    button->setText(text);
    button->setFont(font);
    button->setIcon(QIcon(PageImage(cmd::kRefresh)));
    button->setIconSize(QSize(24, 24));
    button->setToolTip(tooltip);
    // Centres the 32-pixel button in the 40 pixels above the edge lines: 40 / 2 - 16 = 4 from the
    // top.
    button->setGeometry(x, (kHeight - 5) / 2 - 16, QFontMetrics(font).horizontalAdvance(text) + 36, 32);
    ConnectCommand(button, page, cmd::kRefresh);
    button->show();
    buttons.push_back(button);
    return button;
}

void CTVToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The gradient leaves out the bottom five rows, which the loop below fills with one line each.
    FillVerticalGradient(p, QRect(0, 0, width(), height() - 5), QColor(0xF8F9FA), QColor(0xE5E9EE));
    static const QRgb lines[] = {0x8B9097, 0xC6C9CD, 0xD4D8DC, 0xDFE3E7, 0xE7EBEF};
    for (int i = 0; i < 5; ++i) {
        p.setPen(QColor(lines[i]));
        const int y = height() - 5 + i;
        p.drawLine(0, y, width() - 1, y);
    }
}
