// ICU's common library (C API), opened on first use (see dynlib.hpp).
//
// Each ICU release installs its library under its own major version
// (libicuuc.so.72) and renames its C functions to match (u_strToUpper is
// really u_strToUpper_72). The release the program was built with is tried
// first, then the others, newest first; the functions are looked up under
// the names of the release found.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "platform/dynlib.hpp"

namespace qiv {

// The range of major versions looked for.
inline constexpr int icu_oldest_major = 50;
inline constexpr int icu_newest_major = 120;

// Grapheme clusters: the character break iterator over UTF-16 text.
#define QIV_ICU_BREAK_FUNCTIONS(X) \
    X(break_open, ubrk_open)        \
    X(break_set_text, ubrk_setText) \
    X(break_first, ubrk_first)      \
    X(break_next, ubrk_next)        \
    X(break_close, ubrk_close)

#define QIV_ICU_FUNCTIONS(X)                        \
    QIV_ICU_BREAK_FUNCTIONS(X)                      \
    X(str_to_upper, u_strToUpper)                   \
    X(str_to_lower, u_strToLower)                   \
    X(str_from_utf8_with_sub, u_strFromUTF8WithSub) \
    X(str_to_utf8_with_sub, u_strToUTF8WithSub)     \
    X(char_type, u_charType)                        \
    X(get_int_property_value, u_getIntPropertyValue)

// IDNA (UTS #46): the ASCII form of a host name.
#define QIV_ICU_IDNA_FUNCTIONS(X)                      \
    X(idna_open_uts46, uidna_openUTS46)                \
    X(idna_close, uidna_close)                         \
    X(idna_name_to_ascii_utf8, uidna_nameToASCII_UTF8)

struct IcuApi {
    QIV_ICU_FUNCTIONS(QIV_API_SLOT)
    QIV_ICU_IDNA_FUNCTIONS(QIV_API_SLOT)
    // The major version of the release the functions come from.
    int major = 0;
};

// The library of ICU `major`: "libicuuc.so.72".
std::string icu_library_name(int major);

// The name of the C function `name` in ICU `major`: "u_strToUpper_72".
std::string icu_symbol_name(std::string_view name, int major);

// The major versions to look for, in order: the one of the headers the
// program was built with, then the others of the range, newest first.
std::vector<int> icu_majors_to_try();

// Fills `api` from the first of `majors` whose library opens and has every
// function. Otherwise the first library's failure to give a function, or
// when none opened, a message naming the range looked for.
ApiLoad<IcuApi> load_icu(std::span<const int> majors, IcuApi& api);

// The functions of the installed ICU, loaded once per process; the loader's
// message when none is found.
const ApiLoad<IcuApi>& icu_api();

// While one lives, icu_api() answers its replacement (see ApiOverride).
using IcuApiOverride = ApiOverride<IcuApi>;

}  // namespace qiv
