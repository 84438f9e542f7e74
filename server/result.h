#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "table/value.h"

struct pg_result;

namespace server {

// The rows a statement gave, owned (freed when the Result goes). Values come
// as the server's text; the getters read the few types the tables use.
// Rows and columns count from 0.
class Result {
public:
    Result() = default;
    // Takes ownership of `result`, which holds no error (Connection checks).
    explicit Result(pg_result* result) : m_result(result) {}
    ~Result();
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    int rows() const;
    int columns() const;
    // The rows an INSERT, UPDATE or DELETE touched; 0 for other statements.
    int64_t affected() const;
    // The server's status line for the statement ("COMMIT", "INSERT 0 1").
    std::string_view commandStatus() const;

    bool isNull(int row, int column) const;
    // The value as text; empty for NULL. Valid while this Result lives.
    std::string_view text(int row, int column) const;
    // A bigint or integer column; NULL or anything but a number:
    // TableError(Corrupt) naming the column.
    int64_t integer(int row, int column) const;
    // A date column (the connection keeps DateStyle ISO); NULL is the empty
    // date. Text that is no date of years 1..9999: TableError(Corrupt).
    table::Date date(int row, int column) const;
    // A boolean column ("t" or "f"); NULL is false.
    bool boolean(int row, int column) const;

private:
    void requireCell(int row, int column) const;

    pg_result* m_result = nullptr;
};

}  // namespace server
