// The paged list's keys, wheel and scroll bar, and the paging steps they take.
#include "gui/browse.h"

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "gui/browse_source.h"

namespace gui {

// Input events end in one of the paging steps, and each step that changes the page follows the
// same path inside withSource: place the source on a starting record, read a page from there, show
// it, set the selection and update the bar. The starting record is mostly found by skipping from
// the front of m_recnos, the record numbers of the page on display. The order matters, because the
// selection is looked up among the rows just shown. A step that finds nothing further to show
// returns early and leaves the page as it is.
BrowseView::BrowseView(Browse* owner, QWidget* parent) : QTableWidget(parent), m_owner(owner) {}

void BrowseView::keyPressEvent(QKeyEvent* event) {
    const int last = rowCount() - 1;
    const int row = m_owner->selectedRow();
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            if (m_owner->onChoose) m_owner->onChoose();
            return;
        case Qt::Key_Down:
            // Only the edge rows need the source; a move between rows already on the page falls
            // through to QTableWidget. An empty view also comes here, and lineDown then returns
            // without reading a page.
            if (last < 0 || row == last) {
                event->accept();
                m_owner->guarded([this] { m_owner->lineDown(); });
                return;
            }
            if (row < 0) {
                event->accept();
                selectRow(0);
                return;
            }
            break;
        case Qt::Key_Up:
            if (row == 0) {
                event->accept();
                m_owner->guarded([this] { m_owner->lineUp(); });
                return;
            }
            break;
        case Qt::Key_PageDown:
            event->accept();
            m_owner->guarded([this] { m_owner->pageDown(); });
            return;
        case Qt::Key_PageUp:
            event->accept();
            m_owner->guarded([this] { m_owner->pageUp(); });
            return;
        case Qt::Key_Home:
            event->accept();
            m_owner->guarded([this] { m_owner->home(); });
            return;
        case Qt::Key_End:
            event->accept();
            m_owner->guarded([this] { m_owner->end(); });
            return;
        default:
            break;
    }
    QTableWidget::keyPressEvent(event);
}

void BrowseView::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        QTableWidget::wheelEvent(event);
        return;
    }
    event->accept();
    // Small deltas add up until they make a whole step of 120. Three turns of 50 give 50, 100 and
    // 150: the third yields one step and leaves 30. Division truncates toward zero, so -150 gives
    // -1 and leaves -30.
    m_wheelRemainder += delta;
    const int steps = m_wheelRemainder / 120;
    m_wheelRemainder -= steps * 120;
    if (steps == 0) return;
    // A positive delta means the wheel turned away from the user, which moves towards the start of
    // the list, hence the minus sign.
    const int rows = -steps * QApplication::wheelScrollLines();
    m_owner->guarded([this, rows] { m_owner->scrollBy(rows); });
}

void BrowseView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The row under the pointer is the one chosen, even when a key moved the selection
    // between the two clicks and the view would leave it where the key put it.
    const QModelIndex under = indexAt(event->position().toPoint());
    if (under.isValid()) {
        selectionModel()->setCurrentIndex(
            under, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    QTableWidget::mouseDoubleClickEvent(event);
    // Also below the last row: the choice then falls to the current record.
    if (m_owner->onChoose) m_owner->onChoose();
}

void Browse::lineDown() {
    withSource([this](BrowseSource& src) {
        if (m_recnos.empty()) return;
        src.go(m_recnos.back());
        src.skip(1);
        // The last row is already the last record, so the page stays.
        if (src.eof()) return;
        const uint32_t next = src.recno();
        // The new page starts one record further on: with 10, 11, 12 shown in that order and 13
        // next, it starts at 11 and 13 gets selected by its number.
        src.go(m_recnos.front());
        src.skip(1);
        showRows(readPage(src));
        selectRecno(next);
        updateBar(src);
    });
}

void Browse::lineUp() {
    withSource([this](BrowseSource& src) {
        if (m_recnos.empty()) return;
        src.go(m_recnos.front());
        if (std::abs(src.skip(-1)) == 0) return;
        showRows(readPage(src));
        selectRow(0);
        updateBar(src);
    });
}

void Browse::pageDown() {
    const int last = rowCount() - 1;
    // The first press only moves the selection to the bottom row; a press made there turns the
    // page.
    if (last >= 0 && selectedRow() != last) {
        selectRow(last);
        return;
    }
    withSource([this](BrowseSource& src) {
        if (m_recnos.empty()) return;
        src.go(m_recnos.front());
        // One row of overlap stays visible: with 10 rows the skip is 9, so the old bottom row
        // becomes the top one. The minimum of 1 keeps the list moving when only one row fits.
        src.skip(std::max(1, pageRows() - 1));
        showRows(readPageClamped(src));
        selectRow(rowCount() - 1);
        updateBar(src);
    });
}

void Browse::pageUp() {
    if (rowCount() > 0 && selectedRow() != 0) {
        selectRow(0);
        return;
    }
    withSource([this](BrowseSource& src) {
        if (m_recnos.empty()) return;
        src.go(m_recnos.front());
        // Skipping back stops on the first record, so a short move still gives a page that begins
        // at the top, and no clamped read is needed.
        src.skip(-std::max(1, pageRows() - 1));
        showRows(readPage(src));
        selectRow(0);
        updateBar(src);
    });
}

void Browse::home() {
    withSource([this](BrowseSource& src) {
        src.goTop();
        showRows(readPage(src));
        selectRow(0);
        updateBar(src);
    });
}

void Browse::end() {
    withSource([this](BrowseSource& src) {
        src.goBottom();
        // With 10 rows this goes back 9, which puts the last record on the bottom line; a shorter
        // table stops at its first record.
        if (!src.eof()) src.skip(-(pageRows() - 1));
        showRows(readPage(src));
        selectRow(rowCount() - 1);
        updateBar(src);
    });
}

void Browse::scrollBy(int rows) {
    if (rows == 0) return;
    withSource([this, rows](BrowseSource& src) {
        if (m_recnos.empty()) return;
        // Taken before showRows replaces the page, since the selected row would afterwards stand
        // for another record.
        const uint32_t selected = static_cast<uint32_t>(value());
        src.go(m_recnos.front());
        src.skip(rows);
        showRows(rows > 0 ? readPageClamped(src) : readPage(src));
        // The selection stays on its record while that is on the page, else on the nearest edge.
        if (std::find(m_recnos.begin(), m_recnos.end(), selected) != m_recnos.end()) {
            selectRecno(selected);
        } else if (selected != 0) {
            // Scrolling forward pushes the selected record out over the top, so the first row is
            // nearest; scrolling back pushes it out below.
            selectRow(rows > 0 ? 0 : rowCount() - 1);
        }
        updateBar(src);
    });
}

void Browse::scrollTo(double fraction) {
    withSource([this, fraction](BrowseSource& src) {
        const uint32_t selected = static_cast<uint32_t>(value());
        src.goPosition(std::clamp(fraction, 0.0, 1.0));
        // A place past the last record would have no row to read, so the last record is used and
        // the clamped read fills the page before it.
        if (src.eof()) src.goBottom();
        showRows(readPageClamped(src));
        if (std::find(m_recnos.begin(), m_recnos.end(), selected) != m_recnos.end()) {
            selectRecno(selected);
        } else if (selected != 0) {
            selectRow(0);
        }
        updateBar(src);
    });
}

void Browse::barAction(int action) {
    guarded([this, action] {
        switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: scrollBy(1); break;
            case QAbstractSlider::SliderSingleStepSub: scrollBy(-1); break;
            // Goes through scrollBy, not pageDown, so the page moves at once and the selection
            // stays on its record while that is visible.
            case QAbstractSlider::SliderPageStepAdd: scrollBy(std::max(1, pageRows() - 1)); break;
            case QAbstractSlider::SliderPageStepSub: scrollBy(-std::max(1, pageRows() - 1)); break;
            case QAbstractSlider::SliderToMinimum: home(); break;
            case QAbstractSlider::SliderToMaximum: end(); break;
            case QAbstractSlider::SliderMove:
                // A knob at 250 of 1000 asks for the place 0.25.
                scrollTo(static_cast<double>(m_bar->sliderPosition()) / kBarMaximum);
                return;  // the knob follows the mouse while it is dragged
            default: return;
        }
    });
    // The page decides where the knob sits, not the step the bar took.
    if (action != QAbstractSlider::SliderMove) m_bar->setSliderPosition(m_bar->value());
}

}  // namespace gui
