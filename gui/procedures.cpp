#include "gui/procedures.h"

#include <exception>
#include <map>

#include "gui/detail.h"
#include "gui/error_report.h"
#include "gui/names.h"

namespace gui {
namespace {

struct Frame {
    std::string name;
    unsigned line;
};

std::map<std::string, std::function<void()>>& procedures() {
    static std::map<std::string, std::function<void()>> table;
    return table;
}

// The scopes open now, outermost first.
std::vector<Frame>& frames() {
    static std::vector<Frame> stack;
    return stack;
}

// The chain captured by the innermost scope an exception unwound through; the catch site
// reads it after every scope has gone.
std::vector<Frame>& unwoundChain() {
    static std::vector<Frame> chain;
    return chain;
}

std::string lineFor(const Frame& frame) {
    std::string text = "Called from " + frame.name;
    if (frame.line != 0) text += "(" + std::to_string(frame.line) + ")";
    return text;
}

}  // namespace

void registerProcedure(std::string name, std::function<void()> fn) {
    if (fn) {
        procedures()[nameKey(name)] = std::move(fn);
    } else {
        procedures().erase(nameKey(name));
    }
}

void runProcedure(std::string_view name) {
    auto it = procedures().find(nameKey(name));
    if (it == procedures().end()) return;
    // A copy: the procedure may re-register itself or reset the table while it runs.
    std::function<void()> fn = it->second;
    const std::string scopeName(name);
    runGuarded(scopeName, [&] {
        ProcedureScope scope(scopeName.c_str(), std::source_location{});
        fn();
    });
}

ProcedureScope::ProcedureScope(const char* name, std::source_location where)
    : m_pushed(true), m_uncaught(std::uncaught_exceptions()) {
    auto& stack = frames();
    // A chain left by an exception that something caught belongs to no later error.
    if (m_uncaught == 0) unwoundChain().clear();
    const std::string key(name);
    if (!stack.empty() && stack.back().line == 0 && nameKey(stack.back().name) == nameKey(key)) {
        stack.back().line = where.line();
        m_pushed = false;
        return;
    }
    stack.push_back({key, where.line()});
}

ProcedureScope::~ProcedureScope() {
    auto& stack = frames();
    if (std::uncaught_exceptions() > m_uncaught && unwoundChain().empty()) {
        unwoundChain().assign(stack.rbegin(), stack.rend());
    }
    if (m_pushed && !stack.empty()) stack.pop_back();
}

std::vector<std::string> callingLines() {
    std::vector<std::string> lines;
    if (!unwoundChain().empty()) {
        for (const Frame& frame : unwoundChain()) lines.push_back(lineFor(frame));
        return lines;
    }
    const auto& stack = frames();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) lines.push_back(lineFor(*it));
    return lines;
}

namespace detail {
void resetProcedures() {
    procedures().clear();
    frames().clear();
    unwoundChain().clear();
}
}  // namespace detail

}  // namespace gui
