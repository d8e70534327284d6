#include "ui/volume_list_page.h"

#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include "ui/app_info.h"
#include "ui/dlg_header.h"
#include "ui/drawing.h"
#include "ui/execute_page.h"
#include "ui/flat_button.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/main_frame.h"
#include "ui/toolbar.h"
#include "ui/volume_list_model.h"

namespace {

QString HeaderTitle(int direction)
{
    return direction == NtfsToFat32 ? "Convert NTFS to FAT32" : "Convert FAT to NTFS";
}

}  // namespace

CVolumeListPage::CVolumeListPage(CMainFrame* frame, int directionFlag)
    : CBasePage(frame),
      flag(directionFlag),
      header(new CDlgHeader(HeaderTitle(frame->GetDirection()),
                            flag == 1 ? "Please select the NTFS volume which you want to convert to FAT32 below."
                                      : "Please select the FAT/FAT32 volume which you want to convert to NTFS below.",
                            this)),
      toolbar(new CTVToolbar(this, 0, CDlgHeader::kHeight)),
      buttons(this),
      model(Enumerate()),
      list(new CFSListCtrl(this, QRect(10, 80, 500, 200), model.get()))
{
    toolbar->AddRefreshButton(flag == 1 ? "To search newly connected NTFS volumes."
                                        : "To search newly connected FAT/FAT32 volumes.");
    buttons.next->setToolTip("To analyze the selected volume.");
    list->SetRowHeight(48);
    list->AddColumn("Volume", kColumnText, 200);
    // Wrapped: a volume that can be undone says so on a second line.
    list->AddColumn("File System", kColumnText, 100, 1);
    list->AddColumn("Total Size", kColumnSize, 100);
    list->AddColumn("Free Space", kColumnSize, 100);
    // A long label must not hide the device at the end of the name; the names take the width
    // the window has to spare.
    list->SetColumnElide(0, Qt::ElideMiddle);
    list->SetStretchColumn(0);
    list->SetEmptyText(flag == 1 ? "No NTFS volume found. Connect one and click Refresh Volume."
                                 : "No FAT/FAT32 volume found. Connect one and click Refresh Volume.");
    list->SetToolTipSource([this](int row) { return model ? model->ToolTip(row) : QString(); });
    connect(list, &CFSListCtrl::RowEvent, this, [this](ListEvent event, int) { OnListEvent(event); },
            Qt::QueuedConnection);
    // Tab goes from the list to the toolbar's button and on along the row of wizard buttons.
    QWidget* chain[] = {list, toolbar->Buttons().front(), buttons.next, buttons.back, buttons.homepage, buttons.help};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

void CVolumeListPage::OnListEvent(ListEvent event)
{
    // Enter or a double click on a volume does what Next does.
    if (event == ListEvent::Enter || event == ListEvent::DoubleClick)
        OnCommand(cmd::kNext);
}

void CVolumeListPage::OnEscape()
{
    if (buttons.back->isEnabled())
        OnCommand(cmd::kBack);
}

CVolumeListPage::~CVolumeListPage()
{
    // The list goes before the model it reads.
    delete list;
}

std::unique_ptr<CVolumeListModel> CVolumeListPage::Enumerate() const
{
    auto model = std::make_unique<CVolumeListModel>();
    if (auto& source = frame->Services().volumes)
        model->Fill(source->Enumerate(), flag);
    return model;
}

void CVolumeListPage::Refresh(bool keepChoice)
{
    // The list takes the new rows before the old ones go, so it never holds a freed model.
    const int row = list->GetSelectedRow();
    const QString chosen = keepChoice && model && row >= 0 && row < model->GetRowCount() ? model->Path(row) : QString();
    auto next = Enumerate();
    list->SetModel(next.get());
    model = std::move(next);
    // The volume chosen before stays chosen when it is still there.
    for (int i = 0; !chosen.isEmpty() && i < model->GetRowCount(); ++i)
        if (model->Path(i) == chosen)
            list->SelectRow(i);
}

void CVolumeListPage::OnReactivate()
{
    // Back from the execution page: the volume that was chosen is chosen again.
    Refresh(true);
}

void CVolumeListPage::FocusMainControl()
{
    // A volume is selected at once, so that Enter goes on with it and the arrows move from it.
    if (list->GetSelectedRow() < 0 && list->RowCount() > 0)
        list->SelectRow(0);
    list->setFocus(Qt::OtherFocusReason);
}

void CVolumeListPage::OnCommand(int id)
{
    switch (id) {
    case cmd::kNext:
        Next();
        break;
    case cmd::kRefresh:
        Refresh(false);
        break;
    default:
        CBasePage::OnCommand(id);
    }
}

void CVolumeListPage::Next()
{
    const int row = list->GetSelectedRow();
    if (row < 0 || !model || row >= model->GetRowCount()) {
        frame->Message(this, flag == 1 ? "Please select a volume to convert to FAT32."
                                       : "Please select a volume to convert to NTFS.");
        return;
    }
    frame->PushPage(new CExecuteProgressPage(frame, model->Path(row), model->Label(row), model->TotalBytes(row),
                                             model->FreeBytes(row), model->CanUndo(row), model->FileSystem(row)));
}

void CVolumeListPage::resizeEvent(QResizeEvent* event)
{
    const int cx = event->size().width(), cy = event->size().height();
    buttons.Layout(cx, cy);
    toolbar->resize(cx, toolbar->height());
    header->resize(cx, header->height());
    list->setGeometry(6, 100, cx - 12, cy - 150);
}

void CVolumeListPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0xE7EBEF));
    DrawShadowFrame(p, list->geometry());
}
