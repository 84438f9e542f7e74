#pragma once

#include <cstddef>
#include <cstdint>

// Between fold.cpp and the table scripts/make_fold_table.py writes.
namespace table::text::detail {

struct FoldEntry {
    uint32_t codePoint;
    const char* folded;  // UTF-8; "" for a mark that folds away
};

// Ascending by code point.
extern const FoldEntry kFoldTable[];
extern const std::size_t kFoldTableSize;

}  // namespace table::text::detail
