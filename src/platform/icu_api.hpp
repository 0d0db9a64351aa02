// ICU's common library (C API), opened on first use (see dynlib.hpp).
//
// ICU renames its C functions per major version (u_strToUpper is really
// u_strToUpper_72); the names looked up are taken from the same macros.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "platform/dynlib.hpp"

namespace qiv {

inline constexpr const char* icu_uc_soname = "libicuuc.so." QIV_STR(U_ICU_VERSION_MAJOR_NUM);

#define QIV_ICU_FUNCTIONS(X)                      \
    X(str_to_upper, u_strToUpper)                 \
    X(str_to_lower, u_strToLower)                 \
    X(str_from_utf8_with_sub, u_strFromUTF8WithSub) \
    X(str_to_utf8_with_sub, u_strToUTF8WithSub)

struct IcuApi {
    QIV_ICU_FUNCTIONS(QIV_API_SLOT)
};

// The functions of ICU, loaded once per process; the loader's message when
// the library or one of them is missing.
const ApiLoad<IcuApi>& icu_api();

}  // namespace qiv
