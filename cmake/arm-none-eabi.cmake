# The device: STM32U5 (Cortex-M33, single-precision FPU, hard float), Debian's
# gcc-arm-none-eabi with newlib-nano. The image runs from RAM; see platform/device.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_AR arm-none-eabi-ar)
set(CMAKE_RANLIB arm-none-eabi-ranlib)
set(CMAKE_NM arm-none-eabi-nm)
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
# Compiler checks build a library, not a program: there is nothing to link against yet.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(KESTRUM_DEVICE ON CACHE BOOL "Build the image for the chip" FORCE)

set(_kestrum_cpu_flags "-mcpu=cortex-m33 -mfpu=fpv5-sp-d16 -mfloat-abi=hard -mthumb")
# Every function and object in a section of its own, so the link drops what is unused
# and the stack report sees each function; -fcallgraph-info=su writes frame sizes and
# call edges next to each object file.
# newlib hides POSIX functions (strdup) from strict C and C++ unless asked for them.
set(_kestrum_code_flags "-ffunction-sections -fdata-sections -fcallgraph-info=su -fno-common -D_POSIX_C_SOURCE=200809L")
set(CMAKE_C_FLAGS_INIT "${_kestrum_cpu_flags} ${_kestrum_code_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_kestrum_cpu_flags} ${_kestrum_code_flags} -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "${_kestrum_cpu_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kestrum_cpu_flags} --specs=nano.specs -nostartfiles -Wl,--gc-sections")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
