# cmake -DDATABASE=<build>/compile_commands.json -P unity_compile_commands.cmake
#
# Gives each source file that compiles in a unity batch an entry of its own in
# the compile database: the batch's command with the file as its input. Readers
# of the database look a file up by its own name: the TypeScript generator's
# source reader (qelo/internal/tsgen), which parses a header with the flags of a
# source file beside it, and editors.
cmake_minimum_required(VERSION 3.25)
file(READ "${DATABASE}" db)
string(REGEX MATCHALL "{[^{}]*\"file\": \"[^\"]*/Unity/unity_[^\"]*\"[^{}]*}" batches "${db}")
string(REGEX MATCHALL "\"file\": \"[^\"]*\"" given "${db}")
set(entries "")
foreach(batch IN LISTS batches)
  string(REGEX MATCH "\"file\": \"([^\"]*)\"" _ "${batch}")
  set(unity "${CMAKE_MATCH_1}")
  if(NOT EXISTS "${unity}")
    continue()
  endif()
  file(STRINGS "${unity}" includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"(.*)\"$" "\\1" source "${line}")
    # A file compiled on its own as well, or given since the database was last written.
    if("\"file\": \"${source}\"" IN_LIST given)
      continue()
    endif()
    string(REPLACE "${unity}" "${source}" entry "${batch}")
    string(APPEND entries ",\n${entry}")
  endforeach()
endforeach()
if(entries)
  string(FIND "${db}" "]" end REVERSE)
  string(SUBSTRING "${db}" 0 ${end} db)
  string(STRIP "${db}" db)
  file(WRITE "${DATABASE}" "${db}${entries}\n]\n")
endif()
