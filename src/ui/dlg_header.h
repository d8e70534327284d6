// CDlgHeader: the 50-pixel band across the top of a page with a title and a subtitle.
#pragma once

#include <QFont>
#include <QWidget>

class CDlgHeader : public QWidget {
public:
    static constexpr int kHeight = 50;

    CDlgHeader(const QString& title, const QString& subtitle, QWidget* page);

    QString Title() const { return title; }
    QString Subtitle() const { return subtitle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title;
    QString subtitle;
    QFont titleFont;
    QFont subtitleFont;
};
