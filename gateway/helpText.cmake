# cmake -DHELP_SOURCE=<torvanel.m> -DHELP_HEADER=<out.hpp> -P helpText.cmake
# Turns the leading comment block of the help-only torvanel.m into the
# Octave-native module's docstring, so `help torvanel` shows the same text
# whichever build Octave loads.
file(STRINGS ${HELP_SOURCE} lines)
set(text "")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^%")
    break()
  endif()
  string(REGEX REPLACE "^%" "" line "${line}")
  string(REPLACE "\\" "\\\\" line "${line}")
  string(REPLACE "\"" "\\\"" line "${line}")
  string(APPEND text "    \"${line}\\n\" \\\n")
endforeach()
file(WRITE ${HELP_HEADER}.tmp
  "// Generated from matlab/torvanel.m by gateway/helpText.cmake: edit that file.\n"
  "#pragma once\n"
  "#define TORVANEL_HELP \\\n${text}    \"\"\n")
file(COPY_FILE ${HELP_HEADER}.tmp ${HELP_HEADER} ONLY_IF_DIFFERENT)
file(REMOVE ${HELP_HEADER}.tmp)
