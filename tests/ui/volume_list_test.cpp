// The volume list page: which volumes each direction lists, how rows read, Next and refresh.
#include <gtest/gtest.h>

#include <QPushButton>

#include "ui/dlg_header.h"
#include "ui/drawing.h"
#include "ui/execute_page.h"
#include "ui/flat_button.h"
#include "ui/home_page.h"
#include "ui/list_ctrl/col_head_btn.h"
#include "ui/list_ctrl/column_head_ctrl.h"
#include "ui/list_ctrl/disk_list_inner.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/toolbar.h"
#include "ui/volume_list_model.h"
#include "ui/volume_list_page.h"
#include "ui/wizard_buttons.h"
#include "support/ui_support.h"

namespace {

std::vector<VolumeInfo> Mixed()
{
    // Each direction has something to leave out: a system volume of its own file system, the other
    // side's volumes, and exFAT, which neither lists. That leaves sdb1 and sdc1 for NTFS, and
    // sdd1, sdd2 and sde1 for FAT, in this order; the tests' row numbers rely on it.
    std::vector<VolumeInfo> all {
        Volume("/dev/sda1", "Root", "NTFS", 100ull << 30, 50ull << 30, /*system=*/true),
        Volume("/dev/sdb1", "Data", "NTFS", 1536, 1024),
        Volume("/dev/sdc1", "", "NTFS", 5ull << 30, 0),
        Volume("/dev/sdd1", "OLD12", "FAT12", 1'400'000, 700'000),
        Volume("/dev/sdd2", "OLD16", "FAT16", 200ull << 20, 100ull << 20),
        Volume("/dev/sde1", "CAMERA", "FAT32", 32ull << 30, 31ull << 30),
        Volume("/dev/sdf1", "XFAT", "exFAT", 64ull << 30, 64ull << 30),
        Volume("/dev/sdg1", "BOOT", "FAT32", 512ull << 20, 400ull << 20, /*system=*/true),
    };
    // Found by position, so a volume inserted before CAMERA would move the mark to another one.
    all[5].canUndo = true;  // CAMERA was converted from NTFS and keeps the way back
    return all;
}

struct ListWizard {
    explicit ListWizard(int command)
        : volumes(std::make_shared<FixedVolumes>(Mixed())),
          log(std::make_shared<MessageLog>()),
          frame(TestServices(volumes, std::make_shared<GatedEngine>(), log))
    {
        frame.show();
        auto* home = dynamic_cast<CHomePage*>(frame.TopPage());
        // The command picks the direction: 132 opens the list of NTFS volumes, 133 the list of FAT
        // volumes.
        home->OnCommand(command);
        Settle();
        page = dynamic_cast<CVolumeListPage*>(frame.TopPage());
    }
    std::vector<QStringList> Rows()
    {
        std::vector<QStringList> rows;
        CFSListCtrl* list = page->List();
        for (int r = 0; r < list->RowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->ColumnCount(); ++c)
                cells << list->CellText(r, c);
            rows.push_back(cells);
        }
        return rows;
    }

    // Declared before the frame because the frame's services are built from the volumes and the
    // log, and members are built in the order of declaration. Tests keep these pointers to change
    // the volumes and read the messages while the window is up.
    std::shared_ptr<FixedVolumes> volumes;
    std::shared_ptr<MessageLog> log;
    CMainFrame frame;
    CVolumeListPage* page = nullptr;
};

TEST(VolumeList, EachDirectionListsItsFileSystemsButNeverTheSystemVolume)
{
    // Sizes show four digits in steps of 1024: 1536 bytes are 1.500 KB, 1,400,000 are 1.335 MB and
    // 700,000 are 683.6 KB. A volume without a label keeps the space before its device in
    // brackets.
    const struct {
        int command;
        std::vector<QStringList> rows;
        const char* refreshTooltip;
    } cases[] = {
        {132,
         {{"Data (/dev/sdb1)", "NTFS", "1.500 KB", "1.000 KB"}, {" (/dev/sdc1)", "NTFS", "5.000 GB", "0.000 B"}},
         "To search newly connected NTFS volumes."},
        {133,
         {{"OLD12 (/dev/sdd1)", "FAT12", "1.335 MB", "683.6 KB"},
          {"OLD16 (/dev/sdd2)", "FAT16", "200.0 MB", "100.0 MB"},
          {"CAMERA (/dev/sde1)", "FAT32\ncan be undone", "32.00 GB", "31.00 GB"}},
         "To search newly connected FAT/FAT32 volumes."},
    };
    for (const auto& c : cases) {
        ListWizard w(c.command);
        ASSERT_TRUE(w.page);
        EXPECT_EQ(w.Rows(), c.rows) << c.command;
        ASSERT_EQ(w.page->Toolbar()->Buttons().size(), 1u);
        EXPECT_EQ(w.page->Toolbar()->Buttons()[0]->toolTip(), c.refreshTooltip);
        EXPECT_EQ(w.page->Buttons().next->toolTip(), "To analyze the selected volume.");
        EXPECT_EQ(w.page->Buttons().next->text(), "&Next >");
    }
}

TEST(VolumeList, LayoutAtTheMinimumSize)
{
    // The numbers below follow from a page of 602 by 453. The list starts 5 pixels under the
    // toolbar, which ends at 95, keeps 6 pixels at both sides and ends at 403, 14 above the
    // buttons.
    ListWizard w(132);
    CVolumeListPage* page = w.page;
    EXPECT_EQ(page->Header()->geometry(), QRect(0, 0, 602, 50));
    EXPECT_EQ(page->Toolbar()->geometry(), QRect(0, 50, 602, 45));
    EXPECT_EQ(page->List()->geometry(), QRect(6, 100, 590, 303));
    EXPECT_EQ(page->List()->RowHeight(), 48);
    // Next 30 pixels from the right edge, Back 2 pixels left of it, Help and Homepage at the left.
    const CWizardBtnGroup& b = page->Buttons();
    EXPECT_EQ(b.next->geometry(), QRect(602 - 75 - 30, 453 - 36, 75, 24));
    EXPECT_EQ(b.back->geometry(), QRect(602 - 150 - 32, 453 - 36, 75, 24));
    EXPECT_EQ(b.help->geometry(), QRect(6, 453 - 36, 75, 24));
    EXPECT_EQ(b.homepage->geometry(), QRect(83, 453 - 36, 75, 24));
    const CTVFlatButton* refresh = page->Toolbar()->Buttons()[0];
    EXPECT_EQ(refresh->pos(), QPoint(10, 4));
    EXPECT_EQ(refresh->height(), 32);
    QStringList titles;
    for (int c = 0; c < 4; ++c)
        titles << page->List()->ColumnTitle(c);
    EXPECT_EQ(titles, (QStringList {"Volume", "File System", "Total Size", "Free Space"}));
}

TEST(VolumeList, NextWithoutASelectionStays)
{
    // The message names the direction's target.
    for (auto [command, text] : {std::pair {132, "Please select a volume to convert to FAT32."},
                                 std::pair {133, "Please select a volume to convert to NTFS."}}) {
        ListWizard w(command);
        // The first volume is chosen on arrival; a refresh clears the choice.
        EXPECT_EQ(w.page->List()->GetSelectedRow(), 0);
        w.page->Toolbar()->Buttons()[0]->click();
        Settle();
        w.page->Buttons().next->click();
        Settle();
        // Exactly one message, and the list page stays on top: Next stops there instead of opening
        // the execution page without a volume.
        EXPECT_EQ(w.log->texts, (std::vector<QString> {text}));
        EXPECT_EQ(w.frame.TopPage(), w.page);
    }
}

TEST(VolumeList, NextHandsTheSelectedVolumeToTheExecutionPage)
{
    ListWizard w(132);
    // Row 1 has no label and no free space, so the summary also shows how an empty label and a
    // zero read. It replaces row 0, which is chosen on arrival.
    w.page->List()->SelectRow(1);
    w.page->Buttons().next->click();
    Settle();
    auto* exec = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
    ASSERT_TRUE(exec);
    EXPECT_TRUE(exec->SummaryText().startsWith("\nConvert NTFS to FAT32 \n\t Device:\t/dev/sdc1 \n\t Volume Label:\t "
                                               "\n\t Total Size:\t5.000 GB \n\t Free Space:\t0.000 B\n\n"));
    EXPECT_FALSE(w.page->isVisible());
}

TEST(VolumeList, RefreshEnumeratesAfreshAndClearsTheSelection)
{
    ListWizard w(133);
    // Opening the page has already listed the volumes, so the count is taken here and the refresh
    // is measured against it.
    const int before = w.volumes->calls;
    w.page->List()->SelectRow(0);
    // Added behind the page's back. It shows up only because the refresh asks for the volumes
    // again, and comes last because the list keeps the order it is given.
    w.volumes->volumes.push_back(Volume("/dev/sdh1", "NEW", "FAT32"));
    w.page->Toolbar()->Buttons()[0]->click();
    Settle();
    EXPECT_EQ(w.volumes->calls, before + 1);
    EXPECT_EQ(w.page->List()->GetSelectedRow(), -1);
    EXPECT_EQ(w.Rows().size(), 4u);
    EXPECT_EQ(w.Rows().back().front(), "NEW (/dev/sdh1)");
}

// The Volume column takes the width the other columns leave, and grows with the window.
TEST(VolumeList, TheVolumeColumnTakesTheSpareWidth)
{
    ListWizard w(132);
    CColumnHeadCtrl* header = w.page->List()->Header();
    auto volumeWidth = [&] { return header->ButtonOf(0)->rect.width(); };
    auto othersWidth = [&] {
        int others = 0;
        for (int c = 1; c < w.page->List()->ColumnCount(); ++c)
            others += header->ButtonOf(c)->rect.width();
        return others;
    };
    const int before = volumeWidth();
    CDiskListCtrlInner* body = w.page->List()->Body();
    // The columns fill the body exactly between its frames, so there is neither a gap at the right
    // nor anything to scroll sideways.
    EXPECT_EQ(before + othersWidth(), body->width() - 2 * body->frameWidth());
    w.frame.resize(w.frame.width() + 300, w.frame.height());
    Settle();
    // The other columns keep their widths, so all 300 added pixels go to the first one.
    EXPECT_EQ(volumeWidth(), before + 300);
}

// The execution page's picture names the volume's own FAT.
TEST(VolumeList, TheExecutionPagePictureNamesTheVolumesFat)
{
    for (auto [fileSystem, image] : {std::pair {"FAT12", 138}, std::pair {"FAT16", 137}, std::pair {"FAT32", 136}}) {
        SCOPED_TRACE(fileSystem);
        ListWizard w(133);
        // The row is searched by file system, so the test does not depend on the order of the
        // volumes. It stays -1 when none matches, and the check after the loop stops the test
        // before that is used as a selection.
        int row = -1;
        for (int r = 0; r < w.page->Model()->GetRowCount(); ++r)
            if (w.page->Model()->FileSystem(r) == fileSystem)
                row = r;
        ASSERT_GE(row, 0);
        w.page->List()->SelectRow(row);
        w.page->Buttons().next->click();
        Settle();
        auto* exec = dynamic_cast<CExecuteProgressPage*>(w.frame.TopPage());
        ASSERT_TRUE(exec);
        EXPECT_EQ(exec->ImageId(), image);
        // The number alone proves little; the picture behind it must also load.
        EXPECT_FALSE(PageImage(image).isNull());
    }
}

TEST(VolumeListModel, SlotsAndDefaults)
{
    CVolumeListModel model;
    // With 1 the model keeps the NTFS volumes, here two; with 0, in the tooltip test, it keeps the
    // three FAT ones. System volumes are left out in both.
    model.Fill(Mixed(), 1);
    ASSERT_EQ(model.GetRowCount(), 2);
    EXPECT_EQ(model.GetText(0, 0), "Data (/dev/sdb1)");
    EXPECT_EQ(model.GetText(0, 1), "NTFS");
    // Asked for the text of a size column, the model answers with the file system. The bytes come
    // from GetSize, so a caller must know which kind of column it is showing.
    EXPECT_EQ(model.GetText(0, 3), "NTFS");
    EXPECT_EQ(model.GetSize(0, 2), 1536u);
    EXPECT_EQ(model.GetSize(0, 3), 1024u);
    EXPECT_EQ(model.GetImageIndex(1), 0);
    EXPECT_EQ(model.GetNumber(0, 0), -1);
    EXPECT_EQ(model.GetTextColor(0, 0), QColor(0x1E1E1E));
    EXPECT_EQ(model.Path(1), "/dev/sdc1");
    EXPECT_EQ(model.Label(1), "");
}

}  // namespace

namespace {

// The mark's second line says that it can be undone; the tooltip says how.
TEST(VolumeListModel, AVolumeThatCanBeUndoneSaysHowInItsTooltip)
{
    CVolumeListModel model;
    model.Fill(Mixed(), 0);
    ASSERT_EQ(model.GetRowCount(), 3);
    // Row 2 is CAMERA, the one volume marked as undoable. Its tooltip puts the volume's own device
    // into the command, so the line can be used as it stands.
    EXPECT_EQ(model.ToolTip(2), QString::fromUtf8("Label: CAMERA\nDevice: /dev/sde1\nIt can be undone: it carries the undo "
                                                  "file of its conversion (NTFSUNDO.BIN), and\n\u2018quorvex-cli undo "
                                                  "/dev/sde1\u2019 turns it back into the NTFS volume it was."));
    // Without the mark the tooltip ends after the device, with no line break left over.
    EXPECT_EQ(model.ToolTip(1), "Label: OLD16\nDevice: /dev/sdd2");
}

}  // namespace
