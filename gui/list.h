#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QTableView>

#include "gui/form_def.h"
#include "gui/list_source.h"

namespace gui {

class ListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    ListModel(std::vector<BrowseColumn> columns, std::string sourceName, QObject* parent);

    // Takes the source's row count afresh.
    void reset();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    ListSource* source() const;

    std::vector<BrowseColumn> m_columns;
    std::string m_sourceName;
    int m_rows = 0;
};

// A list of rows to choose from (what a Find found): one row selected,
// double click or Enter chooses it.
class List : public QTableView {
    Q_OBJECT
public:
    List(const ControlDef& def, QWidget* parent);

    // Reads the row count afresh; the selected row stays selected (by its
    // number) while there are that many rows.
    void refresh();
    // The selected row, counted from 1; 0 when none.
    int value() const;
    // Selects row `row` (from 1) and shows it; 0 or past the last: none.
    void setValue(int row);

    std::function<void()> onChoose;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ListModel* m_model;
};

}  // namespace gui
