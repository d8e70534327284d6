/*
 * Implements the pages' shared drawing helpers on top of Qt's painter, font and pixmap classes.
 */
#include "ui/drawing.h"

#include <QBitmap>
#include <QFile>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>

namespace {

constexpr const char* kTahomaFiles[] = {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"};

}  // namespace

void RegisterTahoma()
{
    static bool done = false;
    if (done)
        return;
    // Set before the loop, so missing files are not looked for again on later calls.
    done = true;
    for (const char* file : kTahomaFiles) {
        if (QFile::exists(file))
            QFontDatabase::addApplicationFont(file);
    }
}

QFont TahomaFont(int pixelHeight, int weight)
{
    QFont font;
    // Qt tries the families in this order.
    font.setFamilies({"Tahoma", "DejaVu Sans", "Liberation Sans", "Sans Serif"});
    font.setPixelSize(pixelHeight);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

void FillVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom)
{
    // Both ends share one x, so the colour changes only from row to row.
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(rect, gradient);
}

// Each pass grows the rectangle by one pixel per side: a 20 x 20 child at (10, 10) gets a 22 x 22
// outline at (9, 9) first and a 30 x 30 one at (5, 5) last. All of it lies outside the child.
void DrawShadowFrame(QPainter& painter, const QRect& child)
{
    static const QRgb colours[] = {0xA5ACB5, 0xD3D7DB, 0xD9DCE0, 0xDEE2E5, 0xE3E7EB};
    painter.save();
    painter.setBrush(Qt::NoBrush);
    QRect r = child;
    for (QRgb c : colours) {
        r.adjust(-1, -1, 1, 1);
        painter.setPen(QPen(QColor(c), 1));
        // A QRect outline covers width + 1 pixels; draw the rectangle's own border.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
    painter.restore();
}

QPixmap PageImage(int id)
{
    QPixmap pixmap(QString(":/images/%1.png").arg(id));
    // A picture that failed to load stays null and is returned so, which a caller can test with
    // isNull().
    if (!pixmap.isNull())
        pixmap.setMask(pixmap.createMaskFromColor(QColor(0, 255, 0), Qt::MaskInColor));
    return pixmap;
}
