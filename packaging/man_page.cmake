# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the gzipped manual page OUTPUT of PROGRAM with help2man, the same on every machine.
#   cmake -DPROGRAM=path -DNAME=text -DHELP2MAN=path -DGZIP=path -DOUTPUT=file.1.gz
#         [-DSTATIC=file.h2m] [-DVERSION=x.y.z] [-DCOMMANDS=ON] -P man_page.cmake
# The program's --help is read with HOME set to a folder that cannot exist (kPlaceholderHome
# below) and no XDG variable: a path the text derives from them is written back as "~", so no
# page names the home folder of the machine that built it. SOURCE_DATE_EPOCH, which the caller
# sets, gives the page's date; gzip -n leaves out the name and the time stamp.
# STATIC is a help2man include file of the page's own sections. With COMMANDS, a COMMANDS
# section gets the --help of every subcommand, found under "Subcommands:" in each --help and
# followed down (archive list, archive show, ...), so that the page shows every command's
# options; the DESCRIPTION, EXIT STATUS and EXAMPLES sections are the paragraphs of the
# program's --help before its usage line.
cmake_policy(VERSION 3.25)
set(kPlaceholderHome /nonexistent/vistrel-manual-home)
set(ENV{HOME} ${kPlaceholderHome})
foreach(variable XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_DOCUMENTS_DIR SCSI_SIM_DIR
                 LANGUAGE)
  unset(ENV{${variable}})
endforeach()
set(ENV{LC_ALL} C.UTF-8)

# The --help text of PROGRAM with the words of args.
function(read_help args out)
  execute_process(COMMAND ${PROGRAM} ${args} --help OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${args} --help failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The subcommand names a --help text lists: the first word of each line indented by two spaces
# after "Subcommands:".
function(subcommands_of text out)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  set(in_list FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^Subcommands:")
      set(in_list TRUE)
    elseif(in_list AND line MATCHES "^  ([a-z][a-z0-9-]*)( |$)")
      list(APPEND names ${CMAKE_MATCH_1})
    elseif(in_list AND NOT line MATCHES "^ ")
      set(in_list FALSE)
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# As roff: backslashes escaped, a line starting with a dot or a quote made plain text.
function(as_roff text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Appends the section of one command (words in args) and of its subcommands to the variable
# named by sink.
function(append_command args sink)
  read_help("${args}" text)
  as_roff("${text}" roff)
  string(REPLACE ";" " " title "${args}")
  set(collected "${${sink}}.SS ${title}\n.nf\n${roff}\n.fi\n")
  subcommands_of("${text}" children)
  foreach(child IN LISTS children)
    set(child_args ${args} ${child})
    append_command("${child_args}" collected)
  endforeach()
  set(${sink} "${collected}" PARENT_SCOPE)
endfunction()

set(include "")
if(STATIC)
  file(READ ${STATIC} include)
endif()

if(COMMANDS)
  read_help("" top)
  string(APPEND include "[COMMANDS]\n")
  subcommands_of("${top}" names)
  foreach(name IN LISTS names)
    append_command("${name}" include)
  endforeach()

  # The top --help's own paragraphs, before "Usage:": the first line (the NAME), the description,
  # then "Exit status:" and "Examples:", each up to an empty line or the next heading. Their
  # sections are written here (help2man would run a table's lines together).
  string(REPLACE ";" "\\;" top_lines "${top}")
  string(REPLACE "\n" ";" top_lines "${top_lines}")
  set(part description)
  set(first TRUE)
  foreach(part_name description exit examples)
    set(${part_name} "")
  endforeach()
  foreach(line IN LISTS top_lines)
    if(line MATCHES "^Usage:")
      break()
    elseif(first)
      set(first FALSE)
    elseif(line MATCHES "^Exit status:")
      set(part exit)
    elseif(line MATCHES "^Examples:")
      set(part examples)
    elseif(line STREQUAL "")
      if(part STREQUAL "description")
        string(APPEND description "\n")
      else()
        set(part none)
      endif()
    elseif(NOT part STREQUAL "none")
      string(REGEX REPLACE "^  " "" line "${line}")
      string(APPEND ${part} "${line}\n")
    endif()
  endforeach()
  if(exit STREQUAL "" OR examples STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} --help lacks its 'Exit status:' or 'Examples:' paragraph")
  endif()
  string(STRIP "${description}" description)
  as_roff("${description}" description)
  string(REPLACE "\n\n" "\n.PP\n" description "${description}")
  as_roff("${exit}" exit)
  as_roff("${examples}" examples)
  string(APPEND include "[=DESCRIPTION]\n${description}\n")
  string(APPEND include "[EXIT STATUS]\n.nf\n${exit}.fi\n")
  string(APPEND include "[=EXAMPLES]\n.nf\n${examples}.fi\n")
endif()

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
set(h2m_args --no-info "--name=${NAME}" --output=${page})
if(include)
  file(WRITE ${page}.h2m "${include}")
  list(APPEND h2m_args --include=${page}.h2m)
endif()
if(VERSION)
  list(APPEND h2m_args --version-string=${VERSION})
endif()
execute_process(COMMAND ${HELP2MAN} ${h2m_args} ${PROGRAM} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
file(READ ${page} text)
string(REPLACE "${kPlaceholderHome}" "~" text "${text}")
file(WRITE ${page} "${text}")
execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${page}")
endif()
