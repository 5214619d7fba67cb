# SHA-256 through OpenSSL's libcrypto.
find_package(OpenSSL REQUIRED)
target_link_libraries(LanternflyPlatform PRIVATE OpenSSL::Crypto)
