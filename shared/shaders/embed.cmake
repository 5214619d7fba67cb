# Turns every shared/shaders/*.glsl into one entry {"<file name>", R"glsl(<text>)glsl"}
# of an initializer list, so the compositor carries its shader text inside the
# library. Run as: cmake -DIN_DIR=<dir> -DOUT=<file> -P embed.cmake
file(GLOB files ${IN_DIR}/*.glsl)
list(SORT files)
set(content "// Generated from shared/shaders/*.glsl by embed.cmake; do not edit.\n")
foreach(f ${files})
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} text)
  string(APPEND content "{\"${name}\", R\"glsl(${text})glsl\"},\n")
endforeach()
file(WRITE ${OUT}.tmp "${content}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.tmp ${OUT})
file(REMOVE ${OUT}.tmp)
