// CTVToolbar: the 45-pixel strip under a page's header that holds flat buttons.
#pragma once

#include <QFont>
#include <QWidget>
#include <vector>

class CBasePage;
class CTVFlatButton;

class CTVToolbar : public QWidget {
public:
    static constexpr int kHeight = 45;

    // A strip from (x, y) across the page; button commands go to page->OnCommand.
    CTVToolbar(CBasePage* page, int x, int y);

    // The " Refresh Volume" button, command 158, after the buttons already there.
    CTVFlatButton* AddRefreshButton(const QString& tooltip);
    const std::vector<CTVFlatButton*>& Buttons() const { return buttons; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CBasePage* page;
    QFont font;
    std::vector<CTVFlatButton*> buttons;  // children of the strip; Qt deletes them with it
};
