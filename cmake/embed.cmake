# Writes a C++ source that holds the bytes of INPUT as
# `launcher::embedded::SYMBOL`, a span declared in src/embedded.hpp.
# Run as: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the file readable in a diff and quick to compile.
string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${name} by cmake/embed.cmake; do not edit.
#include \"embedded.hpp\"

namespace launcher::embedded {
namespace {
alignas(16) constexpr unsigned char data[${size}] = {
${bytes}};
}  // namespace
const std::span<const unsigned char> ${SYMBOL}{data};
}  // namespace launcher::embedded
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
