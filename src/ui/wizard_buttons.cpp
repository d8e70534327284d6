/*
 * Builds a page's four navigation buttons and places them along its bottom edge. The page is their
 * Qt parent and so deletes them; the group just keeps pointers. Positions are set by Layout alone,
 * which the page calls whenever its size changes.
 */
#include "ui/wizard_buttons.h"

#include <QPushButton>

#include "ui/app_info.h"
#include "ui/base_page.h"
#include "ui/drawing.h"

namespace {

QPushButton* MakeButton(CBasePage* page, const char* text, int id, const char* tooltip)
{
    auto* button = new QPushButton(QString::fromUtf8(text), page);
    button->resize(CWizardBtnGroup::kButtonWidth, CWizardBtnGroup::kButtonHeight);
    button->setFont(TahomaFont(11, 400));
    // Enter on the focused button clicks it, as Space does.
    button->setAutoDefault(true);
    if (tooltip)
        button->setToolTip(QString::fromUtf8(tooltip));
    ConnectCommand(button, page, id);
    button->show();
    return button;
}

}  // namespace

CWizardBtnGroup::CWizardBtnGroup(CBasePage* page)
    : next(MakeButton(page, "&Next >", cmd::kNext, "Continue to next step.")),
      back(MakeButton(page, "< &Back", cmd::kBack, "Return to previous step.")),
      homepage(MakeButton(page, "&Homepage", cmd::kHomepage, "To visit our website home page.")),
      help(MakeButton(page, "&Help", cmd::kHelp, nullptr))
{
}

void CWizardBtnGroup::Layout(int cx, int cy)
{
    // At 600 by 400, Next starts at x = 495 and Back at 418, which leaves 2 pixels between them,
    // all at y = 364.
    const int w = next->width();
    const int y = cy - 36;
    next->move(cx - w - 30, y);
    back->move(cx - 2 * w - 32, y);
    help->move(6, y);
    homepage->move(w + 8, y);
}
