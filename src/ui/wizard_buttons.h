// CWizardBtnGroup: the row of Next, Back, Homepage and Help buttons at the bottom of a page.
#pragma once

class CBasePage;
class QPushButton;

class CWizardBtnGroup {
public:
    static constexpr int kButtonWidth = 75;
    static constexpr int kButtonHeight = 24;

    // Creates the four buttons as visible children of `page`; their clicks reach
    // page->OnCommand with 7003, 7002, 7001 and 7004.
    explicit CWizardBtnGroup(CBasePage* page);

    // Places the row for a page of cx by cy pixels.
    void Layout(int cx, int cy);

    QPushButton* next;
    QPushButton* back;
    QPushButton* homepage;
    QPushButton* help;
};
