# The build tree's path, so that a program run from inside it finds the data
# the build copies to <build>/share/lanternfly/ (only this file sees it).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ShareFolder.cpp PROPERTIES
  COMPILE_DEFINITIONS "LF_BUILD_TREE=\"${PROJECT_BINARY_DIR}\"")
