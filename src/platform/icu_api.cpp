/*
 * Finds an installed ICU common library among a range of major versions and binds its
 * version-suffixed C functions. load_icu opens each candidate in order and keeps the first that
 * has every function; icu_api caches that result per process unless a test override is in force.
 */
#include "platform/icu_api.hpp"

namespace qiv {
namespace {

// The names of the functions, before the renaming of the headers.
#define QIV_ICU_BIND(field, symbol) binder.bind(found.field, icu_symbol_name(#symbol, major).c_str());

}  // namespace

std::string icu_library_name(int major) { return "libicuuc.so." + std::to_string(major); }

std::string icu_symbol_name(std::string_view name, int major) {
    return std::string(name) + "_" + std::to_string(major);
}

std::vector<int> icu_majors_to_try() {
    // The build's own major goes first and the loop skips it: built with 72, the order is 72, 120,
    // 119, ..., 73, 71, ..., 50.
    std::vector<int> majors{U_ICU_VERSION_MAJOR_NUM};
    for (int major = icu_newest_major; major >= icu_oldest_major; --major) {
        if (major != U_ICU_VERSION_MAJOR_NUM) majors.push_back(major);
    }
    return majors;
}

ApiLoad<IcuApi> load_icu(std::span<const int> majors, IcuApi& api) {
    std::string incomplete;
    for (const int major : majors) {
        const std::string library = icu_library_name(major);
        SymbolBinder binder(library.c_str());
        // A release that is not installed costs one failed open.
        if (!binder.result()) continue;
        // Bound into a local table, so a release lacking a function leaves `api` untouched for the
        // next candidate.
        IcuApi found;
        QIV_ICU_FUNCTIONS(QIV_ICU_BIND)
        QIV_ICU_IDNA_FUNCTIONS(QIV_ICU_BIND)
        if (auto bound = binder.result(); !bound) {
            // Only the failure of the earliest incomplete release is kept.
            if (incomplete.empty()) incomplete = std::move(bound.error());
            continue;
        }
        found.major = major;
        api = found;
        return &api;
    }
    if (!incomplete.empty()) return std::unexpected(incomplete);
    return std::unexpected("none of " + icu_library_name(icu_oldest_major) + " to " +
                           icu_library_name(icu_newest_major) + " is installed");
}

const ApiLoad<IcuApi>& icu_api() {
    if (const ApiLoad<IcuApi>* replacement = IcuApiOverride::replacement_in_force()) return *replacement;
    static const ApiLoad<IcuApi> loaded = [] {
        static IcuApi api;
        return load_icu(icu_majors_to_try(), api);
    }();
    return loaded;
}


}  // namespace qiv
