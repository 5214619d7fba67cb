# StrideMetrics: HTTPS through libcurl (CURLOPT_PROTOCOLS_STR needs 7.85),
# records and batches as JSON.
pkg_check_modules(LF_CURL REQUIRED IMPORTED_TARGET libcurl>=7.85)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(StrideMetrics
  PUBLIC nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::LF_CURL)
# The application version written into records and traits.
target_compile_definitions(StrideMetrics PRIVATE LF_APP_VERSION="${PROJECT_VERSION}")
