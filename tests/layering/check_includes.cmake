# Fails when a source folder includes a header it may not include.
#
# The floors, from the bottom: base; json and platform; the core; the window
# host (gtk_host) and the subsystems; the composition (app); the headless
# host. A folder includes only from the floors below its own.
#
# Among the subsystems the table below says which may include which. Each
# builds on the shared floors (base, json, platform, core) and on no other
# subsystem unless its row names it. The rows follow the order the
# subsystems are built in (`build_step`): the stored settings first, then the
# local, Telnet and serial sessions with their logs, the main window's native
# side, SSH sessions, and the remote files over an SSH connection last. A
# row may name only subsystems of an earlier step, so a new row can never
# close a loop.
#
# Run as: cmake -DSOURCE_DIR=<repo>/src -P check_includes.cmake
cmake_minimum_required(VERSION 3.20)

set(shared base json platform core)

set(build_step_store 2)
set(build_step_local 3)
set(build_step_logs 3)
set(build_step_telnet 3)
set(build_step_serial 3)
set(build_step_native_window 4)
set(build_step_ssh 5)
set(build_step_remote_files 6)

# Which subsystem may include which.
set(may_include_store "")
set(may_include_local store)             # the shell program of the settings
set(may_include_logs "")
set(may_include_telnet "")
set(may_include_serial "")
set(may_include_native_window store)     # the window bounds in the settings
set(may_include_ssh "")
set(may_include_remote_files ssh)        # the connection under the file panel

set(subsystems store local logs telnet serial native_window ssh remote_files)
set(faults "")
foreach(sub IN LISTS subsystems)
  foreach(target IN LISTS may_include_${sub})
    if(NOT target IN_LIST subsystems)
      list(APPEND faults "the row of ${sub} names ${target}, which is no subsystem")
    elseif(NOT build_step_${target} LESS build_step_${sub})
      list(APPEND faults "the row of ${sub} names ${target}, which is built no earlier than ${sub}")
    endif()
  endforeach()
  set(allowed_${sub} ${shared} ${may_include_${sub}})
endforeach()

set(allowed_base "")
set(allowed_json base)
set(allowed_platform base)
set(allowed_core base json platform)
set(allowed_gtk_host ${shared})
set(allowed_app ${shared} gtk_host ${subsystems})
set(allowed_headless ${shared} app ${subsystems})

set(known base json platform core gtk_host app headless ${subsystems})
file(GLOB folders RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SOURCE_DIR}/${folder})
    continue()
  endif()
  if(NOT folder IN_LIST known)
    list(APPEND faults "src/${folder} is a folder of no known floor: add it to tests/layering/check_includes.cmake")
    continue()
  endif()
  file(GLOB_RECURSE sources ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.c)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([a-z_]+)/.*" "\\1" target "${line}")
      if(target STREQUAL folder OR NOT target IN_LIST known)
        continue()
      endif()
      if(NOT target IN_LIST allowed_${folder})
        file(RELATIVE_PATH shown ${SOURCE_DIR}/.. ${source})
        list(APPEND faults "${shown} (${folder}) may not include ${target}/: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes outside the layering:\n${text}")
endif()
message(STATUS "Every include is one the layering allows")
