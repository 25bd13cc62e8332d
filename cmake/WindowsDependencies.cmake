# Third-party libraries of the Windows build (i686-w64-mingw32).
#
# FFmpeg (libavcodec, libavutil, libswscale) and libopus come as static
# libraries from the dependency cache that scripts/win/build-deps.sh fills
# outside the clone; LUMOX_WIN_DEPS names the cache entry (scripts/win/build.sh
# passes it; a plain configure asks the script). libusbmuxd and libplist are
# not linked: engine.dll carries forwarders that load their DLLs at run time,
# generated from the Linux headers of the two libraries (the declarations are
# the same on both targets).

if(NOT LUMOX_WIN_DEPS)
  execute_process(
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/win/build-deps.sh
    OUTPUT_VARIABLE lumox_win_deps_out
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE lumox_win_deps_status)
  if(NOT lumox_win_deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/win/build-deps.sh failed (${lumox_win_deps_status})")
  endif()
  set(LUMOX_WIN_DEPS "${lumox_win_deps_out}" CACHE PATH "Windows dependency cache entry" FORCE)
endif()
if(NOT EXISTS "${LUMOX_WIN_DEPS}/.complete")
  message(FATAL_ERROR "LUMOX_WIN_DEPS=${LUMOX_WIN_DEPS} is not a complete dependency cache entry")
endif()
message(STATUS "Windows dependencies: ${LUMOX_WIN_DEPS}")

# Static libraries, in link order (users before what they use).
foreach(lib avcodec swscale avutil opus)
  set(path "${LUMOX_WIN_DEPS}/lib/lib${lib}.a")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "missing ${path}")
  endif()
  add_library(lumox_win_${lib} STATIC IMPORTED)
  set_target_properties(lumox_win_${lib} PROPERTIES IMPORTED_LOCATION "${path}")
endforeach()

target_include_directories(lumox_deps SYSTEM INTERFACE
  "${LUMOX_WIN_DEPS}/include" "${LUMOX_WIN_DEPS}/include/opus")
target_link_libraries(lumox_deps INTERFACE
  lumox_win_avcodec lumox_win_swscale lumox_win_avutil lumox_win_opus
  # opus is built with _FORTIFY_SOURCE: its checked copies live in libssp
  # (static, as the rest of the GCC runtime).
  ssp
  # What FFmpeg needs (its .pc files), then the system interfaces of the
  # platform layer: Winsock 2, IP helper, SetupAPI, GDI, the registry.
  bcrypt ole32 user32 ws2_32 iphlpapi setupapi gdi32 advapi32 ntdll)

# libusbmuxd / libplist: the headers are copied into the build tree so that the
# cross compiler never sees the rest of /usr/include.
set(LUMOX_USBMUXD_HEADER /usr/include/usbmuxd.h CACHE FILEPATH "libusbmuxd header (from libusbmuxd-dev)")
set(LUMOX_PLIST_HEADER /usr/include/plist/plist.h CACHE FILEPATH "libplist header (from libplist-dev)")
foreach(header ${LUMOX_USBMUXD_HEADER} ${LUMOX_PLIST_HEADER})
  if(NOT EXISTS ${header})
    message(FATAL_ERROR "missing ${header}: run ./lumox setup (libusbmuxd-dev, libplist-dev)")
  endif()
endforeach()
set(LUMOX_USBMUX_INCLUDE ${CMAKE_BINARY_DIR}/generated/usbmux/include)
configure_file(${LUMOX_USBMUXD_HEADER} ${LUMOX_USBMUX_INCLUDE}/usbmuxd.h COPYONLY)
configure_file(${LUMOX_PLIST_HEADER} ${LUMOX_USBMUX_INCLUDE}/plist/plist.h COPYONLY)
target_include_directories(lumox_deps SYSTEM INTERFACE ${LUMOX_USBMUX_INCLUDE})

# Generated at configure time (a fraction of a second); configure_file copies
# only on change, so an unchanged binding is never recompiled.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(LUMOX_USBMUX_FORWARDERS ${CMAKE_BINARY_DIR}/generated/usbmux/usbmux_plist_forwarders.cpp)
set(LUMOX_USBMUX_DEF ${CMAKE_BINARY_DIR}/generated/usbmux/usbmux_plist.def)
set(staging ${CMAKE_BINARY_DIR}/generated/usbmux/staging)
file(MAKE_DIRECTORY ${staging})
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/win/gen_usbmux_plist.py
          ${LUMOX_USBMUX_INCLUDE}/usbmuxd.h ${LUMOX_USBMUX_INCLUDE}/plist/plist.h
          ${staging}/forwarders.cpp ${staging}/exports.def
  RESULT_VARIABLE lumox_gen_status)
if(NOT lumox_gen_status EQUAL 0)
  message(FATAL_ERROR "gen_usbmux_plist.py failed")
endif()
configure_file(${staging}/forwarders.cpp ${LUMOX_USBMUX_FORWARDERS} COPYONLY)
configure_file(${staging}/exports.def ${LUMOX_USBMUX_DEF} COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/scripts/win/gen_usbmux_plist.py)
