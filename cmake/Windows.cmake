# engine.dll: the export table, the resource and the libusbmuxd / libplist
# forwarders of the Windows build. Included by the top CMakeLists.txt after the
# engine and engine_core targets exist.

set_target_properties(engine PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME engine)

# Every export is named by engine.def: the preview exports need decorated
# names that __declspec(dllexport) would not give, and a dllexport beside the
# .def would add a second, undecorated name.
target_compile_definitions(engine_core PUBLIC LUMOX_EXPORTS_BY_DEF=1)

# The forwarders go into the core, so the subsystems' usbmuxd_ / plist_ calls
# resolve to them in the DLL and in the test executables alike; the linker
# pulls them into the DLL for the .def's names.
target_sources(engine_core PRIVATE ${LUMOX_USBMUX_FORWARDERS})

# engine.def from its parts, written at configure time and only on change.
set(LUMOX_DEF_PARTS ${CMAKE_SOURCE_DIR}/cmake/win/engine_exports.def)
list(APPEND LUMOX_DEF_PARTS ${CMAKE_SOURCE_DIR}/cmake/win/preview_exports.def)
list(APPEND LUMOX_DEF_PARTS ${LUMOX_USBMUX_DEF})
set(def_text "LIBRARY engine.dll\nEXPORTS\n")
foreach(part ${LUMOX_DEF_PARTS})
  file(READ ${part} content)
  string(APPEND def_text "${content}")
endforeach()
set(LUMOX_ENGINE_DEF ${CMAKE_BINARY_DIR}/engine.def)
file(WRITE ${LUMOX_ENGINE_DEF}.new "${def_text}")
configure_file(${LUMOX_ENGINE_DEF}.new ${LUMOX_ENGINE_DEF} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LUMOX_DEF_PARTS})
target_sources(engine PRIVATE ${LUMOX_ENGINE_DEF})
set_property(TARGET engine APPEND PROPERTY LINK_DEPENDS ${LUMOX_ENGINE_DEF})

# Resource 101 (the loading animation). A resource object inside a static
# library is never pulled into a link, so the .rc moves from the core to the
# DLL itself; test executables that read the resource add it too
# (LUMOX_ENGINE_RC). windres finds "loading.gif" beside the .rc file.
set(LUMOX_ENGINE_RC ${LUMOX_RESOURCE_SOURCES})
get_target_property(core_sources engine_core SOURCES)
list(FILTER core_sources EXCLUDE REGEX "\\.rc$")
set_property(TARGET engine_core PROPERTY SOURCES ${core_sources})
set_property(SOURCE ${LUMOX_ENGINE_RC} APPEND PROPERTY OBJECT_DEPENDS ${LUMOX_GIF})
target_sources(engine PRIVATE ${LUMOX_ENGINE_RC})
