#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QTableWidget>
#include <QWidget>

#include "gui/form_def.h"

class QScrollBar;

namespace gui {

class BrowseSource;
class Browse;

// The table part of the list: keys and the wheel page through the source instead of
// scrolling rows the view does not hold.
class BrowseView : public QTableWidget {
    Q_OBJECT
public:
    BrowseView(Browse* owner, QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Browse* m_owner;
    int m_wheelRemainder = 0;
};

// The paged customer list. It holds one page of rows read through a BrowseSource; every
// read puts the source's record pointer back where it was, so selecting or paging never
// moves the current record. The cost of a page does not depend on the table's size.
class Browse : public QWidget {
    Q_OBJECT
public:
    Browse(const ControlDef& def, QWidget* parent);

    // Re-reads the page around the selected row (or the current record).
    void refresh();
    // Re-reads the page so that it holds `recno`, on the selected row's screen line, and
    // selects it.
    void showRecord(uint32_t recno);
    // Record number of the selected row, 0 when none.
    int value() const;
    // How many rows fit in the visible height.
    int pageRows() const;
    int rowCount() const { return static_cast<int>(m_recnos.size()); }
    uint32_t recnoAt(int row) const { return m_recnos.at(static_cast<std::size_t>(row)); }
    int selectedRow() const;
    BrowseView* view() const { return m_view; }
    QScrollBar* scrollBar() const { return m_bar; }

    // Paging; each reads its page afresh and returns the source to its current record.
    void lineDown();  // Down arrow on the last row
    void lineUp();    // Up arrow on the first row
    void pageDown();
    void pageUp();
    void home();
    void end();
    void scrollBy(int rows);         // the mouse wheel and the scroll bar's arrows
    void scrollTo(double fraction);  // the scroll bar's knob

    // Double click or Enter.
    std::function<void()> onChoose;
    // Runs a paging step from an event: errors go to the error report, never into Qt.
    void guarded(const std::function<void()>& step);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        uint32_t recno;
        std::vector<std::string> cells;
    };

    BrowseSource* source() const;
    // Runs `step` with the source open, then returns the source to the record it stood on.
    void withSource(const std::function<void(BrowseSource&)>& step);
    std::vector<Row> readPage(BrowseSource& source) const;
    // Reads a page from the current position; when it would not be full, the last page.
    std::vector<Row> readPageClamped(BrowseSource& source) const;
    void showRows(const std::vector<Row>& rows);
    void selectRow(int row);
    void selectRecno(uint32_t recno);
    void clearRows();
    // The page that keeps the selected row's screen line, with `start` on it and selected.
    void fillAround(BrowseSource& source, uint32_t start, int selected);
    void updateBar(BrowseSource& source);
    void barAction(int action);

    // The scroll bar's range: the knob stands for where the page's first row lies in the
    // source, from 0 to 1.
    static constexpr int kBarMaximum = 1000;

    std::vector<BrowseColumn> m_columns;
    std::string m_sourceName;
    std::vector<uint32_t> m_recnos;
    BrowseView* m_view;
    QScrollBar* m_bar;
    bool m_building = true;
};

}  // namespace gui
