# Installing the Linux side like any library: libengine.so with a versioned
# soname, include/engine.h, a pkg-config file (engine.pc) and a CMake package
# (find_package(engine) gives engine::engine), the three tools and systemd
# user units that run the driver and a host. `cpack` makes a Debian package of
# the same files (cmake/Package.cmake).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set_target_properties(engine PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
target_include_directories(engine INTERFACE $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
add_library(engine::engine ALIAS engine)

install(TARGETS engine EXPORT engineTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/engine.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The CMake package: relocatable, its paths relative to where it was installed.
set(LUMOX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/engine)
install(EXPORT engineTargets NAMESPACE engine:: DESTINATION ${LUMOX_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/linux/engineConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/engineConfig.cmake INSTALL_DESTINATION ${LUMOX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/engineConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/engineConfig.cmake ${CMAKE_BINARY_DIR}/engineConfigVersion.cmake
        DESTINATION ${LUMOX_CMAKE_PACKAGE_DIR})

# engine.pc finds the prefix from its own place (pkg-config's ${pcfiledir}),
# so the tree works wherever it was installed or unpacked.
file(RELATIVE_PATH LUMOX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${CMAKE_SOURCE_DIR}/cmake/linux/engine.pc.in ${CMAKE_BINARY_DIR}/engine.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/engine.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(LUMOX_TOOLS)
  install(TARGETS lumox-vcam lumox-phone lumox-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The user units name the tools by their installed path; they are written
  # when installing, so that a prefix given then (cmake --install --prefix,
  # cpack) is the one they name.
  foreach(unit lumox-vcam.service lumox-host.service)
    install(CODE "
      set(LUMOX_INSTALL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      set(unit_path \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/${unit}\")
      message(STATUS \"Installing: \$ENV{DESTDIR}\${unit_path}\")
      configure_file(\"${CMAKE_SOURCE_DIR}/cmake/linux/systemd/${unit}.in\" \"\$ENV{DESTDIR}\${unit_path}\" @ONLY)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\$ENV{DESTDIR}\${unit_path}\")")
  endforeach()
endif()
