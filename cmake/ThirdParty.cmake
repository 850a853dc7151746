# Third-party libraries, built from the sources that scripts/setup put into the cache.
# They are image code too (their allocations go to the kernel heap), but they are not
# ours: no -Werror on them, and their headers are system headers to our code.

foreach(required fatfs/ff.c heatshrink/heatshrink_decoder.c microtar/microtar.c cjson/cJSON.c)
  if(NOT EXISTS "${KESTRUM_DEPS_DIR}/${required}")
    message(FATAL_ERROR "${KESTRUM_DEPS_DIR}/${required} is missing: run scripts/setup")
  endif()
endforeach()

function(_kestrum_third_party target)
  add_library(${target} STATIC ${ARGN})
  target_compile_options(${target} PRIVATE -w)
  kestrum_image_libc(${target})
endfunction()

# FatFs R0.15 with the image's configuration and its memory functions. The disk glue
# (disk_*, VolToPart) is provided by whoever links it.
_kestrum_third_party(fatfs
  "${KESTRUM_DEPS_DIR}/fatfs/ff.c"
  "${KESTRUM_DEPS_DIR}/fatfs/ffunicode.c"
  "${KESTRUM_SOURCE_ROOT}/lib/fatfs_config/fatfs_memory.cpp")
target_include_directories(fatfs SYSTEM PUBLIC
  "${KESTRUM_SOURCE_ROOT}/lib/fatfs_config"
  "${KESTRUM_DEPS_DIR}/fatfs")

# heatshrink 0.4.1, decoder and encoder, with window and look-ahead taken at run time.
_kestrum_third_party(heatshrink
  "${KESTRUM_DEPS_DIR}/heatshrink/heatshrink_decoder.c"
  "${KESTRUM_DEPS_DIR}/heatshrink/heatshrink_encoder.c")
target_compile_definitions(heatshrink PUBLIC HEATSHRINK_DYNAMIC_ALLOC=1)
target_include_directories(heatshrink SYSTEM PUBLIC "${KESTRUM_DEPS_DIR}/heatshrink")

# microtar 0.1.0: tar reader and writer.
_kestrum_third_party(microtar "${KESTRUM_DEPS_DIR}/microtar/microtar.c")
target_include_directories(microtar SYSTEM PUBLIC "${KESTRUM_DEPS_DIR}/microtar")

# cJSON 1.7.18 with Debian's fixes, included as <cjson/cJSON.h>.
_kestrum_third_party(cjson "${KESTRUM_DEPS_DIR}/cjson/cJSON.c")
# Each nesting level of a parsed document is a stack frame; cJSON's default of 1000
# levels would let a settings file on the card overflow a thread's stack.
target_compile_definitions(cjson PRIVATE CJSON_NESTING_LIMIT=8)
target_include_directories(cjson PRIVATE "${KESTRUM_DEPS_DIR}/cjson/cjson")
target_include_directories(cjson SYSTEM PUBLIC "${KESTRUM_DEPS_DIR}/cjson")

# The heatshrink command-line tool, a host program that tests use to make test data.
if(NOT KESTRUM_DEVICE)
  add_executable(heatshrink-tool "${KESTRUM_DEPS_DIR}/heatshrink/heatshrink.c"
    "${KESTRUM_DEPS_DIR}/heatshrink/heatshrink_decoder.c"
    "${KESTRUM_DEPS_DIR}/heatshrink/heatshrink_encoder.c")
  target_compile_definitions(heatshrink-tool PRIVATE HEATSHRINK_DYNAMIC_ALLOC=1)
  target_compile_options(heatshrink-tool PRIVATE -w)
  set_target_properties(heatshrink-tool PROPERTIES OUTPUT_NAME heatshrink)
endif()
