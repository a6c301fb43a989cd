# Installs the progressbar_dev component of BUILD_DIR into a staging prefix under WORK_DIR,
# checks the installed files, builds the consumer project against the staging prefix and runs
# it. Variables: BUILD_DIR, CONSUMER_DIR, WORK_DIR, GENERATOR, CXX_COMPILER, COMPILER_LAUNCHER,
# EXPECT_PLUGIN.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}")
  endif()
endfunction()

set(stage "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${WORK_DIR}")
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --component progressbar_dev --prefix "${stage}")

file(GLOB_RECURSE installed RELATIVE "${stage}" "${stage}/*")
list(SORT installed)
string(REPLACE ";" "\n  " listing "${installed}")
message(STATUS "Installed:\n  ${listing}")

# Exactly the public headers; the private ones stay in the build.
file(GLOB headers RELATIVE "${stage}/include/dorvane/progressbar" "${stage}/include/dorvane/progressbar/*")
list(SORT headers)
set(expected colour.h progress_bar.h progress_bar_enums.h progress_bar_error.h property_bag.h)
if(NOT headers STREQUAL expected)
  message(FATAL_ERROR "installed headers are [${headers}], expected [${expected}]")
endif()
list(FILTER installed INCLUDE REGEX "designer/libdorvane_progressbar_designer\\.so$")
if(EXPECT_PLUGIN AND NOT installed)
  message(FATAL_ERROR "the Designer plugin was not installed")
endif()

set(launcher)
if(COMPILER_LAUNCHER)
  set(launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${COMPILER_LAUNCHER}")
endif()
run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    "-DCMAKE_PREFIX_PATH=${stage}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" ${launcher})
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/progressbar_consumer")
