#pragma once

#include <string>
#include <string_view>

#include "system/replacement.h"

namespace exchange {

// A file an export writes: made beside its target under a name of its own,
// then given the target's name in one rename once it is whole and on the
// disk. A link under the target's name is replaced, never written through;
// an export cut short (a failure, a cancel) leaves the target as it was and
// nothing beside it. Failures are ToolError naming the file and the cause.
class OutFile {
public:
    // A target ending in .dbf, .dbt or .ntx is refused: an export never
    // takes the place of a table or an index.
    explicit OutFile(const std::string& target);
    void write(std::string_view bytes);
    // Forces the file to the disk and gives it the target's name.
    void commit();

    // Whether `target` names a table's or an index's file.
    static bool isTableFile(const std::string& target);

private:
    void fail(int error, const char* what) const;

    std::string m_target;
    sys::Replacement m_file;
};

}  // namespace exchange
