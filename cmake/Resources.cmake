# The loading animation is linked into the library: on Linux as a byte array in
# a generated source file, on Windows as RT_RCDATA resource 101 (resources/engine.rc).
set(LUMOX_GIF ${CMAKE_SOURCE_DIR}/resources/loading.gif)
if(WIN32)
  set(LUMOX_RESOURCE_SOURCES ${CMAKE_SOURCE_DIR}/resources/engine.rc)
else()
  set(LUMOX_GIF_CPP ${CMAKE_BINARY_DIR}/generated/loading_gif.cpp)
  add_custom_command(
    OUTPUT ${LUMOX_GIF_CPP}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${LUMOX_GIF} -DOUTPUT=${LUMOX_GIF_CPP}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${LUMOX_GIF} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    COMMENT "Embedding loading.gif")
  set(LUMOX_RESOURCE_SOURCES ${LUMOX_GIF_CPP})
endif()
