# The Windows tests: Windows executables run under Wine (the toolchain file
# sets the emulator). Included from tests/CMakeLists.txt in the cross build.
#
# Which tests:
#   - tests/windows_tests.txt lists the shared test files (relative to tests/)
#     that are portable as they stand; each becomes win_<dir>_<name>.exe, and
#     a listed support/*.cpp joins the Windows support library.
#   - every tests/win/*.cpp is a Windows-only test, win_<name>.exe.
#   - tests/win/support/*.cpp is their support library (with the header-only
#     helpers of tests/support on the include path).
#   - tests/win/engine_host/ is lumox-winhost.exe, a host that loads engine.dll
#     with LoadLibraryW (test win_engine_host), and lumox-winsession.exe, the
#     scripted host of the end-to-end tests.
#   - tests/win/e2e/test_*.py are the end-to-end tests (win_e2e_<name>): the
#     relay driver of tests/win/driver, lumox-vcam.exe built from tools/vcam,
#     the stand-in adb.exe and the Linux lumox-phone (see docs/windows.md).
# A test that needs what Wine cannot give headless is not listed here and is
# covered by the Linux build (docs/windows.md says which).

# GoogleTest from the Debian source package, built with the cross compiler.
set(LUMOX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (package googletest)")
if(NOT EXISTS ${LUMOX_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${LUMOX_GTEST_SOURCE}: run ./lumox setup")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
add_subdirectory(${LUMOX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

set(LUMOX_WINE_ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml=,winemenubuilder.exe=d"
  "WINEARCH=win32"
  "DISPLAY="
  # Wine links the prefix's user folders to $HOME and writes menus under the
  # XDG directories: keep all of it inside the build tree.
  "HOME=${CMAKE_BINARY_DIR}/winehome"
  "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/winehome/.config"
  "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/winehome/.local/share"
  "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/winehome/.cache")

file(GLOB LUMOX_WIN_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/support/*.cpp)
add_library(win_test_support STATIC ${LUMOX_WIN_TEST_SUPPORT})
target_include_directories(win_test_support PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/win/support ${CMAKE_CURRENT_SOURCE_DIR}/support
  # <arpa/inet.h> and <netinet/in.h> as Winsock, for tests that only build addresses.
  ${CMAKE_CURRENT_SOURCE_DIR}/win/compat
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/include)
target_compile_options(win_test_support PRIVATE ${LUMOX_WARNINGS})
target_link_libraries(win_test_support PUBLIC engine_core GTest::gtest GTest::gmock)
target_compile_definitions(win_test_support PUBLIC
  LUMOX_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  LUMOX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  LUMOX_BUILD_DIR="${CMAKE_BINARY_DIR}")

function(lumox_add_win_test target source)
  add_executable(${target} ${source} ${LUMOX_ENGINE_RC})
  target_compile_options(${target} PRIVATE ${LUMOX_WARNINGS})
  target_link_libraries(${target} PRIVATE win_test_support GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES LABELS windows TIMEOUT 300
                                            ENVIRONMENT "${LUMOX_WINE_ENVIRONMENT}")
  # The prefix has one HKEY_CURRENT_USER: a test that checks the failure
  # record runs alone, so no other test's recorded failure lands in it.
  if(target MATCHES "failure_record")
    set_tests_properties(${target} PROPERTIES RUN_SERIAL ON)
  endif()
endfunction()

# A listed test marked "relay" starts lumox-vcam.exe itself (VcamProcess):
# it runs in a namespace, prefix and wineserver of its own with the relay
# driver installed (tests/win/e2e/relay_gtest.py), so root only, else skipped.
function(lumox_add_win_relay_test target source)
  add_executable(${target} ${source} ${LUMOX_ENGINE_RC})
  target_compile_options(${target} PRIVATE ${LUMOX_WARNINGS})
  target_link_libraries(${target} PRIVATE win_test_support GTest::gtest_main)
  add_dependencies(${target} lumox-vcam lumox-relay-driver lumox-install-relay)
  add_test(NAME ${target}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/win/e2e/relay_gtest.py ${target}
                   $<TARGET_FILE:${target}>)
  set_tests_properties(${target} PROPERTIES LABELS "windows;windows-e2e" TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;LUMOX_WIN_BUILD=${CMAKE_BINARY_DIR}")
endfunction()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(list_file ${CMAKE_CURRENT_SOURCE_DIR}/windows_tests.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
file(STRINGS ${list_file} lines)
foreach(line ${lines})
  string(REGEX REPLACE "#.*" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  set(relay OFF)
  if(line MATCHES "^relay ")
    string(REGEX REPLACE "^relay +" "" line "${line}")
    set(relay ON)
  endif()
  # A listed file that was moved or removed fails the configuration here,
  # rather than as a missing source at build time.
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${line})
    message(FATAL_ERROR "windows_tests.txt lists ${line}, which does not exist")
  endif()
  get_filename_component(dir ${line} DIRECTORY)
  get_filename_component(name ${line} NAME_WE)
  # Listed shared helpers join the support library instead.
  if(dir STREQUAL "support")
    target_sources(win_test_support PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${line})
    continue()
  endif()
  if(relay)
    lumox_add_win_relay_test(win_${dir}_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${line})
    continue()
  endif()
  lumox_add_win_test(win_${dir}_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${line})
endforeach()

file(GLOB win_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/*.cpp)
foreach(source ${win_sources})
  get_filename_component(name ${source} NAME_WE)
  lumox_add_win_test(win_${name} ${source})
endforeach()

# A host of engine.dll that loads it with LoadLibraryW (wmain, engine.h only).
function(lumox_add_win_host target source)
  add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/win/engine_host/${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${LUMOX_WARNINGS})
  target_link_options(${target} PRIVATE -municode)
  add_dependencies(${target} engine)
endfunction()

lumox_add_win_host(lumox-winhost main.cpp)
add_test(NAME win_engine_host COMMAND lumox-winhost)
set_tests_properties(win_engine_host PROPERTIES LABELS windows TIMEOUT 120
                                                ENVIRONMENT "${LUMOX_WINE_ENVIRONMENT}")

# The export table of the built DLL against the names it must carry: the
# functions of include/engine.h and the forwarders. Runs on the build machine
# (objdump), not under Wine.
# The names of the libusbmuxd / libplist client interfaces come from the
# Linux libraries' own export tables (nm -D), not from the headers the
# forwarders were generated from.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB usbmuxd_so /usr/lib/*/libusbmuxd-2.0.so /usr/lib/libusbmuxd-2.0.so)
file(GLOB plist_so /usr/lib/*/libplist-2.0.so /usr/lib/libplist-2.0.so)
if(NOT usbmuxd_so OR NOT plist_so)
  message(FATAL_ERROR "libusbmuxd-2.0.so / libplist-2.0.so not found: run ./lumox setup")
endif()
list(GET usbmuxd_so 0 usbmuxd_so)
list(GET plist_so 0 plist_so)
set(export_check_args
  --objdump ${CMAKE_OBJDUMP}
  --dll $<TARGET_FILE:engine>
  --header ${CMAKE_SOURCE_DIR}/include/engine.h
  --usbmuxd-library ${usbmuxd_so}
  --plist-library ${plist_so}
  --preview)
add_test(NAME win_export_table
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/win/check_exports.py ${export_check_args})
set_tests_properties(win_export_table PROPERTIES LABELS windows)

# --- End to end under Wine -------------------------------------------------
# The test-only relay driver (a kernel driver that Wine's winedevice.exe
# loads), its installer, the Windows lumox-vcam behind it and a scripted host
# for engine.dll; tests/win/e2e/ drives them with the Linux lumox-phone.
set(LUMOX_RELAY_DRIVER ${CMAKE_BINARY_DIR}/bin/lumoxrelay.sys)
add_custom_command(
  OUTPUT ${LUMOX_RELAY_DRIVER}
  COMMAND ${CMAKE_C_COMPILER} -O2 -Wall -Wextra -Werror -ffreestanding -fno-stack-protector
          -I/usr/share/mingw-w64/include/ddk -shared -nostdlib
          -Wl,--subsystem,native -Wl,--entry,_DriverEntry@8 -Wl,--image-base,0x10000
          -o ${LUMOX_RELAY_DRIVER} ${CMAKE_CURRENT_SOURCE_DIR}/win/driver/relay_driver.c
          -lntoskrnl -lhal -lgcc
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/driver/relay_driver.c
  COMMENT "Building the relay driver lumoxrelay.sys"
  VERBATIM)
add_custom_target(lumox-relay-driver ALL DEPENDS ${LUMOX_RELAY_DRIVER})

add_executable(lumox-install-relay ${CMAKE_CURRENT_SOURCE_DIR}/win/driver/install_relay.cpp)
target_include_directories(lumox-install-relay PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_options(lumox-install-relay PRIVATE ${LUMOX_WARNINGS})
target_link_options(lumox-install-relay PRIVATE -municode)
target_link_libraries(lumox-install-relay PRIVATE setupapi advapi32)

set(vcam_dir ${CMAKE_SOURCE_DIR}/tools/vcam)
# As on Linux (tools/vcam/CMakeLists.txt): the contract headers and the
# platform layer's kernel objects only, no engine code.
add_executable(lumox-vcam ${vcam_dir}/main.cpp ${vcam_dir}/options.cpp ${vcam_dir}/images.cpp
                          ${vcam_dir}/png_file_stored.cpp ${vcam_dir}/instance.cpp ${vcam_dir}/audio_ring.cpp
                          ${vcam_dir}/frame_rules.cpp ${vcam_dir}/frame_judge.cpp ${vcam_dir}/call_checks.cpp ${vcam_dir}/pipe_device_server.cpp
                          ${CMAKE_SOURCE_DIR}/src/platform/win32/kernel.cpp
                          ${CMAKE_SOURCE_DIR}/src/platform/win32/wide_text.cpp)
target_include_directories(lumox-vcam PRIVATE ${vcam_dir} ${CMAKE_SOURCE_DIR}/src)
target_compile_options(lumox-vcam PRIVATE ${LUMOX_WARNINGS})
target_link_libraries(lumox-vcam PRIVATE lumox::deps)
# C99 printf (%zu, %llu), as on Linux.
target_compile_definitions(lumox-vcam PRIVATE __USE_MINGW_ANSI_STDIO=1)

lumox_add_win_host(lumox-winsession scripted_host.cpp)

# Each end-to-end case runs in a network namespace, a Wine prefix and a
# wineserver of its own (copied from a template prefix made once). The Linux
# tools come from the Linux build named here.
set(LUMOX_LINUX_BUILD ${CMAKE_SOURCE_DIR}/build/release CACHE PATH "Linux build with lumox-phone")
file(GLOB e2e_cases CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/win/e2e/test_*.py)
foreach(case_file ${e2e_cases})
  get_filename_component(case ${case_file} NAME_WE)
  string(REGEX REPLACE "^test_" "" case ${case})
  add_test(NAME win_e2e_${case} COMMAND ${Python3_EXECUTABLE} ${case_file})
  set_tests_properties(win_e2e_${case} PROPERTIES LABELS "windows;windows-e2e" TIMEOUT 180 SKIP_RETURN_CODE 77
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1;LUMOX_WIN_BUILD=${CMAKE_BINARY_DIR};LUMOX_LINUX_BUILD_DEFAULT=${LUMOX_LINUX_BUILD}")
endforeach()

# The stand-in adb.exe, alone in a directory the tests put on the search path.
add_executable(lumox-adb-standin ${CMAKE_CURRENT_SOURCE_DIR}/win/e2e/adb_standin/adb.cpp)
target_compile_options(lumox-adb-standin PRIVATE ${LUMOX_WARNINGS})
set_target_properties(lumox-adb-standin PROPERTIES OUTPUT_NAME adb
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/adb-standin)

# The stand-in dnsapi.dll with the DNS-SD service functions, alone in a
# directory: a test copies it into its own prefix's system32 and loads it in
# place of Wine's (which lacks them). Undecorated stdcall names, as the
# system's.
add_library(lumox-dnsapi-standin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/win/e2e/dnsapi_standin/dnsapi.cpp)
target_compile_options(lumox-dnsapi-standin PRIVATE ${LUMOX_WARNINGS})
target_link_options(lumox-dnsapi-standin PRIVATE -Wl,--kill-at)
set_target_properties(lumox-dnsapi-standin PROPERTIES OUTPUT_NAME dnsapi PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/dnsapi-standin)

# The stand-in Bonjour client library dnssd.dll, alone in a directory: a test
# copies it into its own prefix's system32.
add_library(lumox-dnssd-standin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/win/e2e/dnssd_standin/dnssd.cpp)
target_compile_options(lumox-dnssd-standin PRIVATE ${LUMOX_WARNINGS})
target_link_options(lumox-dnssd-standin PRIVATE -Wl,--kill-at)
target_link_libraries(lumox-dnssd-standin PRIVATE ws2_32)
set_target_properties(lumox-dnssd-standin PROPERTIES OUTPUT_NAME dnssd PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/dnssd-standin)
