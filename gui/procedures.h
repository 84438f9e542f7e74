#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

// Procedures by name (matched without regard to case). Controls run them by the name in
// ControlDef::action; an unregistered name leaves the control doing nothing.
void registerProcedure(std::string name, std::function<void()> fn);
// Runs the procedure inside a ProcedureScope of its name; any exception ends in reportError().
void runProcedure(std::string_view name);

// One entry of the calling chain printed by the error report as "Called from NAME(LINE)".
// runProcedure() already opens one for the procedure it runs; a procedure that calls another
// directly opens one at the top of the callee. A scope named like the innermost entry that has
// no line yet only adds its line, so a procedure may open its own scope when run by name too.
class ProcedureScope {
public:
    explicit ProcedureScope(const char* name,
                            std::source_location where = std::source_location::current());
    ~ProcedureScope();
    ProcedureScope(const ProcedureScope&) = delete;
    ProcedureScope& operator=(const ProcedureScope&) = delete;

private:
    bool m_pushed;
    int m_uncaught;
};

// The "Called from ..." lines, innermost first: the chain an exception unwound through when one
// is on its way to the error report, otherwise the scopes open now.
std::vector<std::string> callingLines();

}  // namespace gui
