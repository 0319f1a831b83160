# Turns the PEM bundle INPUT into OUTPUT, a C++ source holding its bytes.
# Run with: cmake -DINPUT=<pem> -DOUTPUT=<cpp> -P embed_ca_bundle.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_ca_bundle: ${INPUT} is empty")
endif()
# Sixteen bytes per line keeps the generated file readable by diff tools.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])"
       "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from ${INPUT}; do not edit.\n"
  "#include \"tolva/ca_bundle.hpp\"\n\n"
  "namespace vaxel::tolva {\n"
  "namespace {\n"
  "const unsigned char bundle[] = {\n${bytes}};\n"
  "}  // namespace\n\n"
  "std::span<const unsigned char> ca_bundle() { return bundle; }\n\n"
  "}  // namespace vaxel::tolva\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
