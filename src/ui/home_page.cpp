/*
 * Builds and draws the start page and turns its controls into navigation. OnCommand receives
 * command ids and either sets the frame's direction and pushes a volume list, opens the help, or
 * leaves the id to the base class. The child controls are placed in the resize event while the
 * background, pictures and bottom line are painted, so the coordinates in those two methods must
 * be changed together.
 */
#include "ui/home_page.h"

#include <QPainter>
#include <QResizeEvent>

#include "ui/app_info.h"
#include "ui/drawing.h"
#include "ui/flat_button.h"
#include "ui/link_label.h"
#include "ui/main_frame.h"
#include "ui/volume_list_page.h"

namespace {

constexpr int kLinkGap = 18;
// Shared by paintEvent, which draws the stage here, and resizeEvent, which tests whether the links
// still fit below it.
constexpr int kStageTop = 132;

}  // namespace

CHomePage::CHomePage(CMainFrame* frame)
    : CBasePage(frame), logo(PageImage(129)), banner(PageImage(130)), stage(PageImage(131)), font(TahomaFont(11, 600))
{
    ntfsButton = MakeDirectionButton(cmd::kNtfsToFat32, "Reliable and fast to convert NTFS to FAT32 without losing data");
    fatButton = MakeDirectionButton(cmd::kFatToNtfs, "Convert FAT32 to NTFS in place, every file kept where it is");

    const QColor linkColour(0x3A4144), hoverColour(0xFFFFFF);
    homeLink = new CLinkLabel("Home", font, linkColour, hoverColour, this);
    helpLink = new CLinkLabel("Help", font, linkColour, hoverColour, this);
    // The home link opens our home page itself; the help link goes through the page.
    connect(homeLink, &CLinkLabel::Clicked, this, [this] { OpenWebPage(app_info::kHomeUrl); });
    // Queued, so the command runs from the event loop once the label's own mouse or key handler
    // has finished, not in the middle of it.
    connect(helpLink, &CLinkLabel::Clicked, this, [this] { OnCommand(cmd::kHelpLink); }, Qt::QueuedConnection);
    homeLink->show();
    helpLink->show();
}

CTVFlatButton* CHomePage::MakeDirectionButton(int id, const char* tooltip)
{
    auto* button = new CTVFlatButton(id, this);
    button->resize(92, 115);
    button->SetColors(QColor(0xC1D8ED), QColor(0xF0F4F7));
    // The command id is also the picture's number, so renumbering a command changes the image that
    // is loaded.
    button->setIcon(QIcon(PageImage(id)));
    button->setIconSize(QSize(85, 105));
    button->setToolTip(QString::fromUtf8(tooltip));
    ConnectCommand(button, this, id);
    button->show();
    return button;
}

QString CHomePage::BottomText()
{
    return QString("%1 %2 - converts NTFS to FAT32 in place, every file kept.")
        .arg(app_info::kProductName, app_info::VersionText());
}

void CHomePage::OnCommand(int id)
{
    switch (id) {
    case cmd::kNtfsToFat32:
    case cmd::kFatToNtfs:
        ChooseDirection(id);
        break;
    case cmd::kHelpLink:
        OpenHelp();
        break;
    default:
        CBasePage::OnCommand(id);
    }
}

void CHomePage::FocusMainControl()
{
    ntfsButton->setFocus(Qt::OtherFocusReason);
}

void CHomePage::ChooseDirection(int id)
{
    // The frame's direction and the list's flag run opposite ways: direction 0 lists NTFS.
    const bool ntfs = id == cmd::kNtfsToFat32;
    // Set before the list page is constructed, so the frame already has the new direction by then.
    Frame()->SetDirection(ntfs ? NtfsToFat32 : FatToNtfs);
    Frame()->PushPage(new CVolumeListPage(Frame(), ntfs ? 1 : 0));
}

void CHomePage::resizeEvent(QResizeEvent* event)
{
    const int cx = event->size().width(), cy = event->size().height();
    // The buttons are 92 wide: this one ends at cx / 2 - 17 and the other starts at cx / 2 + 17,
    // which leaves a centred gap of 34.
    ntfsButton->move(cx / 2 - 109, 192);
    fatButton->move(cx / 2 + 17, 192);
    const int total = homeLink->width() + helpLink->width();
    int x = (cx - total - kLinkGap * 1) / 2;
    int y = cy - 50;
    // A short page (a small screen, a large scale factor) has no room under the stage: the
    // links go to the top right corner instead of over the direction buttons' captions.
    if (y < kStageTop + stage.height()) {
        // With a stage 210 high the limit is 132 + 210 = 342, so pages lower than 392 come here.
        // Subtracting the gap between the links and 12 more leaves a margin of 12 on the right.
        x = cx - total - kLinkGap - 12;
        y = 8;
    }
    for (CLinkLabel* link : {homeLink, helpLink}) {
        link->move(x, y);
        x += link->width() + kLinkGap;
    }
}

void CHomePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int cx = width(), cy = height();
    FillVerticalGradient(p, QRect(0, 0, cx, 100), QColor(0xB8D2EB), QColor(0xF2F7F8));
    // Five one-pixel lines at y = 100 to 104 lead from the gradient above to the flat fill that
    // starts at 105.
    static const QRgb lines[] = {0x8B9097, 0xC6C9CD, 0xD4D8DC, 0xDFE3E7, 0xE7EBEF};
    for (int i = 0; i < 5; ++i) {
        p.setPen(QColor(lines[i]));
        p.drawLine(0, 100 + i, cx - 1, 100 + i);
    }
    p.fillRect(QRect(0, 105, cx, cy - 105), QColor(0xB9D0EB));
    p.drawPixmap(cx / 2 - 189, 20, logo);
    p.drawPixmap((cx - banner.width()) / 2, 44, banner);
    p.drawPixmap((cx - stage.width()) / 2, kStageTop, stage);
    p.setFont(font);
    p.setPen(QColor(0x606561));
    // The rectangle stops 12 pixels short of the page, which lifts the bottom-aligned text off the
    // edge.
    p.drawText(QRect(0, 0, cx, cy - 12), Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, BottomText());
}
