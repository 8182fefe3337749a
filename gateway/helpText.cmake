# cmake -DHELP_SOURCE=<name.m> -DHELP_HEADER=<out.hpp> -P helpText.cmake
# Turns the leading comment block of a help-only m-file (torvanel.m,
# ncutEigs.m) into the Octave-native module's docstring, TORVANEL_HELP, so
# that `help torvanel` shows the same text whichever build Octave loads.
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
get_filename_component(helpName ${HELP_SOURCE} NAME)
file(WRITE ${HELP_HEADER}.tmp
  "// Generated from matlab/${helpName} by gateway/helpText.cmake: edit that file.\n"
  "#pragma once\n"
  "#define TORVANEL_HELP \\\n${text}    \"\"\n")
file(COPY_FILE ${HELP_HEADER}.tmp ${HELP_HEADER} ONLY_IF_DIFFERENT)
file(REMOVE ${HELP_HEADER}.tmp)
