# The build and scripts/fetch-vision-models must agree on where the model
# packages are kept, also when one build tree is configured again under
# another environment (another user, sudo, a changed session): otherwise the
# models are fetched to one folder and looked for in another.
#
# cmake -DLF_SOURCE_DIR=<source> -DWORK=<scratch folder> -P ModelPackageFolder.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/probe)
file(WRITE ${WORK}/probe/CMakeLists.txt "
cmake_minimum_required(VERSION 3.25)
project(probe NONE)
list(APPEND CMAKE_MODULE_PATH ${LF_SOURCE_DIR}/cmake)
include(VisionModelPackages)
file(WRITE \${CMAKE_BINARY_DIR}/folder.txt \"\${LF_MODEL_PACKAGE_CACHE}\")
")

# Environments in the order one tree meets them; each row: variables to set,
# then the folder expected. The same build folder is configured for all.
set(unset_all --unset=LANTERNFLY_CACHE_DIR --unset=XDG_CACHE_HOME)
set(rows
  "HOME=${WORK}/home-a|${WORK}/home-a/.cache/lanternfly/npm"
  "HOME=${WORK}/home-b|${WORK}/home-b/.cache/lanternfly/npm"
  "HOME=${WORK}/home-b,XDG_CACHE_HOME=${WORK}/xdg|${WORK}/xdg/lanternfly/npm"
  "HOME=${WORK}/home-b,XDG_CACHE_HOME=${WORK}/xdg,LANTERNFLY_CACHE_DIR=${WORK}/own|${WORK}/own/npm"
  "HOME=${WORK}/home-a,XDG_CACHE_HOME=|${WORK}/home-a/.cache/lanternfly/npm")
foreach(row ${rows})
  string(REPLACE "|" ";" parts "${row}")
  list(GET parts 0 assignments)
  list(GET parts 1 expected)
  string(REPLACE "," ";" assignments "${assignments}")
  set(env ${CMAKE_COMMAND} -E env ${unset_all} ${assignments})
  execute_process(COMMAND ${env} ${CMAKE_COMMAND} -S ${WORK}/probe -B ${WORK}/build
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure under ${assignments} failed: ${err}")
  endif()
  file(READ ${WORK}/build/folder.txt configured)
  execute_process(COMMAND ${env} ${LF_SOURCE_DIR}/scripts/fetch-vision-models --where
                  RESULT_VARIABLE rc OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT configured STREQUAL expected OR NOT fetched STREQUAL expected)
    message(FATAL_ERROR "under ${assignments}: the build looks in '${configured}', the fetch writes to "
                        "'${fetched}', expected '${expected}'")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
