# EGL and GLES 3.2 for GpuContext and the GL helpers. Public, because the
# compositor in LanternflyShared issues GL calls on the context it is given.
pkg_check_modules(LF_GL REQUIRED IMPORTED_TARGET egl glesv2)
target_link_libraries(LanternflyPlatform PUBLIC PkgConfig::LF_GL)
