# The engine library as the tests build it: the product's exports and two
# more that read back the software render target (tests/support/engine_testing),
# for the tests and tool runs that check what the preview drew. Built with
# the library, tests or not, since the demo's preview picture needs it too;
# never installed.
set(LUMOX_TESTING_MAP ${CMAKE_BINARY_DIR}/engine_testing.map)
file(READ ${LUMOX_ENGINE_MAP} map_text)
string(REPLACE "  local:" "    LumoxReadPreviewSurface;\n    LumoxPreviewDrawStats;\n  local:" map_text "${map_text}")
file(WRITE ${LUMOX_TESTING_MAP}.new "${map_text}")
configure_file(${LUMOX_TESTING_MAP}.new ${LUMOX_TESTING_MAP} COPYONLY)
add_library(engine_testing SHARED ${LUMOX_EXPORT_SOURCES}
                                  ${CMAKE_SOURCE_DIR}/tests/support/engine_testing/software_surface_exports.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/support/software_d3d9_hooks.cpp)
target_include_directories(engine_testing PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_options(engine_testing PRIVATE ${LUMOX_WARNINGS})
set_target_properties(engine_testing PROPERTIES CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                                VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(engine_testing PRIVATE engine_core)
target_link_options(engine_testing PRIVATE ${LUMOX_ENGINE_LINK_OPTIONS} -Wl,--version-script=${LUMOX_TESTING_MAP})
set_property(TARGET engine_testing APPEND PROPERTY LINK_DEPENDS ${LUMOX_TESTING_MAP})
