#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QPagedPaintDevice;

// Printed pages: one painting routine for the print preview, the printer
// and a PDF file, over any paged device (QPrinter, QPdfWriter). Text comes
// as UTF-8; nothing here knows tables.
namespace paper {

enum class Style { Title, Heading, Strong, Body, Small };

struct Paragraph {
    Style style = Style::Body;
    std::string text;  // line breaks (LF, CR, CR LF) kept as such
    double indentMm = 0;
};

// Paragraphs that stay on one page together when they fit on one.
struct Entry {
    std::vector<Paragraph> paragraphs;
    double spaceAfterMm = 3;
};

// Hands out the next entry; false when there is none.
using Entries = std::function<bool(Entry&)>;
// Called now and then with entries done of `total`; false stops the painting.
using Progress = std::function<bool(std::size_t done, std::size_t total)>;

// Lays the entries out top to bottom over as many pages as they need, with
// margins of 15 mm and a footer of `footer` and the page number. Returns
// false when `progress` stopped it (the pages painted so far stay painted).
bool paintFlow(QPagedPaintDevice& device, const std::string& footer, const Entries& entries,
               std::size_t total = 0, const Progress& progress = {});

// A sheet of address labels, all sizes in millimetres from the sheet's top left.
struct LabelSheet {
    const char* name;
    double labelWidth, labelHeight;
    int columns, rows;
    double left, top;                  // the first label's corner
    double columnPitch, rowPitch;      // from one label's corner to the next one's
};
// A4, 3 x 8 labels of 70 x 37 mm edge to edge (as Avery 3474 and its like).
extern const LabelSheet kA4Labels;
// US Letter, 3 x 10 labels of 2.625 x 1 inch (as Avery 5160 and its like).
extern const LabelSheet kLetterLabels;
// The sheet for the device's paper: Letter (and other US sizes) or A4 otherwise.
const LabelSheet& labelSheetFor(const QPagedPaintDevice& device);

// One label per entry of lines, filled row by row, a new sheet when one is
// full; a line too long for its label is cut short with an ellipsis, and the
// text gets smaller (down to 7 points) before lines are left out.
using Labels = std::function<bool(std::vector<std::string>&)>;
bool paintLabels(QPagedPaintDevice& device, const LabelSheet& sheet, const Labels& labels,
                 std::size_t total = 0, const Progress& progress = {});

}  // namespace paper
