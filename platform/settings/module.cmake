# The settings store keeps its file as JSON.
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(LanternflyPlatform PRIVATE nlohmann_json::nlohmann_json)
