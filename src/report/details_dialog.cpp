/*
 * Shows a report's files as rows with check boxes, and the head of one chosen file underneath. The
 * constructor adds one row per entry of the caller's vector, in the same order, so a row number
 * doubles as an index into that vector; neither may be reordered while the dialog is open. A
 * double-click becomes such a row number and loads that file into the lower box. The vector is
 * held by reference and must outlive the dialog, because accept() writes the check marks back into
 * it.
 */
#include "report/details_dialog.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QApplication>
#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTreeWidget>

#include "report/dialog_units.h"

namespace {

// The values are column indices and kColumns is their count. SetColumnWidths relies on kSize
// coming last, right after the four columns numbered 0 to 3.
enum Column { kSend, kName, kDescription, kType, kSize, kColumns };

}  // namespace

CROEdit::CROEdit(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // Comes after setReadOnly, which sets interaction flags of its own and would undo the keyboard
    // selection chosen here.
    setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont fixed(QStringLiteral("Courier New"));
    // Where the named font is missing, the hint makes Qt pick another fixed-pitch one; the columns
    // of a hex dump line up only in such a font.
    fixed.setStyleHint(QFont::Monospace);
    fixed.setPointSizeF(font().pointSizeF());
    setFont(fixed);
}

CDetails::CDetails(std::vector<ReportFile>& files_, QWidget* parent) : QDialog(parent), files(files_)
{
    setWindowTitle(QStringLiteral("Error Report Contents"));
    DialogUnits du(font());
    resize(du.X(350), du.Y(300));

    auto* header = new QLabel(QStringLiteral("    Please uncheck any files you do not wish to send."), this);
    QFont headerFont = font();
    // QFontInfo gives the size in pixels even for a font set in points, where QFont::pixelSize()
    // would return -1.
    headerFont.setPixelSize(QFontInfo(font()).pixelSize() + 2);
    headerFont.setBold(false);
    header->setFont(headerFont);
    header->setAutoFillBackground(true);
    header->setStyleSheet(QStringLiteral("color: #0000ff; background: white;"));
    du.Place(header, 0, 0, 351, 16);

    list = new QTreeWidget(this);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnCount(kColumns);
    list->setHeaderLabels({QString(), QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Type"),
                           QStringLiteral("Size")});
    // "Send" is a picture of a ticked box, as the boxes below it; its name is the tooltip.
    list->headerItem()->setIcon(kSend, QIcon(HeaderImage(kCheckedImage)));
    list->headerItem()->setToolTip(kSend, QStringLiteral("Send"));
    list->headerItem()->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    // Otherwise the style's own minimum could keep a narrow column wider than the share
    // SetColumnWidths gives it.
    list->header()->setMinimumSectionSize(1);
    du.Place(list, 0, 16, 351, 85);
    list->installEventFilter(this);
    for (const ReportFile& f : files) {
        auto* item = new QTreeWidgetItem(list);
        item->setCheckState(kSend, f.send ? Qt::Checked : Qt::Unchecked);
        item->setText(kName, QFileInfo(f.path).fileName());
        item->setText(kDescription, f.description);
        item->setText(kType, f.fileType);
        item->setText(kSize, f.sizeText);
        item->setTextAlignment(kSize, Qt::AlignRight | Qt::AlignVCenter);
    }
    connect(list, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { ShowFile(list->indexOfTopLevelItem(item)); });

    auto* hint = new QLabel(QStringLiteral("Double-click a file to view its contents."), this);
    du.Place(hint, 2, 101, 130, 8);
    auto* nameLabel = new QLabel(QStringLiteral("Name:"), this);
    du.Place(nameLabel, 5, 116, 24, 8);
    nameValue = new QLabel(this);
    du.Place(nameValue, 33, 116, 100, 8);
    auto* descriptionLabel = new QLabel(QStringLiteral("Description:"), this);
    du.Place(descriptionLabel, 138, 116, 40, 8);
    descriptionValue = new QLabel(this);
    du.Place(descriptionValue, 182, 116, 160, 8);
    contents = new CROEdit(this);
    du.Place(contents, 0, 128, 351, 152);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setDefault(true);
    du.Place(close, 297, 284, 50, 14);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    SetColumnWidths();
}

QPixmap CDetails::HeaderImageStrip()
{
    // Three cells of 16 pixels: x 0 to 15 the empty box, 16 to 31 the ticked one, 32 to 47 the
    // arrow. Magenta fills the background first, so what the drawing leaves uncovered can be
    // masked out at the end.
    QPixmap strip(48, 16);
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    QStyleOptionButton box;
    box.rect = QRect(1, 1, 14, 14);
    box.state = QStyle::State_Enabled | QStyle::State_Off;
    QStyle* style = QApplication::style();
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p);
    box.rect.translate(16, 0);
    box.state = QStyle::State_Enabled | QStyle::State_On;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x60, 0x60, 0x60));
    const QPointF arrow[] = {{36, 10}, {44, 10}, {40, 5}};
    p.drawPolygon(arrow, 3);
    // The painter has to let go of the pixmap before its mask may be set.
    p.end();
    strip.setMask(strip.createMaskFromColor(QColor(255, 0, 255), Qt::MaskInColor));
    return strip;
}

QPixmap CDetails::HeaderImage(int index)
{
    // Index 1 copies x 16 to 31, the ticked box; valid indices are 0 to 2.
    return HeaderImageStrip().copy(index * 16, 0, 16, 16);
}

void CDetails::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    SetColumnWidths();
}

bool CDetails::eventFilter(QObject* watched, QEvent* event)
{
    // Only listens: the event still goes on to the list. The list already has its new width when
    // the event arrives, so the columns can be computed at once.
    if (watched == list && event->type() == QEvent::Resize)
        SetColumnWidths();
    return QDialog::eventFilter(watched, event);
}

void CDetails::SetColumnWidths()
{
    // Column widths: 9, 18, 17 and 12 sixty-fourths of the list; the rest to "Size". The list's
    // own width less its frame: the viewport has its final size only once the list is shown.
    const int width = list->width() - 2 * list->frameWidth();
    const int parts[] = {9, 18, 17, 12};
    int used = 0;
    for (int c = 0; c < 4; ++c) {
        // Rounds down. A width of 645 gives 90, 181, 171 and 120, together 562; the last column
        // takes the remaining 83, so the rounding leaves no gap at the right edge.
        int w = width * parts[c] / 64;
        list->setColumnWidth(c, w);
        used += w;
    }
    list->setColumnWidth(kSize, width - used);
}

void CDetails::ShowFile(int row)
{
    // A row of -1, which indexOfTopLevelItem returns for an unknown item, stops here before the
    // cast could turn it into a huge index.
    if (row < 0 || static_cast<std::size_t>(row) >= files.size())
        return;
    const ReportFile& f = files[static_cast<std::size_t>(row)];
    QByteArray head = ReadFileHead(f.path);
    // Leaves before any widget is touched, so the labels and the box go on describing the same,
    // previous file.
    if (head.isEmpty())
        return;  // gone or emptied since the list was made
    nameValue->setText(QFileInfo(f.path).fileName());
    descriptionValue->setText(f.description);
    contents->setUpdatesEnabled(false);
    contents->setPlainText(LooksLikeText(head) ? QString::fromUtf8(head) : FormatHexDump(head));
    contents->setUpdatesEnabled(true);
    contents->moveCursor(QTextCursor::Start);
}

void CDetails::accept()
{
    // Runs before QDialog::accept() ends the dialog, so the marks are up to date once exec()
    // returns. Both counts bound the loop, and `send` becomes exactly 1 or 0.
    for (int row = 0; row < list->topLevelItemCount() && static_cast<std::size_t>(row) < files.size(); ++row)
        files[static_cast<std::size_t>(row)].send = list->topLevelItem(row)->checkState(kSend) == Qt::Checked ? 1 : 0;
    QDialog::accept();
}
