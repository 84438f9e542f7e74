#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPagedPaintDevice;

// What the program hands out of its tables: printed pages, files chosen by
// the user, and a look at a file before it is read in.
namespace gui {

// Paints the pages on a device (a printer, the preview, a PDF); false when
// the painting was stopped.
using PaintPages = std::function<bool(QPagedPaintDevice&)>;
// Writes the pages as a PDF file at `path` on Letter or A4 paper.
using SavePdf = std::function<void(const std::string& path, bool letter)>;

// The print preview, `paint` painting the pages on the printer's paper, with
// its Print button and a "Save as PDF..." one that asks for a file and hands
// it to `savePdf`; no printer is needed for the second. Returns when closed.
void printPreview(const std::string& title, const PaintPages& paint, const SavePdf& savePdf);
// Tests: receive the title and the painting instead of the window.
void setPreviewSink(std::function<void(const std::string&, const PaintPages&)> sink);

// A file chosen in the desktop's file window: to write (`save`; a file
// there is replaced after the window asked) or to read. `filter` as Qt's
// ("vCard files (*.vcf)"). nullopt when the user cancelled.
std::optional<std::string> chooseFile(bool save, const std::string& caption,
                                      const std::string& suggested, const std::string& filter);
// Tests: answer instead of the window (nullopt: cancelled).
void setFileSink(std::function<std::optional<std::string>(bool save, const std::string& caption)> sink);

// A window showing `message` over a table of `rows` under `header`, with
// one button per caption; the index of the one clicked, -1 for the close box.
int showRows(const std::string& title, const std::string& message,
             const std::vector<std::string>& header,
             const std::vector<std::vector<std::string>>& rows,
             const std::vector<std::string>& buttons);
// Tests: answer instead of the window.
void setRowsSink(std::function<int(const std::string& message, const std::vector<std::string>& buttons)> sink);

}  // namespace gui
