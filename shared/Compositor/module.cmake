# The compositor's GLSL ES text is embedded at build time: each
# shared/shaders/*.glsl becomes one entry of EmbeddedShaders.inc, which
# ShaderLibrary.cpp includes.
set(LF_SHADER_DIR ${PROJECT_SOURCE_DIR}/shared/shaders)
file(GLOB LF_SHADER_FILES CONFIGURE_DEPENDS ${LF_SHADER_DIR}/*.glsl)
set(LF_EMBEDDED_SHADERS ${PROJECT_BINARY_DIR}/generated/shared/shaders/EmbeddedShaders.inc)
add_custom_command(
  OUTPUT ${LF_EMBEDDED_SHADERS}
  COMMAND ${CMAKE_COMMAND} -DIN_DIR=${LF_SHADER_DIR} -DOUT=${LF_EMBEDDED_SHADERS} -P ${LF_SHADER_DIR}/embed.cmake
  DEPENDS ${LF_SHADER_FILES} ${LF_SHADER_DIR}/embed.cmake
  COMMENT "Embedding compositor shaders")
target_sources(LanternflyShared PRIVATE ${LF_EMBEDDED_SHADERS})

# libyuv flips a mirrored camera on the CPU on its way into the output.
find_path(LF_COMPOSITOR_LIBYUV_INCLUDE libyuv.h REQUIRED)
find_library(LF_COMPOSITOR_LIBYUV_LIBRARY yuv REQUIRED)
target_include_directories(LanternflyShared PRIVATE ${LF_COMPOSITOR_LIBYUV_INCLUDE})
target_link_libraries(LanternflyShared PRIVATE ${LF_COMPOSITOR_LIBYUV_LIBRARY})

# MovingPane's vector loops must give its plain loops' bytes. GCC fuses a
# multiply and an add into one rounding wherever a function may use FMA (the
# vector loops' target), which the plain loops, built for any x86-64, never
# do: an optimised build then moved a texel's weight or a level now and then.
# (A file with its own options is also left out of the unity batches.)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/MovingPane.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
