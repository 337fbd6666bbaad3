# Writes a help2man include file with a COMMANDS section: the --help of each subcommand that
# PROGRAM's own --help lists under "Subcommands:", so that the manual page shows every command's
# options and not only the program's.
#   cmake -DPROGRAM=path -DOUTPUT=file -P command_help.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()

# Subcommand names: the first word of each line indented by two spaces after "Subcommands:".
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")
set(commands "")
set(in_list FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^Subcommands:")
    set(in_list TRUE)
  elseif(in_list AND line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
    list(APPEND commands ${CMAKE_MATCH_1})
  elseif(in_list AND NOT line MATCHES "^ ")
    set(in_list FALSE)
  endif()
endforeach()

set(out "[COMMANDS]\n")
foreach(command IN LISTS commands)
  execute_process(COMMAND ${PROGRAM} ${command} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${command} --help failed")
  endif()
  # As roff: backslashes escaped, a line starting with a dot or a quote made plain text.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND out ".SS ${command}\n.nf\n${text}\n.fi\n")
endforeach()
file(WRITE ${OUTPUT} "${out}")
