// Dialog units: the report's dialogs are laid out in the classic units of a dialog font
// (a quarter of the average character width across, an eighth of the line height down),
// so their proportions hold whatever font the desktop gives us.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
    {
        QFontMetrics m(font);
        const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        baseX = (m.horizontalAdvance(letters) / 26 + 1) / 2.0;
        baseY = m.height();
    }
    int X(int du) const { return static_cast<int>(du * baseX / 4 + 0.5); }
    int Y(int du) const { return static_cast<int>(du * baseY / 8 + 0.5); }
    QRect Rect(int left, int top, int width, int height) const
    {
        return QRect(X(left), Y(top), X(width), Y(height));
    }
    void Place(QWidget* w, int left, int top, int width, int height) const
    {
        w->setGeometry(Rect(left, top, width, height));
    }

private:
    double baseX = 6;
    double baseY = 13;
};
