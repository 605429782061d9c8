// Keeping the rows before damage: the one rule of a lenient read, for every
// output that is made of a damaged file.
#include "velm/host.hpp"

#include <vector>

namespace velm {

LenientRead readRowsKeepingDamage(const Filter& filter, const std::string& path, const std::string& name,
                                  const RowSink& sink, const ReadOptions& options,
                                  const std::function<void(const ImageDescription&)>& onStart) {
    LenientRead result;
    bool started = false, inCaller = false;
    uint32_t rows = 0;
    // What the caller's own functions throw is theirs, never damage.
    auto callersOwn = [&](auto&& f) {
        inCaller = true;
        f();
        inCaller = false;
    };
    try {
        result.description = filter.readRows(
            path,
            [&](uint32_t y, const uint8_t* row) {
                callersOwn([&] { sink(y, row); });
                rows = y + 1;
            },
            options,
            [&](const ImageDescription& d) {
                result.description = d;
                started = true;
                if (onStart) callersOwn([&] { onStart(d); });
            });
    } catch (const Error& e) {
        if (inCaller || !started || e.code() != VELM_ERR_READ_FAILED) throw;
        const ImageDescription& d = result.description;
        std::vector<uint8_t> blank((d.width + 7) / 8 + 1, 0);
        for (uint32_t y = rows; y < d.height; ++y) sink(y, blank.data());
        std::string warning = name + ": " + e.cause();
        if (e.row()) warning += " at row " + std::to_string(*e.row());
        warning += rows < d.height ? "; rows from " + std::to_string(rows) + " on are blank" : "; all rows kept";
        result.warning = warning;
    }
    return result;
}

}  // namespace velm
