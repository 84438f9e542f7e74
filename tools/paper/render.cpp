/*
 * Paints entries as flowing pages and address lines as label sheets on a paged device, converting
 * millimetres to device dots by its logical resolution. paintFlow pulls entries from a callback
 * and gives each to a Flow, which lays it out, breaks pages and paints footers, the last one in
 * its destructor. paintLabels instead computes each label's fixed place on the sheet and shrinks
 * or cuts the text to fit. Both set the page margins before a painter begins, and both report
 * progress through the same interval.
 */
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <memory>

#include "tools/paper/paper.h"

namespace paper {

// Three labels of 70 mm fill the 210 mm width; eight of 37 mm make 296 of 297 mm, and the odd
// millimetre is split into a top offset of 0.5.
const LabelSheet kA4Labels{"A4, 3 x 8 labels of 70 x 37 mm", 70, 37, 3, 8, 0, 0.5, 70, 37};
// Inches in millimetres: the column pitch of 69.85 is 2.75 in, leaving a gap of 0.125 in between
// labels. Across, 4.7625 + 2 x 69.85 + 66.675 + 4.7625 makes 215.9 mm, the 8.5 in of the sheet.
const LabelSheet kLetterLabels{"Letter, 3 x 10 labels of 2.625 x 1 in",
                               66.675, 25.4, 3, 10, 4.7625, 12.7, 69.85, 25.4};

namespace {

constexpr double kMarginMm = 15;
constexpr int kProgressEvery = 200;

// Arial as the windows use it; fonts-liberation gives its metrics.
QFont fontFor(Style style) {
    QFont font("Arial");
    switch (style) {
        case Style::Title: font.setPointSizeF(16); font.setBold(true); break;
        case Style::Heading: font.setPointSizeF(12.5); font.setBold(true); break;
        case Style::Strong: font.setPointSizeF(10.5); font.setBold(true); break;
        case Style::Body: font.setPointSizeF(10.5); break;
        case Style::Small: font.setPointSizeF(8.5); break;
    }
    return font;
}

// Line breaks as QTextLayout takes them.
QString layoutText(const std::string& text) {
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // CR LF must go first; otherwise its two characters would each become a break and leave an
    // empty line between.
    s.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    s.replace(QLatin1Char('\r'), QChar::LineSeparator);
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return s;
}

// A paragraph already broken into lines, in device dots. QTextLayout can't be copied, so the
// pointer is what lets these move about in a vector.
struct Laid {
    std::unique_ptr<QTextLayout> layout;
    double indent = 0;
    double height = 0;
};

class Flow {
public:
    Flow(QPagedPaintDevice& device, const std::string& footer) : m_device(device) {
        // Margins come first, since the width and height read below are those of the area inside
        // them.
        device.setPageMargins(QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                              QPageLayout::Millimeter);
        m_painter.begin(&device);
        m_dpmm = device.logicalDpiY() / 25.4;
        m_width = device.width();
        m_footerFont = fontFor(Style::Small);
        const QFontMetricsF metrics(m_footerFont, &device);
        // Two footer lines' height is kept free at the foot of each page; body lines end above it.
        m_bottom = device.height() - metrics.height() * 2;
        m_footer = QString::fromStdString(footer);
    }
    // newPage paints the footer of the page it leaves, so the last page gets its footer here, also
    // when painting was stopped early.
    ~Flow() {
        if (m_painter.isActive()) {
            paintFooter();
            m_painter.end();
        }
    }

    void add(const Entry& entry) {
        std::vector<Laid> laid;
        // The height is needed before drawing starts. With m_bottom at 3000 and m_y at 2800, an
        // entry of 400 moves to a new page; one of 3200 fits on none, so it starts where it is and
        // breaks between lines.
        double total = 0;
        for (const Paragraph& p : entry.paragraphs) {
            laid.push_back(layOut(p));
            total += laid.back().height;
        }
        // Kept together when the entry fits on a page at all.
        if (m_y > 0 && m_y + total > m_bottom && total <= m_bottom) newPage();
        for (Laid& l : laid) {
            for (int i = 0; i < l.layout->lineCount(); ++i) {
                const QTextLine line = l.layout->lineAt(i);
                // At the top of a page a line is drawn whatever its height, as a new page would
                // give it no more room.
                if (m_y > 0 && m_y + line.height() > m_bottom) newPage();
                // QTextLine adds its own position in the layout when drawn; subtracting line.y()
                // puts it at m_y even after a page break.
                line.draw(&m_painter, QPointF(l.indent, m_y - line.y()));
                m_y += line.height();
            }
        }
        m_y += entry.spaceAfterMm * m_dpmm;
    }

private:
    Laid layOut(const Paragraph& p) {
        Laid laid;
        laid.indent = p.indentMm * m_dpmm;
        // Given the device, the layout measures in its dots, so line breaks match what is painted.
        laid.layout = std::make_unique<QTextLayout>(layoutText(p.text), fontFor(p.style), &m_device);
        QTextOption option;
        // Breaks inside a word when it alone is wider than the line, so long text doesn't run off
        // the page.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laid.layout->setTextOption(option);
        laid.layout->beginLayout();
        double y = 0;
        for (QTextLine line = laid.layout->createLine(); line.isValid();
             line = laid.layout->createLine()) {
            // At least one dot, so an indent wider than the page can't give a zero or negative
            // width.
            line.setLineWidth(std::max(1.0, m_width - laid.indent));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        laid.layout->endLayout();
        if (p.style == Style::Title || p.style == Style::Heading) y += 1.5 * m_dpmm;
        laid.height = y;
        return laid;
    }

    void paintFooter() {
        m_painter.setFont(m_footerFont);
        const QString text = m_footer + QStringLiteral("  -  page ") + QString::number(m_page);
        m_painter.drawText(QRectF(0, m_bottom, m_width, m_device.height() - m_bottom),
                           Qt::AlignLeft | Qt::AlignBottom, text);
    }

    void newPage() {
        // The footer goes before the page change and the count, so it carries the number of the
        // page being left.
        paintFooter();
        m_device.newPage();
        ++m_page;
        m_y = 0;
    }

    QPagedPaintDevice& m_device;
    QPainter m_painter;
    QFont m_footerFont;
    QString m_footer;
    double m_dpmm = 1, m_width = 0, m_bottom = 0, m_y = 0;
    int m_page = 1;
};

// The device's top left in sheet millimetres: labels are placed on the
// sheet itself, whatever margins the device keeps.
QPointF paintOrigin(const QPagedPaintDevice& device) {
    // With margins of 5 mm this gives (5, 5): the device's zero point lies that far into the
    // sheet.
    const QPageLayout layout = device.pageLayout();
    const QRectF full = layout.fullRect(QPageLayout::Millimeter);
    const QRectF paint = layout.paintRect(QPageLayout::Millimeter);
    return paint.topLeft() - full.topLeft();
}

}  // namespace

bool paintFlow(QPagedPaintDevice& device, const std::string& footer, const Entries& entries,
               std::size_t total, const Progress& progress) {
    Flow flow(device, footer);
    Entry entry;
    for (std::size_t done = 0; entries(entry);) {
        flow.add(entry);
        // Back to defaults, so a callback that merely appends paragraphs doesn't repeat the last
        // entry or inherit its spacing.
        entry = Entry{};
        ++done;
        if (progress && done % kProgressEvery == 0 && !progress(done, total)) return false;
    }
    return true;
}

const LabelSheet& labelSheetFor(const QPagedPaintDevice& device) {
    switch (device.pageLayout().pageSize().id()) {
        case QPageSize::Letter:
        case QPageSize::Legal:
        case QPageSize::Tabloid:
        case QPageSize::Ledger:
        case QPageSize::Executive:
            return kLetterLabels;
        default:
            return kA4Labels;
    }
}

bool paintLabels(QPagedPaintDevice& device, const LabelSheet& sheet, const Labels& labels,
                 std::size_t total, const Progress& progress) {
    // Asks for no margins; a printer may keep some, so paintOrigin then reads what the device
    // really has.
    device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    QPainter painter(&device);
    const double dpmm = device.logicalDpiX() / 25.4;
    const QPointF origin = paintOrigin(device);
    constexpr double kPadding = 4;  // mm inside each label, clear of its die cut
    const int perSheet = sheet.columns * sheet.rows;
    std::vector<std::string> lines;
    for (std::size_t done = 0; labels(lines); lines.clear()) {
        const int at = static_cast<int>(done % static_cast<std::size_t>(perSheet));
        // A sheet is started only when a label is waiting for it, so a full last sheet isn't
        // followed by a blank one.
        if (done > 0 && at == 0) device.newPage();
        // The 26th label on A4 has done = 25 and at = 25 % 24 = 1: column 1, row 0, so x is 0 + 70
        // + 4 = 74 mm and y is 0.5 + 0 + 4 = 4.5 mm.
        const double x = sheet.left + (at % sheet.columns) * sheet.columnPitch + kPadding;
        const double y = sheet.top + (at / sheet.columns) * sheet.rowPitch + kPadding;
        const QRectF box((x - origin.x()) * dpmm, (y - origin.y()) * dpmm,
                         (sheet.labelWidth - 2 * kPadding) * dpmm,
                         (sheet.labelHeight - 2 * kPadding) * dpmm);
        QFont font("Arial");
        double points = 10;
        // Tries 10, 9.5 and so on to 7.5 points and stops at the first size whose lines fit the
        // height. If none does, 7 is used untested and the drawing loop drops what is left over.
        for (; points > 7; points -= 0.5) {
            font.setPointSizeF(points);
            if (QFontMetricsF(font, &device).lineSpacing() * static_cast<double>(lines.size()) <=
                box.height())
                break;
        }
        // Needed when the loop runs out: the font is then still at 7.5 while `points` is 7.
        font.setPointSizeF(points);
        painter.setFont(font);
        const QFontMetricsF metrics(font, &device);
        double lineY = box.top();
        for (const std::string& line : lines) {
            // Half a dot of tolerance keeps rounding from dropping a last line that just fits.
            if (lineY + metrics.height() > box.bottom() + 0.5) break;
            const QString shown = metrics.elidedText(QString::fromStdString(line), Qt::ElideRight,
                                                     box.width());
            // drawText takes the baseline, so the ascent is added to the line's top.
            painter.drawText(QPointF(box.left(), lineY + metrics.ascent()), shown);
            lineY += metrics.lineSpacing();
        }
        ++done;
        if (progress && done % kProgressEvery == 0 && !progress(done, total)) return false;
    }
    return true;
}

}  // namespace paper
