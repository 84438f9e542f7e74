#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "gui/gui.h"
#include "tests/fixtures/temp_dir.h"

namespace guitest {

// Every window test starts with no forms, records alerts, stop boxes, exits and the closing of
// tables instead of showing or doing them, and works in a private folder (the error log goes
// to the working directory).
class GuiTest : public testing::Test {
protected:
    void SetUp() override {
        gui::resetForTests();
        m_oldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir.path());
        installRecorders();
    }

    void TearDown() override {
        gui::resetForTests();
        std::filesystem::current_path(m_oldDir);
    }

    void installRecorders() {
        gui::setAlertSink([this](const std::string& text) { alerts.push_back(text); });
        gui::setStopBoxSink([this](const std::string& title, const std::string& text) {
            stopBoxes.push_back({title, text});
        });
        gui::setExitHandler([this](int code) { exits.push_back(code); });
        gui::setCloseAllTables([this] { ++tablesClosed; });
    }

    // Destroys windows released with deleteLater().
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    struct StopBox {
        std::string title, text;
    };
    std::vector<std::string> alerts;
    std::vector<StopBox> stopBoxes;
    std::vector<int> exits;
    int tablesClosed = 0;
    fixtures::TempDir m_dir;

private:
    std::filesystem::path m_oldDir;
};

inline gui::FormDef simpleForm(const std::string& name, bool main = false) {
    gui::FormDef def{};
    def.name = name;
    def.title = name;
    def.col = 10;
    def.row = 10;
    def.width = 400;
    def.height = 300;
    def.main = main;
    return def;
}

inline gui::ControlDef simpleControl(const std::string& name, gui::ControlKind kind, int row = 10,
                                     int col = 10) {
    gui::ControlDef def{};
    def.name = name;
    def.kind = kind;
    def.row = row;
    def.col = col;
    def.width = 100;
    def.height = 24;
    return def;
}

}  // namespace guitest
