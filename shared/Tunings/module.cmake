# Tuning records are stored as JSON text.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(LanternflyShared PRIVATE nlohmann_json::nlohmann_json)
