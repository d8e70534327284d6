// CLinkLabel: a text link that changes colour under the mouse and reports clicks. Tab reaches
// it like a button; Enter or Space then clicks it.
#pragma once

#include <QColor>
#include <QLabel>

class CLinkLabel : public QLabel {
    Q_OBJECT
public:
    CLinkLabel(const QString& text, const QFont& font, const QColor& normal, const QColor& hover, QWidget* parent);

signals:
    void Clicked();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Paint(const QColor& colour);
    QColor normal;
    QColor hover;
};
