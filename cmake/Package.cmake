# A Debian package of the Linux side (`cpack -G DEB` in the build directory):
# everything cmake/Install.cmake installs, under the prefix the tree was
# configured with (configure with -DCMAKE_INSTALL_PREFIX=/usr for a package
# that goes beside the system's). The library's dependencies are found by
# dpkg-shlibdeps; PipeWire and its session manager are recommended, since
# lumox-vcam.service publishes its nodes there.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumox-engine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "phones as webcams and microphones of a Linux desktop")
set(CPACK_PACKAGE_CONTACT "engine developers <engine@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, wireplumber")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The engine library (libengine.so, engine.h, engine.pc and a CMake package),\n"
    "lumox-vcam, lumox-host and lumox-phone, and systemd user units that publish\n"
    "a phone on the LAN or USB as the desktop's camera and microphone.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
include(CPack)
