#include "ui/volume_list_page.h"

#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include "ui/app_info.h"
#include "ui/dlg_header.h"
#include "ui/drawing.h"
#include "ui/execute_page.h"
#include "ui/main_frame.h"
#include "ui/simple_list_ctrl.h"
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
      list(new CSimpleListCtrl(this))
{
    toolbar->AddRefreshButton(flag == 1 ? "To search newly connected NTFS volumes."
                                        : "To search newly connected FAT/FAT32 volumes.");
    buttons.next->setToolTip("To analyze the selected volume.");
    list->setGeometry(10, 80, 500, 200);
    list->SetModel(Enumerate());
    list->SetRowHeight(48);
    list->AddColumn("Volume", CSimpleListCtrl::ColumnKind::Text, 200);
    list->AddColumn("File System", CSimpleListCtrl::ColumnKind::Text, 80);
    list->AddColumn("Total Size", CSimpleListCtrl::ColumnKind::Size, 100);
    list->AddColumn("Free Space", CSimpleListCtrl::ColumnKind::Size, 100);
    list->show();
}

CVolumeListModel* CVolumeListPage::Model() const
{
    return static_cast<CVolumeListModel*>(list->Model());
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
    list->SetModel(Enumerate());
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
    CVolumeListModel* model = Model();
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
