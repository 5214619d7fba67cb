# The 3D-model source decodes its textures through the still-image layer
# (Qt's readers); the camera daemon never links LanternflyShared.
target_link_libraries(LanternflyShared PRIVATE LanternflyImage)
