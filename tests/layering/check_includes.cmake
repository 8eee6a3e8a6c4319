# Fails when a source folder includes a header of a floor above its own.
# The floors, from the bottom: base; json and platform; the core;
# the window host (gtk_host) and the subsystems; the composition (app); the
# headless host. A folder may include its own floor's shared pieces only
# where the table below says so.
#
# Run as: cmake -DSOURCE_DIR=<repo>/src -P check_includes.cmake
cmake_minimum_required(VERSION 3.20)

set(allowed_base "")
set(allowed_json base)
set(allowed_platform base)
set(allowed_core base json platform)
set(allowed_gtk_host base json platform core)
set(subsystems store local logs telnet serial native_window ssh remote_files)
foreach(sub IN LISTS subsystems)
  # A subsystem may build on another (a tab's log, the stored settings, the
  # SSH connection under the file panel) but never on a host or the
  # composition.
  set(allowed_${sub} base json platform core ${subsystems})
endforeach()
set(allowed_app base json platform core gtk_host ${subsystems})
set(allowed_headless base json platform core app ${subsystems})

set(known base json platform core gtk_host app headless ${subsystems})
set(faults "")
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
        list(APPEND faults "${shown} (floor ${folder}) includes ${target}/: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes that run up the floors:\n${text}")
endif()
message(STATUS "Every include runs down the floors")
