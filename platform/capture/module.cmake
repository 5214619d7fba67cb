# Screen capture on X11: XCB with X-Resource, RandR, MIT-SHM, Composite,
# DAMAGE and XFixes.
pkg_check_modules(LF_XCB_CAPTURE REQUIRED IMPORTED_TARGET
  xcb xcb-res xcb-randr xcb-shm xcb-composite xcb-damage xcb-xfixes)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_XCB_CAPTURE)
# Screen capture in a Wayland session: the desktop portal over sd-bus and
# its PipeWire stream. SPA's header macros use C compound literals, which
# -Wpedantic rejects in C++.
pkg_check_modules(LF_PORTAL_CAPTURE REQUIRED IMPORTED_TARGET libsystemd libpipewire-0.3)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_PORTAL_CAPTURE)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/PipeWireCaptureStream.cpp
  PROPERTIES COMPILE_OPTIONS "-Wno-pedantic")
if(LF_BUILD_TESTS)
  # The Wayland tier's stand-in for a desktop's ScreenCast portal backend.
  add_executable(lanternfly-fake-screencast-portal
    ${CMAKE_CURRENT_LIST_DIR}/tests/fake-portal/FakeScreenCastPortal.cpp)
  target_link_libraries(lanternfly-fake-screencast-portal PRIVATE lf_options PkgConfig::LF_PORTAL_CAPTURE)
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/fake-portal/FakeScreenCastPortal.cpp
    PROPERTIES COMPILE_OPTIONS "-Wno-pedantic")
  # A pointer that clicks on the tier's headless compositor (it has no input
  # devices), through wlroots' virtual pointer protocol.
  pkg_check_modules(LF_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
  add_executable(lanternfly-wayland-test-pointer
    ${CMAKE_CURRENT_LIST_DIR}/tests/wayland-pointer/WaylandTestPointer.cpp)
  target_link_libraries(lanternfly-wayland-test-pointer PRIVATE lf_options PkgConfig::LF_WAYLAND_CLIENT)
endif()
