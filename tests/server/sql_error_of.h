#pragma once

#include <gtest/gtest.h>
#include <optional>
#include <utility>

#include "server/sql_error.h"

namespace servertest {

// The SqlError `action` raises; a test failure (and nullopt) when it raises none.
template <typename F>
std::optional<server::SqlError> sqlErrorOf(F&& action) {
    try {
        std::forward<F>(action)();
    } catch (const server::SqlError& error) {
        return error;
    }
    ADD_FAILURE() << "no SqlError";
    return std::nullopt;
}

}  // namespace servertest
