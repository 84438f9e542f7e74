// Fuzz target: an index file, walked both ways, searched, checked, then
// updated by inserts and removes taken from the input, flushed and reopened.
// Any TableError is a fine answer to a damaged file; a crash, a hang, a read
// out of bounds, another exception or a broken promise is not. On an index
// that verify() passes, every answer must match a plain model of its entries.
//
// Input: tests/fuzz/fuzz_input.h; the first file is the index, the rest a
// list of updates, four bytes and a key each: operation, record number,
// key length, then that many key bytes.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table/ntx.h"
#include "table/table_error.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/fuzz/scratch.h"

namespace {

using fuzzinput::violated;
using Entry = std::pair<std::string, uint32_t>;
using Model = std::set<Entry>;  // ordered as the index orders: bytes unsigned, then record

struct Update {
    unsigned operation;
    uint32_t recno;
    std::string key;
};

std::vector<Update> updatesOf(std::string_view bytes) {
    std::vector<Update> updates;
    size_t at = 0;
    while (at + 3 <= bytes.size() && updates.size() < 64) {
        Update update;
        update.operation = static_cast<unsigned char>(bytes[at]) % 4;
        update.recno = 1u + static_cast<unsigned char>(bytes[at + 1]);
        const size_t length = static_cast<unsigned char>(bytes[at + 2]) % 48;
        at += 3;
        update.key = std::string(bytes.substr(at, length));
        at += length;
        updates.push_back(std::move(update));
    }
    return updates;
}

// Every entry, walking forward; the walk must end by itself.
std::vector<Entry> walk(table::Ntx& ntx, bool forward) {
    std::vector<Entry> out;
    for (bool ok = forward ? ntx.first() : ntx.last(); ok; ok = forward ? ntx.next() : ntx.prev()) {
        out.emplace_back(std::string(ntx.key()), ntx.recno());
    }
    return out;
}

// What a verified index must answer.
void expectModel(table::Ntx& ntx, const Model& model) {
    const std::vector<Entry> expected(model.begin(), model.end());
    if (walk(ntx, true) != expected) violated("forward walk differs from the model");
    std::vector<Entry> backward = walk(ntx, false);
    if (!std::equal(backward.rbegin(), backward.rend(), expected.begin(), expected.end())) {
        violated("backward walk differs from the model");
    }
    if (ntx.countEntries() != model.size()) violated("count differs from the model");
}

// The index checked against a table's key column, as the start and
// "orrindel-db check" check it, the column made from the entries found: for
// record r the key of the entry numbered r. That check reads a file far
// larger than its records need page by page, and verify() reads it whole;
// the two must agree. An index that verify() passes, whose entries number
// the records 1..n once each and whose header is as a build writes it,
// passes; any other fails.
void checkAgainstColumn(const table::Ntx& ntx, const Model& model, bool sound,
                        std::string_view file) {
    std::vector<const std::string*> byRecord(model.size() + 1, nullptr);
    bool numbered = true;
    for (const auto& [key, recno] : model) {
        if (recno == 0 || recno > model.size() || byRecord[recno] != nullptr) {
            numbered = false;
            break;
        }
        byRecord[recno] = &key;
    }
    std::vector<char> column;
    if (numbered) {
        for (std::size_t r = 1; r < byRecord.size(); ++r) {
            column.insert(column.end(), byRecord[r]->begin(), byRecord[r]->end());
        }
    } else {
        for (const auto& entry : model) {
            column.insert(column.end(), entry.first.begin(), entry.first.end());
        }
    }
    const auto u16At = [&](std::size_t at) {
        return static_cast<uint16_t>(static_cast<unsigned char>(file[at]) |
                                     static_cast<unsigned char>(file[at + 1]) << 8);
    };
    // Max items at 18, half at 20, decimals at 16, unique flag at 278.
    const bool asBuilt =
        file.size() > 278 && u16At(20) == u16At(18) / 2 && u16At(16) == 0 && file[278] == 0;
    bool passed = true;
    try {
        ntx.verifyAgainst(ntx.keyExpression(), ntx.keySize(), column);
    } catch (const table::TableError&) {
        passed = false;
    }
    if (passed && !(sound && numbered)) {
        violated("an index passed the check against a table it does not fit");
    }
    if (!passed && sound && numbered && asBuilt) {
        violated("a sound index failed the check against its table");
    }
}

std::string padded(const std::string& key, uint16_t keySize) {
    std::string k = key.substr(0, keySize);
    k.resize(keySize, ' ');
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzinput::Scratch scratch;
    const auto [index, rest] = fuzzinput::split(data, size);
    const std::string path = scratch.write("t.ntx", index);
    const std::vector<Update> updates = updatesOf(rest);

    std::unique_ptr<table::Ntx> ntx;
    try {
        ntx = table::Ntx::open(path);
    } catch (const table::TableError&) {
        return 0;
    }
    bool sound = true;
    try {
        ntx->verify();
    } catch (const table::TableError&) {
        sound = false;
    }
    Model model;
    try {
        for (const Entry& e : walk(*ntx, true)) model.insert(e);
        walk(*ntx, false);
        ntx->seek(updates.empty() ? std::string() : updates.front().key);
    } catch (const table::TableError&) {
        if (sound) violated("a verified index failed a walk");
    }
    if (sound) expectModel(*ntx, model);
    checkAgainstColumn(*ntx, model, sound, index);

    const uint16_t keySize = ntx->keySize();
    for (const Update& update : updates) {
        const std::string key = padded(update.key, keySize);
        try {
            switch (update.operation) {
                case 0:
                    ntx->insert(update.key, update.recno);
                    model.insert({key, update.recno});
                    if (sound && !ntx->seekExact(key, update.recno)) {
                        violated("inserted entry not found");
                    }
                    break;
                case 1:
                    if (ntx->remove(update.key, update.recno) != (model.erase({key, update.recno}) == 1) &&
                        sound) {
                        violated("remove disagrees with the model");
                    }
                    break;
                case 2: {
                    const bool found = ntx->seek(update.key);
                    if (sound) {
                        const std::string prefix = update.key.substr(0, keySize);
                        auto it = model.lower_bound({prefix, 0});
                        const bool expected =
                            it != model.end() && it->first.compare(0, prefix.size(), prefix) == 0;
                        if (found != expected ||
                            ntx->recno() != (it == model.end() ? 0u : it->second)) {
                            violated("seek disagrees with the model");
                        }
                    }
                    break;
                }
                default:
                    // Remove whatever the cursor stands on after a step.
                    if (ntx->gotoPosition((update.recno % 16) / 15.0) && ntx->valid()) {
                        const Entry at{std::string(ntx->key()), ntx->recno()};
                        if (!ntx->remove(at.first, at.second) && sound) {
                            violated("entry under the cursor could not be removed");
                        }
                        model.erase(at);
                    }
                    break;
            }
        } catch (const table::TableError& error) {
            if (sound) violated(error.what());
            break;  // a damaged tree: later answers say nothing
        }
    }
    if (!sound) return 0;
    try {
        ntx->verify();
        expectModel(*ntx, model);
        ntx->flush();
        ntx.reset();
        auto reopened = table::Ntx::open(path);
        if (reopened->stale()) violated("flushed index reopens stale");
        reopened->verify();
        expectModel(*reopened, model);
    } catch (const table::TableError& error) {
        violated(error.what());
    }
    return 0;
}
