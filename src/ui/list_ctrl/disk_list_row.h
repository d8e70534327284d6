// Rows and cells of the disk list: made for one paint or one mouse message from the model and
// thrown away, so they cost nothing between paints.
#pragma once

#include <QRect>
#include <QString>

class CDiskListCtrlInner;
class CColHeadBtn;
class QFontMetrics;
class QPainter;
struct CListColumn;

// A one-line cell text cut to `width` pixels as `mode` says. Cut in the middle, a text that
// ends in a bracketed part (a volume's device) keeps that part whole while it fits.
QString ElideCellText(const QFontMetrics& metrics, const QString& text, Qt::TextElideMode mode, int width);

class CDiskListRowBase {
public:
    CDiskListRowBase(CDiskListCtrlInner* body, int modelRow, int top) : body(body), modelRow(modelRow), top(top) {}
    virtual ~CDiskListRowBase() = default;

    // Draws the row; `clip` is in content coordinates (scroll offsets added).
    virtual void Paint(QPainter& p, const QRect& clip) = 0;
    virtual void OnLeftButtonDown() {}
    virtual void OnRightButtonDown() {}
    virtual void OnDoubleClick() {}

    CDiskListCtrlInner* body;
    int modelRow;
    int top;  // display position x row height
};

// A flat row: a selection mark and one cell per visible column.
class CDiskListRow : public CDiskListRowBase {
public:
    using CDiskListRowBase::CDiskListRowBase;

    void Paint(QPainter& p, const QRect& clip) override;
    void OnLeftButtonDown() override;
    void OnRightButtonDown() override;
    void OnDoubleClick() override;
};

class CDiskListCell {
public:
    CDiskListCell(CDiskListRowBase& row, const CListColumn& column, int left, int right)
        : row(row), column(column), left(left), right(right)
    {
    }
    void Paint(QPainter& p);

private:
    CDiskListRowBase& row;
    const CListColumn& column;
    int left, right;
};
