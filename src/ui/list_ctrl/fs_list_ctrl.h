// CFSListCtrl: the owner-drawn disk list. An outer window holding the column header (24
// pixels) above the list body, keeping both sized. The owner hears of selection, clicks and
// keys through RowEvent: a ListEvent and the model row it concerns.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "ui/list_ctrl/list_column.h"

class CColumnHeadCtrl;
class CDiskListCtrlInner;
class IListModel;

// What the list tells its owner, each with the model row it concerns.
enum class ListEvent {
    RightClick,        // the row under the right button
    Enter,             // the selected row (Enter or keypad Enter; only with a selection)
    Backspace,         // no row: -1
    SelectionChanged,  // the new selected row
    DoubleClick,       // the row double-clicked
};

class CFSListCtrl : public QWidget {
    Q_OBJECT
public:
    // A visible child of `parent` in `rect`, showing `model` (not owned; may be null).
    CFSListCtrl(QWidget* parent, const QRect& rect, IListModel* model);
    ~CFSListCtrl() override;

    void SetRowHeight(int pixels);
    int RowHeight() const;
    // Returns the new column's index (its model column number).
    int AddColumn(const QString& title, int kind, int width, int textFlag = 0,
                  std::unique_ptr<IColumnFormatter> formatter = nullptr);
    // The new model is not owned and the old one is not deleted: the owner keeps them.
    void SetModel(IListModel* model);
    IListModel* Model() const;
    // The selected model row, or -1.
    int GetSelectedRow() const;
    // Selects a model row as a left click does.
    void SelectRow(int row);

    int RowCount() const;
    // What a cell shows: model row, column index.
    QString CellText(int row, int column) const;
    int ColumnCount() const;
    // The column that grows with the list to take the width the others leave.
    void SetStretchColumn(int column);
    // How a one-line text too long for column `column` is cut (at its end by default).
    void SetColumnElide(int column, Qt::TextElideMode mode);
    // The text shown inside the list while it has no rows.
    void SetEmptyText(const QString& text);
    QString EmptyText() const;
    // The tooltip of each row, asked with the model row under the mouse.
    void SetToolTipSource(std::function<QString(int row)> source);
    QString ColumnTitle(int column) const;

    CDiskListCtrlInner* Body() const { return body; }
    CColumnHeadCtrl* Header() const { return header; }

signals:
    void RowEvent(ListEvent event, int row);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void FitColumns();

private:
    CDiskListCtrlInner* body;   // child window
    CColumnHeadCtrl* header;    // child window
};
