# Writes a C++ source whose function FUNCTION (in namespace NAMESPACE, with
# the declaring header HEADER) answers the bytes of the file IN, unchanged.
file(READ ${IN} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
file(WRITE ${OUT}.tmp "// Generated at build time from ${IN}. Do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\nconst char kText[] = {${bytes} 0};\n}  // namespace\n\nstd::string_view ${FUNCTION}() noexcept { return std::string_view(kText, ${size}); }\n\n}  // namespace ${NAMESPACE}\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
