# Writes the message table as a C++ raw string literal, so the library
# carries the same sentences the other bindings read from share/messages.tsv.
file(READ "${SRC}" content)
if(content MATCHES "\\)tsv\"")
  message(FATAL_ERROR "${SRC} contains the raw string delimiter )tsv\"")
endif()
file(WRITE "${DST}.tmp" "// Generated from share/messages.tsv; do not edit.\nstatic const char kMessagesTsv[] = R\"tsv(${content})tsv\";\n")
file(RENAME "${DST}.tmp" "${DST}")
