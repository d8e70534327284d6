// CSimpleListCtrl: a plain table over an IListModel, standing in for the owner-drawn disk
// list until that control exists. It gives the volume list page what the page needs: columns
// read from the model, 48-pixel rows, the selected row, and a way to take a new model.
#pragma once

#include <QTableView>
#include <memory>

#include "ui/list_model.h"

class CListModelAdapter;

class CSimpleListCtrl : public QTableView {
public:
    enum class ColumnKind { Text, Size, FsType, Number, Time };

    explicit CSimpleListCtrl(QWidget* parent);
    ~CSimpleListCtrl() override;

    void AddColumn(const QString& title, ColumnKind kind, int width);
    void SetRowHeight(int pixels);
    // Takes the model; the previous one is deleted. The selection is cleared.
    void SetModel(std::unique_ptr<IListModel> model);
    IListModel* Model() const;
    // The selected row, or -1.
    int GetSelectedRow() const;

private:
    CListModelAdapter* adapter;  // child of the view
};
