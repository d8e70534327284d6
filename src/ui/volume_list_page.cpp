#include "ui/volume_list_page.h"

#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include "ui/app_info.h"
#include "ui/dlg_header.h"
#include "ui/drawing.h"
#include "ui/execute_page.h"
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
    list->AddColumn("File System", kColumnText, 80);
    list->AddColumn("Total Size", kColumnSize, 100);
    list->AddColumn("Free Space", kColumnSize, 100);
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

void CVolumeListPage::Refresh()
{
    // The list takes the new rows before the old ones go, so it never holds a freed model.
    auto next = Enumerate();
    list->SetModel(next.get());
    model = std::move(next);
}

void CVolumeListPage::OnReactivate()
{
    Refresh();
}

void CVolumeListPage::OnCommand(int id)
{
    switch (id) {
    case cmd::kNext:
        Next();
        break;
    case cmd::kRefresh:
        Refresh();
        break;
    default:
        CBasePage::OnCommand(id);
    }
}

void CVolumeListPage::Next()
{
    const int row = list->GetSelectedRow();
    if (row < 0 || !model || row >= model->GetRowCount()) {
        // The same text for both directions.
        frame->Message(this, "Please select a volume to convert to FAT32.");
        return;
    }
    frame->PushPage(new CExecuteProgressPage(frame, model->Path(row), model->Label(row), model->TotalBytes(row),
                                             model->FreeBytes(row)));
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
