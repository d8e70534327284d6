// CHoverBtn: a push button that tells when the mouse comes in and leaves.
// CTVFlatButton: a hover button painted with a vertical gradient.
#pragma once

#include <QColor>
#include <QPushButton>

class CHoverBtn : public QPushButton {
    Q_OBJECT
public:
    // Codes of the Hover signal.
    static constexpr int kMouseIn = 1;
    static constexpr int kMouseOut = 2;

    CHoverBtn(int id, QWidget* parent);
    int Id() const { return id; }
    bool IsHot() const { return hot; }

signals:
    void Hover(int id, int code);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Enter on the focused button clicks it, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int id;
    bool hot = false;
};

class CTVFlatButton : public CHoverBtn {
public:
    CTVFlatButton(int id, QWidget* parent);
    void SetColors(const QColor& top, const QColor& bottom);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor top {0xF5F6F8};
    QColor bottom {0xE7EAEF};
};
