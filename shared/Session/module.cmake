# The ZEPH bridge: WebSocket server over Boost.Beast (header-only Boost;
# public because its tests and benchmark drive it with Beast clients).
find_package(Boost REQUIRED)
target_link_libraries(LanternflyShared PUBLIC Boost::headers)
