# Screen capture on X11: XCB with X-Resource, RandR, MIT-SHM, Composite,
# DAMAGE and XFixes.
pkg_check_modules(LF_XCB_CAPTURE REQUIRED IMPORTED_TARGET
  xcb xcb-res xcb-randr xcb-shm xcb-composite xcb-damage xcb-xfixes)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_XCB_CAPTURE)
