# Splits an effect template at its first "\n// effect\n" into the head and the
# tail that an effect's own source goes between, the way the renderer splices
# them, so the template compiles as C++ around a test effect.
#   cmake -DIN=effect.metal -DHEAD=head.metal -DTAIL=tail.metal -P split_effect.cmake
file(READ "${IN}" text)
string(FIND "${text}" "\n// effect\n" at)
if(at EQUAL -1)
  set(head "${text}")
  set(tail "")
else()
  string(SUBSTRING "${text}" 0 ${at} head)
  math(EXPR from "${at} + 11")
  string(SUBSTRING "${text}" ${from} -1 tail)
endif()
foreach(part HEAD TAIL)
  string(TOLOWER ${part} var)
  file(WRITE "${${part}}.tmp" "${${var}}")
  file(COPY_FILE "${${part}}.tmp" "${${part}}" ONLY_IF_DIFFERENT)
  file(REMOVE "${${part}}.tmp")
endforeach()
