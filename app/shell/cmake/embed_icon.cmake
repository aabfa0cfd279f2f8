# Turns the raw RGBA window icon into a C++ array.
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR size "${hex_length} / 2")
if(NOT size EQUAL 4096)
  message(FATAL_ERROR "${INPUT}: expected 4096 bytes of 32x32 RGBA, found ${size}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${bytes}")
file(WRITE ${OUTPUT} "// Generated from icons/32x32.rgba.\n#include <cstdint>\nnamespace qs {\nextern const std::uint8_t kWindowIconRgba[4096] = {${array}};\n}\n")
