#include "gui/controls.h"

#include <cmath>
#include <optional>

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QTextCursor>

namespace gui {

QFont controlFont(int points, bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(static_cast<int>(std::lround(points * 96.0 / 72.0)));
    font.setBold(bold);
    return font;
}

std::string dropTrailingBlanks(std::string text) {
    const auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

QString pictureFile(const std::string& name) {
    const QString file = QString::fromStdString(name);
    if (file.isEmpty() || QFileInfo::exists(file)) return file;
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/orrindel/") + file;
    return QFileInfo::exists(installed) ? installed : file;
}

QIcon standardWindowIcon() {
    QIcon themed = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (!themed.isNull()) return themed;
    // A blank window with a title bar, as desktops draw a program that brings no icon.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(Qt::white);
    painter.drawRect(2, 4, 27, 23);
    painter.fillRect(3, 5, 26, 5, QColor(40, 90, 170));
    painter.end();
    return QIcon(pixmap);
}

TextBox::TextBox(QWidget* parent) : QLineEdit(parent) { setMaxLength(kTextBoxMaxLength); }

void TextBox::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
        event->accept();
        onEnter();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

std::string TextBox::value() const { return text().toStdString(); }

void TextBox::setValue(const std::string& text) {
    setText(QString::fromStdString(dropTrailingBlanks(text)));
}

DatePicker::DatePicker(QWidget* parent) : QDateEdit(QDate::currentDate(), parent) {
    setCalendarPopup(true);
    setDisplayFormat(shortDateFormat());
}

QString DatePicker::shortDateFormat() {
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy"))) {
        format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    }
    if (!format.contains(QStringLiteral("yyyy"))) format = QStringLiteral("yyyy-MM-dd");
    return format;
}

void DatePicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (onEnter) onEnter();
        return;
    }
    const QString text = event->text();
    const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                       !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    const bool separator = typed && !text.at(0).isLetterOrNumber();
    // A part typed in full ("28") moves on to the next part by itself; the separator the
    // user types after it must not move once more, or "28 Feb 2024" would put "Feb" nowhere
    // and "2024" where the month goes.
    if (separator && m_movedOnByItself) {
        m_movedOnByItself = false;
        event->accept();
        return;
    }
    const int section = currentSectionIndex();
    QDateEdit::keyPressEvent(event);
    m_movedOnByItself = typed && !separator && currentSectionIndex() != section;
}

void DatePicker::focusInEvent(QFocusEvent* event) {
    m_movedOnByItself = false;
    QDateEdit::focusInEvent(event);
    // The editor selects a part only the first time its window gets the keyboard; when the
    // window is activated again (a window manager may do that twice while it maps a new
    // window) the selection can be gone, and the digits of a typed day are then put in
    // front of the shown day and refused. The part the cursor is in is selected again.
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason &&
        !lineEdit()->hasSelectedText()) {
        setSelectedSection(currentSection());
    }
}

void DatePicker::mousePressEvent(QMouseEvent* event) {
    m_movedOnByItself = false;
    QDateEdit::mousePressEvent(event);
}

namespace {

// Tab or Shift+Tab as the window's focus chain takes them; with Ctrl or Alt they are
// someone else's shortcut.
std::optional<bool> tabDirection(const QKeyEvent* key) {
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return std::nullopt;
    if (key->key() == Qt::Key_Backtab) return false;
    if (key->key() == Qt::Key_Tab) return !(key->modifiers() & Qt::ShiftModifier);
    return std::nullopt;
}

}  // namespace

bool DatePicker::event(QEvent* event) {
    // The date editor would walk Tab through day, month and year; here Tab leaves at once,
    // as it does every other control. QWidget's own step moves the window's focus chain.
    if (event->type() == QEvent::KeyPress) {
        if (const auto next = tabDirection(static_cast<QKeyEvent*>(event))) {
            event->accept();
            QWidget::focusNextPrevChild(*next);
            return true;
        }
    }
    return QDateEdit::event(event);
}

bool DatePicker::focusNextPrevChild(bool next) {
    // Only the editor's own keys arrive here (a blank or another separator, Ctrl+Left,
    // Ctrl+Right): they step between the parts of the date and never out of the picker,
    // or the rest of a typed date would land in the next control.
    const int section = currentSectionIndex() + (next ? 1 : -1);
    if (section < 0 || section >= sectionCount()) return true;
    return QDateEdit::focusNextPrevChild(next);
}

RichEdit::RichEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Both bars always, as the layouts draw the box: the user sees at once that a long
    // note scrolls rather than wraps.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTabChangesFocus(true);
}

std::string RichEdit::value() const {
    QString text = toPlainText();
    text.replace(QChar('\n'), QChar('\r'));
    return text.toStdString();
}

void RichEdit::setValue(const std::string& text) {
    // Stored notes use CR LF or a lone CR between lines; both show as one line break.
    QString shown = QString::fromStdString(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QChar('\r'), QChar('\n'));
    setPlainText(shown);
}

int RichEdit::room() const {
    const int selected = textCursor().selectedText().size();
    return kRichEditMaxLength - (toPlainText().size() - selected);
}

void RichEdit::keyPressEvent(QKeyEvent* event) {
    const bool inserts = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                         (!event->text().isEmpty() && event->text().at(0).isPrint());
    if (inserts && !(event->modifiers() & Qt::ControlModifier) &&
        room() < std::max<qsizetype>(1, event->text().size())) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void RichEdit::insertFromMimeData(const QMimeData* source) {
    if (!source->hasText()) return;
    const int free = room();
    if (free <= 0) return;
    textCursor().insertText(source->text().left(free));
}

PushButton::PushButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QPushButton::clicked, this, [this] {
        setFocus(Qt::OtherFocusReason);
        if (onClick) onClick();
    });
}

void PushButton::keyPressEvent(QKeyEvent* event) {
    // Enter on a focused button clicks it, as in the native windows the layouts come from.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        event->accept();
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

Picture::Picture(const std::string& file, QWidget* parent) : QWidget(parent) {
    if (!file.empty()) m_image.load(pictureFile(file));
    setFocusPolicy(Qt::NoFocus);
}

QRect Picture::fitRect(QSize image, QSize box) {
    if (image.isEmpty() || box.isEmpty()) return {};
    const QSize scaled = image.scaled(box, Qt::KeepAspectRatio);
    return {(box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
            scaled.width(), scaled.height()};
}

QRect Picture::imageRect() const { return fitRect(m_image.size(), size()); }

void Picture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Button));
    const QRect target = imageRect();
    if (target.isEmpty()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, m_image.scaled(target.size(), Qt::IgnoreAspectRatio,
                                             Qt::SmoothTransformation));
}

}  // namespace gui
