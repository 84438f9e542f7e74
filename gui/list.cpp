/*
 * Presents rows held by an application's ListSource as a read-only table from which one row is
 * chosen. Sources sit in a table by name; the model keeps just the name and looks the source up
 * for each count and cell it needs. The model starts with no rows, so nothing shows until
 * refresh() takes the count. Model and source count rows from 0, while List's value() and
 * setValue() count from 1.
 */
#include "gui/list.h"

#include <map>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "gui/controls.h"
#include "gui/detail.h"
#include "gui/error_report.h"
#include "gui/names.h"

namespace gui {
namespace {

// Keys are lower-cased by nameKey(). The pointers are not owned, so a source must be unregistered
// before it is destroyed.
std::map<std::string, ListSource*>& sources() {
    static std::map<std::string, ListSource*> table;
    return table;
}

}  // namespace

void registerListSource(std::string name, ListSource* source) {
    if (source != nullptr) {
        sources()[nameKey(name)] = source;
    } else {
        sources().erase(nameKey(name));
    }
}

namespace detail {
void resetListSources() { sources().clear(); }
}  // namespace detail

ListModel::ListModel(std::vector<BrowseColumn> columns, std::string sourceName, QObject* parent)
    : QAbstractTableModel(parent), m_columns(std::move(columns)), m_sourceName(std::move(sourceName)) {}

// Looked up on each call rather than cached, so a replaced or removed source takes effect at the
// next read.
ListSource* ListModel::source() const {
    auto it = sources().find(nameKey(m_sourceName));
    return it == sources().end() ? nullptr : it->second;
}

void ListModel::reset() {
    beginResetModel();
    // Stays 0 when no source is registered or rowCount() throws: the list then becomes empty, and
    // endResetModel() is still reached.
    int rows = 0;
    runGuarded("a list", [&] {
        if (ListSource* src = source()) rows = src->rowCount();
    });
    m_rows = rows;
    endResetModel();
}

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rows; }

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    // The row check uses the count from the last reset(), not the source's present one.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows) return {};
    std::string text;
    runGuarded("a list", [&] {
        if (ListSource* src = source()) {
            text = src->cell(index.row(), m_columns[static_cast<std::size_t>(index.column())].field);
        }
    });
    return QString::fromStdString(text);
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(m_columns.size())) {
        return {};
    }
    return QString::fromStdString(m_columns[static_cast<std::size_t>(section)].header);
}

List::List(const ControlDef& def, QWidget* parent)
    : QTableView(parent), m_model(new ListModel(def.columns, def.browseSource, this)) {
    // The model comes first because the header has sections to size only once the model supplies
    // columns.
    setModel(m_model);
    const QFont font = controlFont(def.fontSize, def.bold);
    setFont(font);
    horizontalHeader()->setFont(font);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    // Tab moves on to the next control instead of from cell to cell.
    setTabKeyNavigation(false);
    setAlternatingRowColors(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 4);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
    for (int i = 0; i < static_cast<int>(def.columns.size()); ++i) {
        setColumnWidth(i, def.columns[static_cast<std::size_t>(i)].width);
    }
}

// Resetting the model drops the selection, so it is saved first. With row 5 selected and only 3
// rows left, nothing is selected afterwards. The scroll position is restored last because
// setValue() may scroll to the row.
void List::refresh() {
    const int selected = value();
    const int scrolled = verticalScrollBar()->value();
    m_model->reset();
    if (selected > 0 && selected <= m_model->rowCount()) setValue(selected);
    verticalScrollBar()->setValue(scrolled);
}

int List::value() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rows.first().row() + 1;
}

void List::setValue(int row) {
    if (row < 1 || row > m_model->rowCount()) {
        // This deselects but leaves Qt's current index where it was.
        clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row - 1, 0);
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void List::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        // Runs even when no row is selected, so value() may be 0 in the callback.
        if (onChoose) onChoose();
        return;
    }
    QTableView::keyPressEvent(event);
}

void List::mouseDoubleClickEvent(QMouseEvent* event) {
    // The row under the pointer is the one chosen, even when a key moved the
    // selection between the two clicks.
    const QModelIndex under = indexAt(event->position().toPoint());
    if (under.isValid()) {
        selectionModel()->setCurrentIndex(
            under, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QTableView::mouseDoubleClickEvent(event);
    // Called after the selection has moved, so value() already gives the clicked row: model row 4
    // reads as 5. A double click below the last row chooses nothing.
    if (under.isValid() && onChoose) onChoose();
}

}  // namespace gui
