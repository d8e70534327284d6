// The disk list control on its own: column widths, sorting, keys, scrolling, the header's
// menu and drags, the owner's messages, and painting only what the repaint area meets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <set>
#include <utility>
#include <vector>

#include "ui/list_ctrl/col_head_btn.h"
#include "ui/list_ctrl/column_head_ctrl.h"
#include "ui/list_ctrl/disk_list_inner.h"
#include "ui/list_ctrl/fs_list_ctrl.h"
#include "ui/list_model.h"
#include "support/ui_support.h"

namespace {

// Rows of texts and sizes; keeps every (row, column) the list asks a text or size of.
class TableModel : public IListModel {
public:
    // Sizes may be left out by tests that add text columns only; a size column needs one size for
    // every row, because GetSize throws past the end.
    TableModel(std::vector<QStringList> texts, std::vector<std::uint64_t> sizes = {})
        : texts(std::move(texts)), sizes(std::move(sizes))
    {
    }
    int GetRowCount() override { return static_cast<int>(texts.size()); }
    QString GetText(int row, int column) override
    {
        // A set keeps one entry per cell however often it is asked for. Tests clear it, repaint a
        // known area and compare what the painting asked.
        asked.insert({row, column});
        // A row out of range throws, while a column beyond the row's texts gives an empty string.
        return texts.at(row).value(column);
    }
    std::uint64_t GetSize(int row, int column) override
    {
        asked.insert({row, column});
        return sizes.at(row);
    }
    int GetImageIndex(int) override { return 0; }

    std::vector<QStringList> texts;
    std::vector<std::uint64_t> sizes;
    std::set<std::pair<int, int>> asked;
};

using Message = std::pair<ListEvent, int>;

// A shown window with the list at (0, 0) and every message the list sends its owner.
struct Fixture {
    Fixture(IListModel* model, int width, int height) : host()
    {
        host.resize(width, height);
        list = new CFSListCtrl(&host, QRect(0, 0, width, height), model);
        // Connected before the window is shown, so messages from the setup are kept too; tests
        // that compare exact messages clear the vector before each step.
        QObject::connect(list, &CFSListCtrl::RowEvent,
                         [this](ListEvent event, int row) { messages.emplace_back(event, row); });
        host.show();
        Settle();
    }
    CDiskListCtrlInner* Body() { return list->Body(); }
    CColumnHeadCtrl* Head() { return list->Header(); }
    QWidget* View() { return list->Body()->viewport(); }
    std::vector<int> ColumnOrder()
    {
        // Walks the buttons in the header's order and collects each column's own index, so moving
        // a column changes the order of the numbers and hiding one leaves its number out.
        std::vector<int> order;
        for (CColHeadBtn* b : Head()->Buttons()) {
            if (b->visible)
                order.push_back(b->column->index);
        }
        return order;
    }
    std::vector<int> DisplayedRows()
    {
        std::vector<int> rows;
        for (int pos = 0; pos < Body()->RowCount(); ++pos)
            rows.push_back(Body()->DisplayToModel(pos));
        return rows;
    }
    // Looked up by the column's own index and not by its place, so the same number finds a column
    // after it was dragged elsewhere.
    QRect ButtonRect(int column) { return Head()->ButtonOf(column)->rect; }
    void Key(Qt::Key key) { QTest::keyClick(Body(), key); }

    QWidget host;
    // A child of host, which deletes it; the fixture must not delete it as well.
    CFSListCtrl* list;
    std::vector<Message> messages;
};

std::vector<QStringList> Rows(int n)
{
    // Four texts per row, as many as the most columns a test adds. Only column 0 differs between
    // rows, so sorting by the text of another column meets nothing but equal keys.
    std::vector<QStringList> rows;
    for (int i = 0; i < n; ++i)
        rows.push_back({QString("row %1").arg(i), "a", "b", "c"});
    return rows;
}

TEST(DiskList, ColumnsAreNeverNarrowerThan30)
{
    TableModel model(Rows(3));
    Fixture f(&model, 400, 200);
    EXPECT_EQ(f.list->AddColumn("Tiny", kColumnText, 10), 0);
    EXPECT_EQ(f.list->AddColumn("Next", kColumnText, 100), 1);
    EXPECT_EQ(f.ButtonRect(0), QRect(0, 0, 30, CColumnHeadCtrl::kHeight));
    EXPECT_EQ(f.ButtonRect(1).left(), 30);
    // Freshly added columns leave 4 pixels beyond their sum; after a divider drag, below, the
    // content width is the bare sum.
    EXPECT_EQ(f.Body()->ContentWidth(), 30 + 100 + 4);

    // Dragging the first divider from its edge (x 30, plus 3 pixels into the zone) to x.
    const struct {
        int to;
        int width;
    } drags[] = {{70, 67}, {5, 30}, {-40, 30}, {33 + 200, 230}, {40, 37}};
    // The drags run on one list, each from the width the last one left. The grip's 3 pixels stay
    // between pointer and edge: the first goes from 33 to 70 and gives 30 + 37 = 67; the second
    // would give 5 - 3 = 2 and stops at 30. The width is checked before the release, so it has to
    // follow the pointer during the drag.
    for (const auto& d : drags) {
        // QRect's right() is the last pixel inside, one less than left plus width, hence the + 1.
        const int edge = f.ButtonRect(0).right() + 1;
        QTest::mousePress(f.Head(), Qt::LeftButton, {}, QPoint(edge + 3, 10));
        QTest::mouseMove(f.Head(), QPoint(d.to, 10));
        EXPECT_EQ(f.ButtonRect(0).width(), d.width) << d.to;
        EXPECT_EQ(f.ButtonRect(1).left(), d.width) << "the columns to the right move along";
        QTest::mouseRelease(f.Head(), Qt::LeftButton, {}, QPoint(d.to, 10));
        EXPECT_EQ(f.Body()->ContentWidth(), d.width + 100) << d.to;
        EXPECT_EQ(f.Body()->SortColumn(), -1) << "a resize is no click";
    }
}

// Dark pixels of the header's row y within [x0, x1].
int DarkPixels(const QImage& image, int y, int x0, int x1)
{
    int n = 0;
    // Both ends count. Coordinates are the image's own pixels, which match the widget's as long as
    // the device pixel ratio is 1.
    for (int x = x0; x <= x1; ++x)
        n += qGray(image.pixel(x, y)) < 200;
    return n;
}

TEST(DiskList, HeaderClicksSortUpThenDown)
{
    const struct {
        const char* what;
        int kind;
        std::vector<QStringList> texts;
        std::vector<std::uint64_t> sizes;
        // Going down is the exact reverse of going up, ties included. For the sizes, rows 1 and 3
        // share 100 and come as 3, 1, then 200 (row 2), 300 (row 0) and 5000 (row 4). Their texts
        // in the key column are all "a", so this order can only come from GetSize. Among the texts
        // "B" comes before "a" and the accented letter after "b", so neither letter case nor
        // language plays a part.
        std::vector<int> up, down;  // display order after the first and the second click
    } cases[] = {
        {"sizes, equal keys reversed going up and in model order going down",
         kColumnSize,
         Rows(5),
         {300, 100, 200, 100, 5000},
         {3, 1, 2, 0, 4},
         {4, 0, 2, 1, 3}},
        {"texts by code unit, a prefix first",
         kColumnText,
         {{"", "b"}, {"", "B"}, {"", "a"}, {"", "ab"}, {"", "a"}, {"", "\u00e9"}},
         {0, 0, 0, 0, 0, 0},
         {1, 4, 2, 3, 0, 5},
         {5, 0, 3, 2, 4, 1}},
        {"all keys equal",
         kColumnText,
         {{"", "x"}, {"", "x"}, {"", "x"}, {"", "x"}},
         {0, 0, 0, 0},
         {3, 2, 1, 0},
         {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        TableModel model(c.texts, c.sizes);
        Fixture f(&model, 400, 200);
        f.list->AddColumn("Other", kColumnText, 100);
        f.list->AddColumn("Key", c.kind, 100);
        // Selected before any sort, and still 2 after every click: the selection is a model row,
        // not a place on screen, so it moves with its row.
        f.list->SelectRow(2);
        const QPoint centre = f.ButtonRect(1).center();
        const struct {
            std::vector<int> order;
            int flag;
        } clicks[] = {{c.up, 1}, {c.down, 0}, {c.up, 1}};
        for (const auto& click : clicks) {
            QTest::mouseClick(f.Head(), Qt::LeftButton, {}, centre);
            EXPECT_EQ(f.DisplayedRows(), click.order) << c.what;
            EXPECT_EQ(f.Body()->SortColumn(), 1) << c.what;
            EXPECT_EQ(f.Body()->SortFlag(), click.flag) << c.what;
            EXPECT_EQ(f.list->GetSelectedRow(), 2) << "sorting keeps the selection";
            // The mark is a triangle 10 wide from (left + 6, 8) to row 14: its wide side at
            // the bottom points up, at the top points down.
            const QImage header = f.Head()->grab().toImage();
            // The two rows of pixels are compared with each other instead of with fixed counts.
            // The margin of 4 fails a mark that is missing (0 against 0) or about equally wide at
            // both ends.
            const int x0 = f.ButtonRect(1).left() + 6, top = DarkPixels(header, 8, x0, x0 + 10),
                      bottom = DarkPixels(header, 14, x0, x0 + 10);
            if (click.flag == 1)
                EXPECT_GT(bottom, top + 4) << c.what;
            else
                EXPECT_GT(top, bottom + 4) << c.what;
        }
        // A new model is shown in the current sort.
        TableModel again(c.texts, c.sizes);
        // The third click left the sort going up, so the new model must appear in that order
        // without another click. The selection does not carry over, since its row number belonged
        // to the old model.
        f.list->SetModel(&again);
        EXPECT_EQ(f.DisplayedRows(), c.up) << c.what;
        EXPECT_EQ(f.list->GetSelectedRow(), -1);
    }
}

TEST(DiskList, ArrowKeysMoveThroughTheDisplayedRows)
{
    TableModel model(Rows(3), {30, 10, 20});
    Fixture f(&model, 400, 300);
    f.list->AddColumn("Name", kColumnText, 100);
    f.list->AddColumn("Size", kColumnSize, 100);
    // Sorted by size going up, the rows show as 1, 2, 0.
    QTest::mouseClick(f.Head(), Qt::LeftButton, {}, f.ButtonRect(1).center());
    ASSERT_EQ(f.DisplayedRows(), (std::vector<int> {1, 2, 0}));
    // One list goes through all steps, so each starts from the selection before it. Without a
    // selection Up does nothing and Down takes the first displayed row, model row 1. At either end
    // the key changes nothing and sends no message. The messages carry model rows, not display
    // positions.
    const struct {
        Qt::Key key;
        int selected;
        std::vector<Message> messages;
    } steps[] = {
        {Qt::Key_Up, -1, {}},
        {Qt::Key_Down, 1, {{ListEvent::SelectionChanged, 1}}},
        {Qt::Key_Up, 1, {}},
        {Qt::Key_Down, 2, {{ListEvent::SelectionChanged, 2}}},
        {Qt::Key_Down, 0, {{ListEvent::SelectionChanged, 0}}},
        {Qt::Key_Down, 0, {}},
        {Qt::Key_Up, 2, {{ListEvent::SelectionChanged, 2}}},
    };
    for (const auto& s : steps) {
        f.messages.clear();
        f.Key(s.key);
        EXPECT_EQ(f.list->GetSelectedRow(), s.selected);
        EXPECT_EQ(f.messages, s.messages);
    }
}

TEST(DiskList, SelectingARowOutOfViewScrollsJustEnough)
{
    TableModel model(Rows(10));
    // A body 100 pixels high under the 24-pixel header; rows of 48.
    Fixture f(&model, 300, CColumnHeadCtrl::kHeight + 100);
    f.list->SetRowHeight(48);
    f.list->AddColumn("Name", kColumnText, 100);
    // Every scroll value below is worked out from a view of exactly 100 pixels, so there is no
    // point in going on with another height.
    ASSERT_EQ(f.View()->height(), 100);
    QScrollBar* bar = f.Body()->verticalScrollBar();
    EXPECT_EQ(bar->maximum(), 10 * 48 - 100);
    EXPECT_EQ(bar->pageStep(), 100);
    // The order matters, because the scroll depends on where the last step left the view. Row 4
    // goes to the top only because the view stood at 236, below its start at 192; coming from 0 it
    // would stop at the bottom, at 5 * 48 - 100 = 140.
    const struct {
        int row;
        int scroll;
    } steps[] = {
        {1, 0},               // rows 0 and 1 (0..96) fit
        {2, 3 * 48 - 100},    // bottom of row 2 at the bottom of the view
        {6, 7 * 48 - 100},
        {5, 7 * 48 - 100},    // already whole in view (240..288 within 236..336)
        {4, 4 * 48},          // above the view: to the top
        {9, 10 * 48 - 100},
        {0, 0},
    };
    for (const auto& s : steps) {
        f.list->SelectRow(s.row);
        EXPECT_EQ(bar->value(), s.scroll) << s.row;
    }
    // Home, End, Page Down and the wheel scroll without selecting.
    f.Key(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    f.Key(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    f.Key(Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), 100);
    // An angle of -120 is one notch of the wheel towards the user, which scrolls down.
    QWheelEvent wheel(QPointF(10, 10), f.View()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.View(), &wheel);
    // The lines per notch are a setting, so they are read and not assumed. At 3 lines of 12 pixels
    // the bar goes from 100 to 136.
    EXPECT_EQ(bar->value(), 100 + QApplication::wheelScrollLines() * 12);
    EXPECT_EQ(f.list->GetSelectedRow(), 0);
}

TEST(DiskList, TheHeaderMenuHidesAndShowsColumnsButNeverTheFirst)
{
    TableModel model(Rows(2));
    Fixture f(&model, 500, 200);
    for (const char* title : {"Name", "A", "B", "C"})
        f.list->AddColumn(title, kColumnText, 90);
    // Chooses `title` in the menu the right button opens over the header.
    auto choose = [&](const QString& title) {
        QStringList items;
        bool firstLocked = false;
        // Runs inside the menu's own event loop, once the menu is up; a menu that never shows
        // ends the waiting instead of the test hanging.
        int tries = 0;
        // It holds the locals of this call by reference and queues itself again, so it must be
        // done before they go out of scope. The wait is bounded: about 1000 tries of 5
        // milliseconds.
        std::function<void()> pick = [&] {
            QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!menu && w->isVisible())
                    menu = qobject_cast<QMenu*>(w);
            }
            if (!menu || !menu->isVisible()) {
                if (++tries < 1000)
                    QTimer::singleShot(5, pick);
                else
                    ADD_FAILURE() << "the header menu never showed";
                return;
            }
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions()) {
                // Noted before anything is chosen, so the result is the state the menu opened
                // with: the call that hides A still reports "A+", and the next one reports "A-".
                items << a->text() + (a->isChecked() ? "+" : "-");
                // The entry with data 1 must be both checked and disabled. If no entry has that
                // number, the flag stays false and the check after the click fails.
                if (a->data().toInt() == 1)
                    firstLocked = !a->isEnabled() && a->isChecked();
                if (a->text() == title)
                    chosen = a;
            }
            // A disabled entry is not triggered. Choosing "Name" therefore only reads the menu,
            // which is closed below so that its event loop ends.
            if (chosen && chosen->isEnabled()) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            }
            if (menu->isVisible())
                menu->close();
        };
        QTimer::singleShot(0, pick);
        // The timer has to be queued before this click, which does not come back while the menu's
        // loop runs; otherwise nothing would be there to choose an entry.
        QTest::mouseClick(f.Head(), Qt::RightButton, {}, QPoint(20, 10));
        EXPECT_TRUE(firstLocked);
        return items;
    };
    EXPECT_EQ(choose("A"), (QStringList {"Name+", "A+", "B+", "C+"}));
    EXPECT_EQ(f.ColumnOrder(), (std::vector<int> {0, 2, 3}));
    EXPECT_EQ(f.ButtonRect(2).left(), 90) << "the gap closes";
    EXPECT_EQ(f.ButtonRect(3).left(), 180);
    EXPECT_EQ(f.Body()->ContentWidth(), 270);
    EXPECT_EQ(choose("Name"), (QStringList {"Name+", "A-", "B+", "C+"}));
    EXPECT_EQ(f.ColumnOrder(), (std::vector<int> {0, 2, 3})) << "the first column stays";

    model.asked.clear();
    f.View()->repaint();
    for (const auto& [row, column] : model.asked)
        EXPECT_NE(column, 1) << "a hidden column is not drawn";

    // Choosing the entry again shows the column in its old place between 0 and 2, not at the end,
    // so column 3 goes back to 3 * 90 = 270.
    choose("A");
    EXPECT_EQ(f.ColumnOrder(), (std::vector<int> {0, 1, 2, 3}));
    EXPECT_EQ(f.ButtonRect(3).left(), 270);
}

TEST(DiskList, DraggedColumnsLandBeforeOrAfterTheTarget)
{
    // The half of the target under the pointer decides the side. Dropping 1 on the right half of 3
    // gives 0, 2, 3, 1; on the left half it gives 0, 2, 1, 3. The last two cases name the place
    // the column already has and must change nothing.
    const struct {
        int dragged;
        int target;
        bool rightHalf;
        std::vector<int> order;
    } cases[] = {
        {1, 3, true, {0, 2, 3, 1}},
        {1, 3, false, {0, 2, 1, 3}},
        {3, 0, false, {3, 0, 1, 2}},
        {3, 1, true, {0, 1, 3, 2}},
        {2, 1, true, {0, 1, 2, 3}},  // already there
        {2, 2, true, {0, 1, 2, 3}},  // onto itself
    };
    for (const auto& c : cases) {
        TableModel model(Rows(2));
        Fixture f(&model, 500, 200);
        for (const char* title : {"Name", "A", "B", "C"})
            f.list->AddColumn(title, kColumnText, 100);
        const QRect from = f.ButtonRect(c.dragged), onto = f.ButtonRect(c.target);
        // Ten pixels inside the target's edge, well within the chosen half of a 100-pixel column:
        // for column 3 that is x 310 or 389.
        const QPoint drop(c.rightHalf ? onto.right() - 10 : onto.left() + 10, 12);
        QTest::mousePress(f.Head(), Qt::LeftButton, {}, from.center());
        QTest::mouseMove(f.Head(), from.center() + QPoint(c.target < c.dragged ? -5 : 5, 0));
        QTest::mouseMove(f.Head(), drop);
        QTest::mouseRelease(f.Head(), Qt::LeftButton, {}, drop);
        EXPECT_EQ(f.ColumnOrder(), c.order) << c.dragged << " onto " << c.target;
        EXPECT_EQ(f.Body()->SortColumn(), -1) << "a drop is no click";
        int left = 0;
        // Read in display order, the left edges must be 0, 100, 200 and 300, so the move leaves no
        // gap and no overlap.
        for (int index : c.order) {
            EXPECT_EQ(f.ButtonRect(index).left(), left);
            left += 100;
        }
        // The cells under the dragged column's new place ask the model for its own index.
        Settle();
        // Cleared only after Settle, so that cells asked for by earlier painting do not count as
        // part of the repaint below.
        model.asked.clear();
        const QRect moved = f.ButtonRect(c.dragged);
        // One pixel is left out on both sides, so the area cannot touch a neighbour's cells: a
        // column at 300..399 is repainted from 301 to 398.
        f.View()->repaint(QRect(moved.left() + 1, 0, moved.width() - 2, f.View()->height()));
        EXPECT_EQ(model.asked, (std::set<std::pair<int, int>> {{0, c.dragged}, {1, c.dragged}}));
    }
}

TEST(DiskList, OnlyTheRowsAndColumnsInTheRepaintAreaAreDrawn)
{
    TableModel model(Rows(6));
    Fixture f(&model, 500, CColumnHeadCtrl::kHeight + 200);
    f.list->SetRowHeight(48);
    for (const char* title : {"Name", "A", "B", "C"})
        f.list->AddColumn(title, kColumnText, 100);
    f.list->SelectRow(5);  // the view scrolls by 6 * 48 - 200 = 88
    Settle();
    model.asked.clear();
    // View rows 0..55 are content rows 88..143: display positions 1 (48..95) and 2 (96..143);
    // x 150..249 meets columns 1 and 2.
    f.View()->repaint(QRect(150, 0, 100, 56));
    // Nothing is sorted, so display positions and model rows are the same. The area ends on the
    // last pixel of row 2; one pixel more would bring in row 3.
    EXPECT_EQ(model.asked, (std::set<std::pair<int, int>> {{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
}

TEST(DiskList, MouseAndKeysSendTheirMessages)
{
    TableModel model(Rows(3));
    Fixture f(&model, 400, CColumnHeadCtrl::kHeight + 200);
    f.list->SetRowHeight(48);
    f.list->AddColumn("Name", kColumnText, 100);
    // A point 20 pixels down in row r and inside the only column. With three rows ending at 144,
    // row(3) is y 164: still in the 200-pixel view, but below the rows.
    const auto row = [](int r) { return QPoint(50, r * 48 + 20); };
    // The steps share one list and build on each other: the first two need an empty selection, the
    // later ones the row left by the step before. A right click on another row selects it but
    // sends only RightClick, without SelectionChanged.
    const struct {
        const char* what;
        std::function<void()> act;
        int selected;
        std::vector<Message> messages;
    } steps[] = {
        {"Enter without a selection", [&] { f.Key(Qt::Key_Return); }, -1, {}},
        {"Backspace", [&] { f.Key(Qt::Key_Backspace); }, -1, {{ListEvent::Backspace, -1}}},
        {"right click", [&] { QTest::mouseClick(f.View(), Qt::RightButton, {}, row(1)); }, 1,
         {{ListEvent::RightClick, 1}}},
        {"Enter", [&] { f.Key(Qt::Key_Return); }, 1, {{ListEvent::Enter, 1}}},
        {"keypad Enter", [&] { f.Key(Qt::Key_Enter); }, 1, {{ListEvent::Enter, 1}}},
        {"left click", [&] { QTest::mouseClick(f.View(), Qt::LeftButton, {}, row(2)); }, 2,
         {{ListEvent::SelectionChanged, 2}}},
        {"left click on the selected row", [&] { QTest::mouseClick(f.View(), Qt::LeftButton, {}, row(2)); }, 2, {}},
        {"click below the rows", [&] { QTest::mouseClick(f.View(), Qt::LeftButton, {}, row(3)); }, 2, {}},
        {"double click",
         [&] {
             // This click selects row 0 and sends SelectionChanged. The double click then meets a
             // row already selected, so it adds DoubleClick alone.
             QTest::mouseClick(f.View(), Qt::LeftButton, {}, row(0));
             QTest::mouseDClick(f.View(), Qt::LeftButton, {}, row(0));
         },
         0,
         {{ListEvent::SelectionChanged, 0}, {ListEvent::DoubleClick, 0}}},
        {"right click on the selected row", [&] { QTest::mouseClick(f.View(), Qt::RightButton, {}, row(0)); }, 0,
         {{ListEvent::RightClick, 0}}},
    };
    for (const auto& s : steps) {
        f.messages.clear();
        s.act();
        EXPECT_EQ(f.list->GetSelectedRow(), s.selected) << s.what;
        EXPECT_EQ(f.messages, s.messages) << s.what;
    }
    EXPECT_TRUE(f.Body()->hasFocus());
}

TEST(DiskList, AnEmptyModelDrawsWhiteAndIgnoresKeysAndClicks)
{
    TableModel model({});
    Fixture f(&model, 300, 150);
    f.list->AddColumn("Name", kColumnText, 100);
    // With no rows Down finds nothing to select, so Enter has no row to report. The header click
    // sorts nothing and sends nothing either.
    f.Key(Qt::Key_Down);
    f.Key(Qt::Key_Return);
    QTest::mouseClick(f.View(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(f.Head(), Qt::LeftButton, {}, f.ButtonRect(0).center());
    EXPECT_EQ(f.list->GetSelectedRow(), -1);
    EXPECT_TRUE(f.messages.empty());
    const QImage body = f.View()->grab().toImage();
    EXPECT_EQ(body.pixelColor(body.width() / 2, body.height() / 2), QColor(Qt::white));
    // No model at all is allowed too: painting and keys must cope with it just as with a model of
    // no rows.
    f.list->SetModel(nullptr);
    f.View()->repaint();
    f.Key(Qt::Key_Down);
    EXPECT_EQ(f.list->GetSelectedRow(), -1);
}

}  // namespace
