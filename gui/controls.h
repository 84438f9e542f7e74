#pragma once

#include <functional>
#include <string>

#include <QDateEdit>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include "gui/form_def.h"

// The control kinds as Qt widgets. Each one carries only what its events need; the form
// (form_window.cpp) creates them; forms.cpp finds them by name and reads or writes their values.
namespace gui {

inline constexpr int kTextBoxMaxLength = 255;
inline constexpr int kRichEditMaxLength = 64000;

// Arial in points at the 96 dots per inch the layouts were drawn for, whatever the screen says.
QFont controlFont(int points, bool bold);

// Text with its trailing blanks dropped.
std::string dropTrailingBlanks(std::string text);

// A picture file named by a window: in the working directory, or else among the pictures
// installed with the program (share/orrindel beside its bin folder). The name as given
// when neither holds it.
QString pictureFile(const std::string& name);

// The system's standard application icon, for windows that name none of their own: the
// icon theme's generic program icon, or else a plain window drawn here.
QIcon standardWindowIcon();

class TextBox : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent);
    std::string value() const;
    void setValue(const std::string& text);
    // Enter runs this when set; otherwise Enter does nothing.
    std::function<void()> onEnter;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Enter runs the picker's action; typing or choosing a date in the calendar runs nothing.
// Tab and Shift+Tab leave the picker in one step; everything typed stays inside it.
class DatePicker : public QDateEdit {
    Q_OBJECT
public:
    explicit DatePicker(QWidget* parent);
    // The locale's short date format, with a four-digit year.
    static QString shortDateFormat();
    std::function<void()> onEnter;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The last key typed filled its part and the editor moved on to the next one.
    bool m_movedOnByItself = false;
};

// Multi-line plain text. Its value has one carriage return per line break.
class RichEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit RichEdit(QWidget* parent);
    std::string value() const;
    void setValue(const std::string& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    int room() const;
};

// A click (mouse, Space or Enter) first takes the focus, then runs onClick.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    PushButton(const QString& caption, QWidget* parent);
    std::function<void()> onClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A picture scaled into the box keeping its aspect ratio, centred on button-face colour.
class Picture : public QWidget {
    Q_OBJECT
public:
    Picture(const std::string& file, QWidget* parent);
    bool hasImage() const { return !m_image.isNull(); }
    // Where the picture lands inside the control; empty without a picture.
    QRect imageRect() const;
    static QRect fitRect(QSize image, QSize box);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

}  // namespace gui
