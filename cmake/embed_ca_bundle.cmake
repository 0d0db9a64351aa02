# cmake -DINPUT=<pem file> -DOUTPUT=<cpp file> -P embed_ca_bundle.cmake
# Writes a C++ source that holds the bytes of INPUT (see api/ca_bundle.hpp).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include \"api/ca_bundle.hpp\"

namespace qiv {

const unsigned char ca_bundle_bytes[] = {
    ${bytes}0x00};
const std::size_t ca_bundle_size = ${size};

}  // namespace qiv
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
