// The paged list: its sources by name, its layout, and the page it reads around a record.
#include "gui/browse.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <QHeaderView>
#include <QScrollBar>

#include "gui/browse_source.h"
#include "gui/controls.h"
#include "gui/detail.h"
#include "gui/error_report.h"
#include "gui/names.h"

namespace gui {
namespace {

const QColor kSilver(192, 192, 192);
// Greyed text on silver (3.4:1), for the list while it takes no input.
const QColor kDisabledText(96, 96, 96);

// The table holds plain pointers and deletes none of them, so a source has to stay alive until its
// name is unregistered or the table is cleared. Being a local static, it is built on first use.
std::map<std::string, BrowseSource*>& sources() {
    static std::map<std::string, BrowseSource*> table;
    return table;
}

}  // namespace

// A null source removes the name; a second source under the same key replaces the first. Lookups
// pass through nameKey() too, so both sides have to keep using it.
void registerBrowseSource(std::string name, BrowseSource* source) {
    if (source != nullptr) {
        sources()[nameKey(name)] = source;
    } else {
        sources().erase(nameKey(name));
    }
}

namespace detail {
void resetBrowseSources() { sources().clear(); }
}  // namespace detail

Browse::Browse(const ControlDef& def, QWidget* parent)
    : QWidget(parent),
      m_columns(def.columns),
      m_sourceName(def.browseSource),
      m_view(new BrowseView(this, this)),
      m_bar(new QScrollBar(Qt::Vertical, this)) {
    const QFont font = controlFont(def.fontSize, def.bold);
    m_view->setFont(font);
    m_view->horizontalHeader()->setFont(font);
    // The layout's silver background stays under any desktop theme; its text is
    // black then, or a dark theme's light text would stand on it unreadable. The
    // selection keeps the theme's own pair of colours, made to go together.
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Base, kSilver);
    palette.setColor(QPalette::Window, kSilver);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::Text, kDisabledText);
    m_view->setPalette(palette);
    m_view->setAutoFillBackground(true);

    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setShowGrid(true);
    m_view->setWordWrap(false);
    m_view->setTabKeyNavigation(false);
    // The table holds just one page of records, so its own bar would have nothing to show; m_bar
    // stands for the place in the whole source.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->verticalHeader()->hide();
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows of one fixed height let pageRows() work out a page by division.
    m_view->verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 4);

    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    // Zero permits columns without width, as mainForm() lays out "Main Postal Code".
    header->setMinimumSectionSize(0);
    header->setHighlightSections(false);
    m_view->setColumnCount(static_cast<int>(m_columns.size()));
    QStringList headers;
    for (const BrowseColumn& column : m_columns) headers << QString::fromStdString(column.header);
    m_view->setHorizontalHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
        m_view->setColumnWidth(i, m_columns[static_cast<std::size_t>(i)].width);
    }

    // The range is a fixed scale, not a record count; updateBar() maps the source's position onto
    // it.
    m_bar->setRange(0, kBarMaximum);
    m_bar->setSingleStep(1);
    m_bar->setPageStep(kBarMaximum / 10);
    m_bar->setFocusPolicy(Qt::NoFocus);
    connect(m_bar, &QScrollBar::actionTriggered, this, [this](int action) { barAction(action); });

    // Widening or narrowing one of the first fourteen columns re-reads the page.
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        // A new width can make the sideways scroll bar come or go, which changes the rows on a
        // page. The logical index stays with a column when the user drags it elsewhere.
        if (!m_building && logical < 14) guarded([this] { refresh(); });
    });

    setFocusProxy(m_view);
    setGeometry(def.col, def.row, def.width, def.height);
    // A hidden widget gets its resize event when it is shown, so the children are placed now. The
    // handler ignores its argument, so null will do.
    resizeEvent(nullptr);
    m_building = false;
}

void Browse::resizeEvent(QResizeEvent*) {
    const int barWidth = m_bar->sizeHint().width();
    m_view->setGeometry(0, 0, std::max(0, width() - barWidth), height());
    m_bar->setGeometry(std::max(0, width() - barWidth), 0, barWidth, height());
}

// Counts whole rows from the widget's own size, and at least one, however small the list. With
// height 140, a frame of 2 in all, a header of 24, a sideways bar of 16 and rows of 20, 98 pixels
// remain, which is 4 rows.
int Browse::pageRows() const {
    const int frame = 2 * m_view->frameWidth();
    int available = height() - frame - m_view->horizontalHeader()->sizeHint().height();
    const int viewportWidth = std::max(0, width() - m_bar->sizeHint().width()) - frame;
    if (m_view->horizontalHeader()->length() > viewportWidth) {
        available -= m_view->horizontalScrollBar()->sizeHint().height();
    }
    const int rowHeight = m_view->verticalHeader()->defaultSectionSize();
    return std::max(1, available / std::max(1, rowHeight));
}

int Browse::selectedRow() const {
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Gives the record number of the selected row, or 0 when there is none. m_recnos runs parallel to
// the table: element r belongs to row r.
int Browse::value() const {
    const int row = selectedRow();
    if (row < 0 || row >= rowCount()) return 0;
    return static_cast<int>(m_recnos[static_cast<std::size_t>(row)]);
}

// Looked up at each use and not kept, so a source registered or removed after the list was built
// is noticed.
BrowseSource* Browse::source() const {
    auto it = sources().find(nameKey(m_sourceName));
    return it == sources().end() ? nullptr : it->second;
}

void Browse::guarded(const std::function<void()>& step) { runGuarded("the customer list", step); }

// Lends the source to the step and then puts it back on the record it was on, so that filling the
// list does not move the program's current record. Without an open source the rows are cleared and
// the step does not run.
void Browse::withSource(const std::function<void(BrowseSource&)>& step) {
    BrowseSource* src = source();
    if (src == nullptr || !src->isOpen()) {
        clearRows();
        return;
    }
    const uint32_t saved = src->recno();
    try {
        step(*src);
    } catch (...) {
        try {
            src->go(saved);
        } catch (...) {
            // The first error is the one to report.
        }
        throw;
    }
    src->go(saved);
}

// Reads forward from the source's current record and leaves the source moved. The result is
// shorter than a page when the records run out.
std::vector<Browse::Row> Browse::readPage(BrowseSource& src) const {
    std::vector<Row> rows;
    const int wanted = pageRows();
    while (static_cast<int>(rows.size()) < wanted && !src.eof()) {
        Row row{src.recno(), {}};
        row.cells.reserve(m_columns.size());
        for (const BrowseColumn& column : m_columns) {
            row.cells.push_back(column.field.empty() ? std::string() : src.cell(column.field));
        }
        rows.push_back(std::move(row));
        // A skip that moved nowhere ends the page; otherwise the same record would fill the
        // remaining rows.
        if (std::abs(src.skip(1)) == 0) break;
    }
    return rows;
}

// Near the end, shows a full last page instead of a short one. With 4 rows and records 1 to 10, a
// start at 9 yields two rows, so it goes to 10, back 3 to 7, and reads 7 to 10.
std::vector<Browse::Row> Browse::readPageClamped(BrowseSource& src) const {
    std::vector<Row> rows = readPage(src);
    if (static_cast<int>(rows.size()) < pageRows()) {
        src.goBottom();
        if (src.eof()) return {};
        src.skip(-(pageRows() - 1));
        rows = readPage(src);
    }
    return rows;
}

// Rewrites the table and m_recnos together, since selection and value() rely on their matching.
// Existing cells are reused; new ones belong to the table once set.
void Browse::showRows(const std::vector<Row>& rows) {
    m_view->clearSelection();
    m_view->setRowCount(static_cast<int>(rows.size()));
    m_recnos.clear();
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const Row& row = rows[static_cast<std::size_t>(r)];
        m_recnos.push_back(row.recno);
        for (int c = 0; c < static_cast<int>(row.cells.size()); ++c) {
            const QString text = QString::fromStdString(row.cells[static_cast<std::size_t>(c)]);
            QTableWidgetItem* item = m_view->item(r, c);
            if (item == nullptr) {
                item = new QTableWidgetItem(text);
                item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                m_view->setItem(r, c, item);
            } else {
                item->setText(text);
            }
        }
    }
}

void Browse::selectRow(int row) {
    if (row < 0 || row >= rowCount()) {
        m_view->clearSelection();
        return;
    }
    // Keeps the current column, so selecting another row does not jump sideways; with no current
    // cell the column is -1 and becomes 0.
    const QModelIndex index = m_view->model()->index(row, std::max(0, m_view->currentIndex().column()));
    m_view->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void Browse::selectRecno(uint32_t recno) {
    const auto it = std::find(m_recnos.begin(), m_recnos.end(), recno);
    if (it == m_recnos.end()) {
        m_view->clearSelection();
        return;
    }
    selectRow(static_cast<int>(it - m_recnos.begin()));
}

void Browse::clearRows() {
    m_view->clearSelection();
    m_view->setRowCount(0);
    m_recnos.clear();
    // setValue() triggers no slider action, so this does not come back through barAction().
    m_bar->setValue(0);
}

// Moves the source to the first row shown to ask for its position, so it has to run inside
// withSource(). A position of 0.25 puts the handle a quarter of the way down.
void Browse::updateBar(BrowseSource& src) {
    // While the user drags the handle, it is left where the hand has it.
    if (m_bar->isSliderDown()) return;
    int value = 0;
    if (!m_recnos.empty()) {
        src.go(m_recnos.front());
        value = static_cast<int>(std::lround(std::clamp(src.position(), 0.0, 1.0) * kBarMaximum));
    }
    // setSliderPosition() can trigger a slider action, which barAction() would take for the user's
    // own move.
    const QSignalBlocker block(m_bar);
    m_bar->setSliderPosition(value);
    m_bar->setValue(value);
}

// Re-reads the page so that the selected record stays on its row. With no selection, the source's
// current record becomes the top row and is selected.
void Browse::refresh() {
    withSource([this](BrowseSource& src) {
        const int selected = selectedRow();
        const bool hasSelection = selected >= 0 && selected < rowCount();
        uint32_t start = hasSelection ? m_recnos[static_cast<std::size_t>(selected)] : src.recno();
        src.go(start);
        if (src.eof()) {
            // After a removal the selected record can lie beyond the end.
            if ((!hasSelection || selected == 0) && src.indexControlling()) {
                // Reached with no selection or the top row selected, and an index in control: the
                // list starts over from the first record. In other cases it is emptied.
                src.goTop();
                if (src.eof()) {
                    clearRows();
                    return;
                }
                start = src.recno();
            } else {
                clearRows();
                return;
            }
        }
        fillAround(src, start, hasSelection ? selected : 0);
    });
}

// Puts record start on row selected: for row 2 it skips back 2 and reads a page from there. If
// fewer records precede it, start lands higher up, so it is selected by number and not by row.
void Browse::fillAround(BrowseSource& src, uint32_t start, int selected) {
    src.go(start);
    if (selected > 0) src.skip(-selected);
    showRows(readPage(src));
    selectRecno(start);
    updateBar(src);
}

void Browse::showRecord(uint32_t recno) {
    withSource([this, recno](BrowseSource& src) {
        src.go(recno);
        if (src.eof()) return;
        const int selected = selectedRow();
        // The new record takes the row of the old selection. No selection (-1) becomes row 0, and
        // a row beyond the page, as after the list shrank, becomes the last one.
        fillAround(src, recno, std::clamp(selected, 0, std::max(0, pageRows() - 1)));
    });
}

}  // namespace gui
