// CHomePage: the first page. Two picture buttons choose the conversion direction.
#pragma once

#include <QFont>
#include <QPixmap>

#include "ui/base_page.h"

class CTVFlatButton;
class CLinkLabel;

class CHomePage : public CBasePage {
public:
    explicit CHomePage(CMainFrame* frame);
    void OnCommand(int id) override;
    // Puts the keyboard focus on the NTFS button.
    void FocusMainControl() override;

    CTVFlatButton* NtfsButton() const { return ntfsButton; }
    CTVFlatButton* FatButton() const { return fatButton; }
    CLinkLabel* HomeLink() const { return homeLink; }
    CLinkLabel* HelpLink() const { return helpLink; }

    // Static, so the line can be had without a page.
    static QString BottomText();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The id serves as both the button's command and its picture number.
    CTVFlatButton* MakeDirectionButton(int id, const char* tooltip);
    // Any id other than kNtfsToFat32 is taken as FAT to NTFS, so callers must filter ids first.
    void ChooseDirection(int id);

    // These controls are Qt children of the page and are deleted with it.
    CTVFlatButton* ntfsButton;
    CTVFlatButton* fatButton;
    CLinkLabel* homeLink;
    CLinkLabel* helpLink;
    QPixmap logo;     // 129, 97 x 27
    QPixmap banner;   // 130, 326 x 31
    QPixmap stage;    // 131, 363 x 210
    QFont font;
};
