# Plants one include in a scratch source tree and runs the include check on
# it, so the check is seen to refuse what it must refuse and let through what
# the layering allows.
#
# Run as: cmake -DCHECK=<check_includes.cmake> -DSCRATCH=<folder>
#   -DFOLDER=<source folder> -DINCLUDE=<header path> -DEXPECT=refused|allowed
#   -P planted_include.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${SCRATCH})
string(REGEX REPLACE "/.*" "" included_folder "${INCLUDE}")
file(WRITE ${SCRATCH}/src/${FOLDER}/planted.cpp "#include \"${INCLUDE}\"\n")
if(NOT included_folder STREQUAL FOLDER)
  file(WRITE ${SCRATCH}/src/${included_folder}/README "the included folder\n")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SCRATCH}/src -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${SCRATCH})

set(fault "src/${FOLDER}/planted.cpp (${FOLDER}) may not include ${included_folder}/")
if(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "${FOLDER} including ${INCLUDE} passed the check:\n${out}${err}")
  endif()
  string(FIND "${err}" "${fault}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check failed without naming \"${fault}\":\n${out}${err}")
  endif()
elseif(EXPECT STREQUAL "allowed")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FOLDER} including ${INCLUDE} was refused:\n${out}${err}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is refused or allowed, not \"${EXPECT}\"")
endif()
