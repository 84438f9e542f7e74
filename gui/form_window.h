#pragma once

// Between the window layer's own sources: the Qt window behind each form of forms.h, and the
// forms defined now.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <QRect>
#include <QSize>
#include <QWidget>

#include "gui/form_def.h"

class QMenu;
class QMenuBar;

namespace gui {

struct Control {
    std::string name;
    ControlKind kind;
    QWidget* widget;
};

// A window of the program: a menu bar (when it has entries) over one client widget that holds
// the controls at their client coordinates. Its outer size, frame and menu bar included, is
// the defined width and height.
class FormWindow : public QWidget {
public:
    explicit FormWindow(const FormDef& def);
    ~FormWindow() override;

    const std::string& name() const { return m_name; }
    bool isMain() const { return m_main; }
    bool active = false;
    bool closing = false;
    std::function<void()> closingSteps;
    std::function<bool()> mayClose;
    // Whether the user may close the window now (setCloseQuestion()).
    bool userMayClose();

    const Control* control(std::string_view name) const;
    // In definition order, which is the tab order.
    const std::vector<Control>& controls() const { return m_order; }
    // The menu bar entry of that name (matched without its "&"), added (with the bar) when the
    // window has none yet.
    QMenu* menu(std::string_view entry);

    // Centred on the screen by the outer size: left = (screen width - width) / 2, integer
    // division truncating toward zero, as C++ does; a window larger than the screen gets
    // negative coordinates and stays its size.
    void centre();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitIntoFrame();
    static QRect labelGeometry(const ControlDef& def, const QWidget* widget);
    void addControl(const ControlDef& def);
    void makeMenuBar();
    void nameForAssistiveTechnology(const ControlLabel& label);

    std::string m_name;
    bool m_main;
    QSize m_outer;
    bool m_centred = false;
    bool m_fitted = false;
    bool m_asking = false;
    QWidget* m_client = nullptr;
    QMenuBar* m_menuBar = nullptr;
    std::map<std::string, QMenu*> m_menus;
    std::map<std::string, Control> m_controls;
    std::vector<Control> m_order;
};

struct Registry {
    std::map<std::string, FormWindow*> forms;
    FormWindow* main = nullptr;
    // Open windows by when they last had the keyboard, the latest last.
    std::vector<FormWindow*> activation;
};

Registry& registry();

// The defined form of that name (any case), nullptr when there is none.
FormWindow* findForm(std::string_view form);

// Closes a window once: a secondary one is hidden, forgotten by name and deleted later, the
// keyboard goes back to the window that had it before, then its closing steps run (an error in
// them goes to the error report). The main window ends the program instead: every window goes,
// no closing step runs.
void releaseWindow(FormWindow* window);

}  // namespace gui
