# Build configurations and the helpers every subsystem uses to declare its targets.
#
# Image code is what runs on the device: no exceptions, no RTTI. Host code (the
# simulated board, tools, tests, benchmarks) may use the whole standard library.

# Line tables only (-g1): sanitizer reports keep their file and line, and objects and links
# shrink.
set(_kestrum_sanitize_flags "-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS_SANITIZE "-O1 -g1 ${_kestrum_sanitize_flags}" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_SANITIZE "-O1 -g1 ${_kestrum_sanitize_flags}" CACHE STRING "" FORCE)
# gold links the sanitized programs in two thirds of the default linker's time.
set(CMAKE_EXE_LINKER_FLAGS_SANITIZE "${_kestrum_sanitize_flags} -fuse-ld=gold" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS_SANITIZE "${_kestrum_sanitize_flags}" CACHE STRING "" FORCE)
# The 32-bit build (cmake/host-i386.cmake) checks what the chip's integer sizes change: the
# undefined-behaviour sanitizer in the image's code finds an overflow of a 32-bit long, the
# tests a wrapped size. Quick to compile (-O0): it runs unit tests only.
set(_kestrum_check32_flags "-fsanitize=undefined -fno-sanitize-recover=undefined")
set(CMAKE_C_FLAGS_CHECK32 "-O0" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_CHECK32 "-O0" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS_CHECK32 "${_kestrum_check32_flags}" CACHE STRING "" FORCE)
set(CMAKE_ALLOWED_BUILD_TYPES Debug Release Sanitize Check32)
if(KESTRUM_HOST32)
  # The test programs chosen for it, and nothing else: the host programs need libraries
  # that only exist for 64 bits.
  add_custom_target(kestrum_32bit_tests)
endif()

set(KESTRUM_WARNINGS -Wall -Wextra -Werror)
set(KESTRUM_IMAGE_CXX_FLAGS -fno-exceptions -fno-rtti)

# Sources of the whole repository include each other from the top of the tree,
# e.g. #include "core/print/vexo_print.h".
set(KESTRUM_SOURCE_ROOT "${CMAKE_SOURCE_DIR}")
set(KESTRUM_INCLUDE_ROOT "${CMAKE_SOURCE_DIR}")

# The device build sees only the image's folders: its include root is a tree of links
# to them, so an image file that reaches for the simulator, a tool or a test does not
# compile.
if(KESTRUM_DEVICE)
  set(KESTRUM_INCLUDE_ROOT "${CMAKE_BINARY_DIR}/image-root")
  file(MAKE_DIRECTORY "${KESTRUM_INCLUDE_ROOT}/platform")
  foreach(folder core hal startup applications lib platform/device)
    if(NOT EXISTS "${KESTRUM_INCLUDE_ROOT}/${folder}")
      file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${KESTRUM_INCLUDE_ROOT}/${folder}" SYMBOLIC)
    endif()
  endforeach()
endif()

function(_kestrum_common_target target)
  target_compile_options(${target} PRIVATE ${KESTRUM_WARNINGS})
  target_include_directories(${target} PUBLIC "${KESTRUM_INCLUDE_ROOT}")
endfunction()

# kestrum_image_library(<name> <sources>...): code that runs on the device.
function(kestrum_image_library target)
  add_library(${target} STATIC ${ARGN})
  _kestrum_common_target(${target})
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${KESTRUM_IMAGE_CXX_FLAGS}>)
  kestrum_image_libc(${target})
endfunction()

# Image code, ours or a third party's, allocates from the kernel heap and formats with the kernel's engine.
# On the device those are the C library's own entry points; on the simulated board they are renamed
# (platform/sim/image_libc.h says how). Every image target also sees the platform: the scheduler
# interface, its configuration and port, the core header.
function(kestrum_image_libc target)
  if(NOT KESTRUM_DEVICE)
    # `char` is unsigned on the chip (as on every ARM target); the image's code gets
    # the same here, so code that relies on a signed `char` fails its tests on the host.
    target_compile_options(${target} PRIVATE
      -include "${KESTRUM_SOURCE_ROOT}/platform/sim/image_libc.h" -funsigned-char
      "$<$<CONFIG:Check32>:-fsanitize=undefined;-fno-sanitize-recover=undefined>")
  endif()
  target_link_libraries(${target} PUBLIC kestrum_platform)
endfunction()

# kestrum_tests(): the folder's tests, on the host only.
macro(kestrum_tests)
  if(NOT KESTRUM_DEVICE)
    add_subdirectory(tests)
  endif()
endmacro()

# kestrum_host_library(<name> <sources>...): simulated board, tools.
function(kestrum_host_library target)
  add_library(${target} STATIC ${ARGN})
  _kestrum_common_target(${target})
endfunction()

# kestrum_host_executable(<name> <sources>...)
function(kestrum_host_executable target)
  add_executable(${target} ${ARGN})
  _kestrum_common_target(${target})
endfunction()

# What every test program's own sources are compiled with.
function(_kestrum_test_target target)
  _kestrum_common_target(${target})
  # GCC 12 at -O3 reports std::string copies it inlined as overlapping (a known false
  # positive of -Wrestrict in libstdc++); tests build strings freely.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
    # The sanitizers watch the image's code, built with optimisation as it ships; the
    # tests' own code needs only what compiles quickly and keeps frames small (scenario
    # bodies run on the simulated threads' stacks), and AddressSanitizer's red zones
    # around its buffers, which the image's code writes into. The undefined-behaviour
    # checks of GoogleTest's macros cost a third of a test's compile time and watch
    # nothing of the image.
    $<$<CONFIG:Sanitize>:-Og -fno-sanitize=undefined>)
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
endfunction()

# GoogleTest's and GoogleMock's headers, compiled once for all test programs: reading them
# is most of what compiling a test costs.
if(NOT KESTRUM_DEVICE)
  add_library(kestrum_test_pch OBJECT "${KESTRUM_SOURCE_ROOT}/tests/support/test_pch.cpp")
  _kestrum_test_target(kestrum_test_pch)
  target_precompile_headers(kestrum_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endif()

# kestrum_test(<name> SOURCES <files>... LIBS <targets>... [TIMEOUT <seconds>] [ALSO_32BIT]):
# one GoogleTest program, its cases registered with CTest one by one, each failed when it
# runs longer than TIMEOUT seconds of real time (120 unless given: a unit test takes well
# under a second, a scenario a few; the programs that run whole updates say more).
# ALSO_32BIT: the program is part of the 32-bit build too, as the test "i386/<name>".
function(kestrum_test target)
  cmake_parse_arguments(ARG "ALSO_32BIT" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  _kestrum_test_target(${target})
  target_precompile_headers(${target} REUSE_FROM kestrum_test_pch)
  foreach(source ${ARG_SOURCES})
    if(source MATCHES "\\.c$")
      set_source_files_properties(${source} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  if(KESTRUM_HOST32)
    # One CTest test per program: each case in a process of its own would spend most of
    # its time starting the emulator.
    if(ARG_ALSO_32BIT)
      add_dependencies(kestrum_32bit_tests ${target})
      add_test(NAME i386/${target} COMMAND ${target} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
      # COST: long, so CTest starts them early rather than leaving one for the end.
      set_tests_properties(i386/${target} PROPERTIES
        ENVIRONMENT "KESTRUM_DEPS_DIR=${KESTRUM_DEPS_DIR}" TIMEOUT 300 COST 30)
    endif()
    return()
  endif()
  # Listing a sanitizer build's cases can take seconds on a busy machine: CTest's default
  # five would fail the run before a test starts.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    PROPERTIES ENVIRONMENT "KESTRUM_DEPS_DIR=${KESTRUM_DEPS_DIR}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# kestrum_benchmark(<name> SOURCES <files>... LIBS <targets>...)
function(kestrum_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  _kestrum_common_target(${target})
  # Figures come from the release build; the sanitizer build only proves they compile.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Sanitize>:-O0 -fno-sanitize=all>)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
