// One field of a record buffer read as a value and stored from one: the
// conversions of FORMATS.md 1.3 and 1.7, and memo text through the memo file.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "table/code_page.h"
#include "table/dbf.h"
#include "table/dbf_format.h"
#include "table/dbf_impl.h"
#include "table/dbt.h"
#include "table/table_error.h"
#include "table/table_file.h"
#include "table/text.h"

namespace table {

namespace f = format;

namespace {

std::string fieldError(const Field& field, const std::string& what) {
    return what + " in field " + field.name;
}

}  // namespace

// Gives a typed value chosen by the field's declared type. `index` is bounds-checked by at(). A
// date or number that cannot be parsed is refused as corrupt, while blank numbers and unknown
// logicals fall back to 0.0 and false.
Value Dbf::fieldValue(std::string_view record, std::size_t index) const {
    const Impl& d = *m_impl;
    const Field& field = d.fields.at(index);
    std::string_view bytes = record.substr(field.offset, field.width);
    switch (field.type) {
        case FieldType::Character:
            return d.codePage->decodeField(bytes);
        case FieldType::Memo:
            return fieldText(record, index);
        case FieldType::Date: {
            auto date = Date::fromDbf(bytes);
            if (!date) {
                throwCorrupt(d.file.path(),
                             fieldError(field, "impossible date \"" + std::string(bytes) + "\""));
            }
            return *date;
        }
        case FieldType::Logical: {
            // A blank, "?" or other byte reads as false, so a caller cannot tell an unset logical
            // from a stored "F".
            char c = bytes.empty() ? ' ' : bytes[0];
            return c == 'T' || c == 't' || c == 'Y' || c == 'y';
        }
        case FieldType::Numeric: {
            std::string trimmed(bytes);
            // In an all-blank field the search gives npos, and erase(0, npos) empties the string,
            // which the test for blanks below relies on.
            trimmed.erase(0, trimmed.find_first_not_of(' '));
            trimmed = text::rtrim(trimmed);
            // Blanks and a field filled with asterisks, the usual mark of a number too wide for
            // its column, both read as zero instead of failing.
            if (trimmed.empty() || trimmed.find_first_not_of('*') == std::string::npos) return 0.0;
            bool ok = true;
            // A minus counts only as the first character. A plus sign, an inner space or a second
            // dot fails the scan.
            std::size_t i = trimmed[0] == '-' ? 1 : 0;
            bool digits = false, dot = false;
            for (; i < trimmed.size(); ++i) {
                char c = trimmed[i];
                if (c >= '0' && c <= '9') digits = true;
                else if (c == '.' && !dot) dot = true;
                else ok = false;
            }
            // The digit test refuses "-" and ".", which pass the character scan; "5." and ".5" are
            // accepted.
            if (!ok || !digits) {
                throwCorrupt(d.file.path(),
                             fieldError(field, "bad number \"" + trimmed + "\""));
            }
            // The scan has already turned away exponents, hexadecimal and "inf", all of which
            // strtod would accept.
            return std::strtod(trimmed.c_str(), nullptr);
        }
    }
    // Each case above returns or throws, so only a type value without a case gets here.
    return std::string();
}

// The field holds a block number as decimal text: "        12" leads to block 12 of the memo file.
// Blank, zero and negative numbers mean no memo and give an empty string; other text is corrupt.
// The bytes come back undecoded, as fieldText and encodeText need them.
std::string Dbf::Impl::storedMemo(std::string_view record, const Field& field) const {
    std::string_view bytes = record.substr(field.offset, field.width);
    std::size_t first = bytes.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string();
    std::string number(bytes.substr(first));
    number = text::rtrim(number);
    // Some writers store "no memo" as a number <= 0 ("-1", "0").
    if (number.size() > 1 && number[0] == '-' &&
        number.find_first_not_of("0123456789", 1) == std::string::npos) {
        return std::string();
    }
    // Ten digits at most keeps stoull from overflowing. A lone "-" also ends here, since the test
    // for negative numbers wants a digit after the sign.
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 10) {
        throwCorrupt(file.path(),
                     fieldError(field, "bad memo block \"" + number + "\""));
    }
    unsigned long long block = std::stoull(number);
    if (block == 0) return std::string();
    // Ten digits can still exceed 32 bits, as 9999999999 does, and the cast below would silently
    // cut that to another block. A nonzero pointer in a table with no memo file open is corrupt
    // too.
    if (block > UINT32_MAX || !dbt) {
        throwCorrupt(file.path(),
                     fieldError(field, "bad memo block \"" + number + "\""));
    }
    return dbt->read(static_cast<uint32_t>(block));
}

std::string Dbf::fieldText(std::string_view record, std::size_t index) const {
    const Impl& d = *m_impl;
    const Field& field = d.fields.at(index);
    if (field.type == FieldType::Character) {
        return d.codePage->decodeField(record.substr(field.offset, field.width));
    }
    if (field.type != FieldType::Memo) {
        throw TableError(f::kSubsystem, ErrorCode::DataType, "Data type error", field.name);
    }
    return d.codePage->decodeText(d.storedMemo(record, field));
}

// Writes nothing: the outcome holds both the encoded bytes and any character that did not fit, so
// unfitCharacter can ask and encodeOrRefuse can throw from the same result.
CodePage::Encoded Dbf::Impl::encodeText(std::string_view record, const Field& field,
                                        std::string_view text) const {
    if (field.type == FieldType::Character) {
        return codePage->encodeField(text, record.substr(field.offset, field.width), field.width);
    }
    // Only a UTF-8 table looks at the stored memo: it decides whether a memo
    // read as code page 1252 is written back the same way.
    bool nonAscii = false;
    // Pure ASCII text skips the read of the old memo.
    for (char c : text) nonAscii = nonAscii || static_cast<unsigned char>(c) >= 0x80;
    std::string stored;
    if (codePage->isUtf8() && nonAscii) {
        try {
            stored = storedMemo(record, field);
        } catch (const TableError&) {
            // A damaged pointer is being written over: nothing to keep the form of.
        }
    }
    return codePage->encodeText(text, stored);
}

// A trial run of the encoding setFieldValue uses, so a caller can learn of a misfit without an
// exception. Empty means the text fits or the field is neither character nor memo.
std::string Dbf::unfitCharacter(std::string_view record, std::size_t index,
                                std::string_view text) const {
    const Impl& d = *m_impl;
    const Field& field = d.fields.at(index);
    if (field.type != FieldType::Character && field.type != FieldType::Memo) return {};
    return d.encodeText(record, field, text).unfit;
}

std::string Dbf::Impl::encodeOrRefuse(std::string_view record, const Field& field,
                                      std::string_view text) const {
    CodePage::Encoded encoded = encodeText(record, field, text);
    if (!encoded.unfit.empty()) {
        throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                         "Argument error (\"" + encoded.unfit + "\" cannot be stored in field " +
                             field.name + ": " + codePage->description() +
                             " has no such character)",
                         file.path());
    }
    // The move is spelled out because a member of a local is not moved implicitly on return.
    return std::move(encoded.bytes);
}

// Changes only the caller's record buffer, as the last step, so a refused value leaves the record
// as it was. Memo text is the exception to buffering: it goes to the memo file at once.
void Dbf::setFieldValue(std::string& record, std::size_t index, const Value& value) {
    Impl& d = *m_impl;
    const Field& field = d.fields.at(index);
    // Throws every time, which is why the cases may dereference their pointer right after the
    // check.
    auto typeError = [&]() {
        throw TableError(f::kSubsystem, ErrorCode::DataType, "Data type error", field.name);
    };
    std::string bytes;
    switch (field.type) {
        case FieldType::Character: {
            const auto* textValue = std::get_if<std::string>(&value);
            if (!textValue) typeError();
            bytes = d.encodeOrRefuse(record, field, *textValue);
            break;
        }
        case FieldType::Memo: {
            const auto* textValue = std::get_if<std::string>(&value);
            if (!textValue) typeError();
            // Blanks are what storedMemo reads as no memo, so clearing one takes no block and
            // works without a memo file.
            if (textValue->empty()) {
                bytes.assign(field.width, ' ');
            } else {
                if (!d.dbt) typeError();
                // Encoding comes first, so refused text adds nothing to the file. The new text
                // gets blocks of its own; the old memo stays intact for a record still pointing to
                // it.
                uint32_t block = d.dbt->append(d.encodeOrRefuse(record, field, *textValue));
                char text[16];
                std::snprintf(text, sizeof text, "%*u", static_cast<int>(field.width), block);
                bytes = text;
            }
            break;
        }
        case FieldType::Date: {
            const auto* date = std::get_if<Date>(&value);
            if (!date) typeError();
            // An empty date is let through as a legitimate value; only a nonempty impossible one
            // is refused.
            if (!date->isEmpty() && !date->isValid()) {
                throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                                 "Impossible date for field " + field.name, d.file.path());
            }
            bytes = date->toDbf();
            break;
        }
        case FieldType::Logical: {
            const auto* flag = std::get_if<bool>(&value);
            if (!flag) typeError();
            bytes = *flag ? "T" : "F";
            break;
        }
        case FieldType::Numeric: {
            const auto* number = std::get_if<double>(&value);
            if (!number) typeError();
            char text[64];
            int n = -1;
            // For infinity and NaN, n stays -1 and the size check below refuses them.
            if (std::isfinite(*number)) {
                double rounded = *number;
                // The width is only a minimum, so an oversized number comes out longer. With width
                // 5 and 2 decimals, 3.14159 becomes " 3.14", but 1234.5 becomes "1234.50", 7
                // characters, and is refused.
                n = std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(field.width),
                                  static_cast<int>(field.decimals), rounded);
                // "-0" and "-0.00" are zero.
                std::string check(text);
                // No nonzero digit means the value rounded to zero: -0.004 with 2 decimals prints
                // "-0.00". Printing 0.0 again drops the sign, which also lets it fit a width of 4.
                if (check.find_first_of("123456789") == std::string::npos) {
                    n = std::snprintf(text, sizeof text, "%*.*f", static_cast<int>(field.width),
                                      static_cast<int>(field.decimals), 0.0);
                }
            }
            // snprintf returns the full length even when the buffer cut the text, so huge numbers
            // are caught here as well.
            if (n < 0 || static_cast<std::size_t>(n) > field.width) {
                throw TableError(f::kSubsystem, ErrorCode::BadArgument,
                                 "Number does not fit field " + field.name, d.file.path());
            }
            bytes = text;
            break;
        }
    }
    // `bytes` has to be exactly the field's width; any other length would shift the fields behind
    // it and change the record's length.
    record.replace(field.offset, field.width, bytes);
}

}  // namespace table
