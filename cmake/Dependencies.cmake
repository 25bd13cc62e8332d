# Third-party libraries of the engine, gathered behind one interface target.
add_library(lumox_deps INTERFACE)
add_library(lumox::deps ALIAS lumox_deps)
find_package(Threads REQUIRED)
target_link_libraries(lumox_deps INTERFACE Threads::Threads)

if(WIN32)
  # The cross build points LUMOX_WIN_DEPS at the cache of FFmpeg and opus built
  # for i686-w64-mingw32 (scripts/build-win-deps.sh).
  include(${CMAKE_SOURCE_DIR}/cmake/WindowsDependencies.cmake OPTIONAL)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LUMOX_PKG REQUIRED IMPORTED_TARGET
    libavcodec libavutil libswscale opus libusbmuxd-2.0 libplist-2.0
    freetype2 fontconfig libudev avahi-client)
  target_link_libraries(lumox_deps INTERFACE PkgConfig::LUMOX_PKG ${CMAKE_DL_LIBS})
endif()
