# Shared compile settings for every marlux target.
add_library(marlux_options INTERFACE)
target_compile_options(marlux_options INTERFACE -Wall -Wextra)
if(MARLUX_WERROR)
  target_compile_options(marlux_options INTERFACE -Werror)
endif()
if(MARLUX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (CC=clang CXX=clang++)")
endif()
if(MARLUX_TSAN AND (MARLUX_SANITIZE OR MARLUX_FUZZ))
  message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer")
endif()
if(MARLUX_SANITIZE OR MARLUX_FUZZ)
  target_compile_options(marlux_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(marlux_options INTERFACE -fsanitize=address,undefined)
endif()
if(MARLUX_FUZZ)
  # Coverage for the fuzzer in every unit; the fuzz targets link the fuzzer itself.
  target_compile_options(marlux_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(MARLUX_TSAN)
  target_compile_options(marlux_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(marlux_options INTERFACE -fsanitize=thread)
endif()
# Our shared libraries name every symbol they need at link time, except where clang's
# sanitizer runtimes (and the fuzzer's coverage hooks) live in the executable that loads
# them: there those symbols are bound at load time.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (MARLUX_SANITIZE OR MARLUX_FUZZ OR MARLUX_TSAN))
  set(MARLUX_NO_UNDEFINED "")
else()
  set(MARLUX_NO_UNDEFINED -Wl,--no-undefined)
endif()
if(WIN32)
  # Each header of platform/win32 stands for the real Windows headers, found ahead of the
  # repository's own (tools/windows-check/windows-headers.sh).
  set(MARLUX_WINDOWS_HEADERS ${PROJECT_BINARY_DIR}/windows-headers)
  execute_process(
    COMMAND ${PROJECT_SOURCE_DIR}/tools/windows-check/windows-headers.sh ${MARLUX_WINDOWS_HEADERS}
    COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB MARLUX_WIN32_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/win32/*.h)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MARLUX_WIN32_HEADERS})
  target_include_directories(marlux_options INTERFACE ${MARLUX_WINDOWS_HEADERS})
  # The Windows 10 declarations the product uses; min and max stay the standard library's.
  target_compile_definitions(marlux_options INTERFACE _WIN32_WINNT=0x0A00 NOMINMAX)
  # The three files are all a user copies: the C++ and C runtimes and the thread library
  # are linked in, not left as DLLs beside them.
  target_link_options(marlux_options INTERFACE -static)
  # What users copy carries no symbol table nor debug information: half the size, and
  # the exports stay.
  target_link_options(marlux_options INTERFACE $<$<CONFIG:Release>:-s>)
endif()
# Sources include each other by their path from the repository root.
target_include_directories(marlux_options INTERFACE ${PROJECT_SOURCE_DIR})

# marlux_library(<name> SOURCES ... [DEPENDS ...])
# A static library of our own code, compiled with the shared settings.
function(marlux_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose units have not been written yet still yields its target.
    set(ARG_SOURCES ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC marlux_options ${ARG_DEPENDS})
endfunction()

# The bound tools/test.sh gives ctest, on every test, so that a hung test ends there in a
# bare ctest too.
set(MARLUX_TEST_TIMEOUT 300)

# marlux_test(<name> SOURCES ... DEPENDS ...)
# One test executable per source folder; every case is registered with CTest. The
# test framework's headers are precompiled once for all of them (marlux_test_pch, in
# tests/support), so they are compiled with the same options: no position-independent
# code, which an executable and the object library would otherwise ask for differently.
function(marlux_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_libraries(${name} PRIVATE marlux_options ${ARG_DEPENDS} test_support GTest::gmock GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM marlux_test_pch)
  if(MARLUX_TSAN)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/ThreadCheckerSkips.cpp)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "MARLUX_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
               TIMEOUT ${MARLUX_TEST_TIMEOUT})
endfunction()

# marlux_program_folder(<target> <folder>): once <target> is built, <folder> holds what lies
# beside the program: the firmware store module in FirmwareModules (neither writable by
# group or others, as the tool requires) and the adapter-library stand-in. For
# executables that run the tool in-process from <folder>.
function(marlux_program_folder target folder)
  add_dependencies(${target} fwbundle)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/FirmwareModules
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:fwbundle> ${folder}/FirmwareModules/
    COMMAND chmod 0755 ${folder}/FirmwareModules ${folder}/FirmwareModules/$<TARGET_FILE_NAME:fwbundle>
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/marlux/LSI.AdapterAPI.4.02.dll.txt
            ${folder}/LSI.AdapterAPI.4.02.dll
    VERBATIM)
endfunction()

# marlux_shared_library_exports(<target> <version script>)
# On Linux a shared library exports what its version script names and nothing else, and
# leaves no symbol for the loader to find elsewhere. A Windows DLL exports what its
# sources or its module-definition file declare, and is always linked whole.
function(marlux_shared_library_exports target script)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
    target_link_options(${target} PRIVATE -Wl,--version-script=${script} ${MARLUX_NO_UNDEFINED})
  endif()
endfunction()
