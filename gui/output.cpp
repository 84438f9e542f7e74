/*
 * Puts up the modal windows for printing, choosing a file and looking over rows before a decision.
 * Each function first tries its sink and, when one is set, returns that answer without building a
 * window. Otherwise the dialog is placed over the active window and the call blocks until it
 * closes. The preview's PDF button goes through chooseFile(), so a file sink answers there too.
 */
#include "gui/output.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace gui {

namespace {

// An empty function means that the real window is shown; setting an empty sink therefore brings
// the window back. The same holds for the other two sinks.
std::function<void(const std::string&, const PaintPages&)>& previewSink() {
    static std::function<void(const std::string&, const PaintPages&)> sink;
    return sink;
}

std::function<std::optional<std::string>(bool, const std::string&)>& fileSink() {
    static std::function<std::optional<std::string>(bool, const std::string&)> sink;
    return sink;
}

std::function<int(const std::string&, const std::vector<std::string>&)>& rowsSink() {
    static std::function<int(const std::string&, const std::vector<std::string>&)> sink;
    return sink;
}

QString qs(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

void setPreviewSink(std::function<void(const std::string&, const PaintPages&)> sink) {
    previewSink() = std::move(sink);
}
void setFileSink(std::function<std::optional<std::string>(bool, const std::string&)> sink) {
    fileSink() = std::move(sink);
}
void setRowsSink(std::function<int(const std::string&, const std::vector<std::string>&)> sink) {
    rowsSink() = std::move(sink);
}

void printPreview(const std::string& title, const PaintPages& paint, const SavePdf& savePdf) {
    if (previewSink()) return previewSink()(title, paint);
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(qs(title));
    QPrintPreviewDialog dialog(&printer, QApplication::activeWindow());
    dialog.setWindowTitle(qs(title));
    // Qt emits this whenever it needs the pages, for instance after a change of paper, so `paint`
    // must be able to run repeatedly. Its result is not used here. Capturing by reference works
    // because exec() returns before the arguments go away.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&paint](QPrinter* device) { paint(*device); });
    // The preview's own Print goes to a printer; a PDF wants none.
    if (QToolBar* bar = dialog.findChild<QToolBar*>()) {
        // Qt offers no call for extending the preview's toolbar, so it is found among the child
        // widgets; without one the preview simply lacks this button.
        QAction* save = bar->addAction(QStringLiteral("Save as PDF..."));
        QObject::connect(save, &QAction::triggered, &dialog, [&] {
            std::string suggested = title + ".pdf";
            // A slash would be read as a folder separator: "May 3/4" is suggested as "May
            // 3-4.pdf".
            for (char& c : suggested) c = c == '/' ? '-' : c;
            const std::optional<std::string> path =
                chooseFile(true, "Save as PDF", suggested, "PDF files (*.pdf)");
            if (!path) return;
            // Read at the click, so the paper chosen in the preview counts. Any size other than
            // Letter gives false.
            const bool letter = printer.pageLayout().pageSize().id() == QPageSize::Letter;
            savePdf(*path, letter);
        });
    }
    dialog.exec();
}

std::optional<std::string> chooseFile(bool save, const std::string& caption,
                                      const std::string& suggested, const std::string& filter) {
    // The sink sees neither the suggested name nor the filter. In the real windows, `suggested` is
    // used only for saving.
    if (fileSink()) return fileSink()(save, caption);
    QWidget* owner = QApplication::activeWindow();
    const QString path = save ? QFileDialog::getSaveFileName(owner, qs(caption), qs(suggested), qs(filter))
                              : QFileDialog::getOpenFileName(owner, qs(caption), QString(), qs(filter));
    // Qt reports a cancelled window as an empty path.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

int showRows(const std::string& title, const std::string& message,
             const std::vector<std::string>& header,
             const std::vector<std::vector<std::string>>& rows,
             const std::vector<std::string>& buttons) {
    if (rowsSink()) return rowsSink()(message, buttons);
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(qs(title));
    dialog.resize(820, 420);
    auto* layout = new QVBoxLayout(&dialog);
    // Each semicolon in the message starts a new line: "2 new;1 changed" takes two lines. Plain
    // text format keeps markup characters in the message visible as typed.
    auto* text = new QLabel(qs(message).replace(QLatin1Char(';'), QLatin1Char('\n')));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text);
    // The widest of header and rows decides, so no cell is cut off: a header of 2 with a row of 3
    // gives 3 columns. Shorter rows leave their last cells blank.
    std::size_t columns = header.size();
    for (const auto& row : rows) columns = std::max(columns, row.size());
    auto* table = new QTableWidget(static_cast<int>(rows.size()), static_cast<int>(columns));
    QStringList labels;
    for (const std::string& h : header) labels << qs(h);
    table->setHorizontalHeaderLabels(labels);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            table->setItem(static_cast<int>(r), static_cast<int>(c),
                           new QTableWidgetItem(qs(rows[r][c])));
        }
    }
    layout->addWidget(table);
    auto* box = new QDialogButtonBox;
    // Stays -1 unless a button is clicked, which covers the close box and Escape.
    int chosen = -1;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // The action role closes nothing by itself, so the handler calls accept(). The index is
        // captured by value because `i` moves on with the loop, while `chosen` and `dialog`
        // outlive exec().
        QPushButton* button = box->addButton(qs(buttons[i]), QDialogButtonBox::ActionRole);
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, i] {
            chosen = static_cast<int>(i);
            dialog.accept();
        });
    }
    layout->addWidget(box);
    dialog.exec();
    return chosen;
}

}  // namespace gui
