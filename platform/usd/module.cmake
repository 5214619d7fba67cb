# USD reader: LZ4 for the sections and arrays of binary layers, zlib for the
# CRC-32 of package entries.
pkg_check_modules(LF_LZ4 REQUIRED IMPORTED_TARGET GLOBAL liblz4)
find_package(ZLIB REQUIRED)
target_link_libraries(LanternflyPlatform PRIVATE PkgConfig::LF_LZ4 ZLIB::ZLIB)
