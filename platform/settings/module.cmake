# The settings store keeps its file as JSON.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(LanternflyPlatform PRIVATE nlohmann_json::nlohmann_json)

# libFuzzer target over reading the settings file (and writing back what it
# kept).
lf_add_fuzzer(settings_file_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/SettingsFileFuzz.cpp
              LIBS LanternflyPlatform SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus)
