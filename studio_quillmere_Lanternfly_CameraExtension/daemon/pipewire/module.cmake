# The PipeWire publisher: a Video/Source node. SPA's header macros use C
# compound literals, which -Wpedantic rejects in C++, so the files that
# expand them are compiled without -Wpedantic.
pkg_check_modules(LF_PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
target_link_libraries(LanternflyCameraDaemon PUBLIC PkgConfig::LF_PIPEWIRE)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/PipeWirePublisher.cpp
  PROPERTIES COMPILE_OPTIONS "-Wno-pedantic")
