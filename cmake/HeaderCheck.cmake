# Every header of src/ compiles on its own: one generated source per header,
# each including only that header, built into an object library that is part
# of the normal and the cross build. A header that leans on what its includer
# happened to include before it breaks the build here, not in a later file.
# Headers of the other target's platform layer are left out.
if(WIN32)
  set(other_platform posix)
else()
  set(other_platform win32)
endif()
file(GLOB_RECURSE headers RELATIVE ${CMAKE_SOURCE_DIR}/src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h)
list(FILTER headers EXCLUDE REGEX "^platform/${other_platform}/")
set(header_sources)
foreach(header ${headers})
  string(MAKE_C_IDENTIFIER ${header} name)
  set(source ${CMAKE_BINARY_DIR}/header_check/${name}.cpp)
  set(text "#include \"${header}\"\n")
  if(EXISTS ${source})
    file(READ ${source} existing)
  endif()
  # Rewritten only when different, so a configure does not rebuild them all.
  if(NOT existing STREQUAL text)
    file(WRITE ${source} "${text}")
  endif()
  unset(existing)
  list(APPEND header_sources ${source})
endforeach()
add_library(header_check OBJECT ${header_sources})
target_compile_options(header_check PRIVATE ${LUMOX_WARNINGS})
# The same include paths, definitions and dependencies as the engine's sources.
target_link_libraries(header_check PRIVATE engine_core)
