// The floor of a start that sorts: a process that reads every NAME of
// customers.dbf in the folder it is given and sorts them in memory by
// (key bytes, record number), as an index build orders them, then prints
// "sorted N" and ends. program_bench times it beside the program's start.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <numeric>
#include <string>
#include <vector>

#include "table/dbf.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: start_floor FOLDER\n", stderr);
        return 2;
    }
    try {
        auto dbf = table::Dbf::open(std::string(argv[1]) + "/customers.dbf");
        const auto field = static_cast<std::size_t>(dbf->fieldIndex("NAME"));
        const std::size_t width = dbf->fields()[field].width;
        const std::vector<char> keys = dbf->readColumn(field);
        std::vector<uint32_t> order(dbf->recordCount());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            const int c = std::memcmp(&keys[a * width], &keys[b * width], width);
            return c != 0 ? c < 0 : a < b;
        });
        std::printf("sorted %zu\n", order.size());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "start_floor: %s\n", error.what());
        return 1;
    }
}
