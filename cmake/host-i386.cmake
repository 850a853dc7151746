# The image's code and its tests as the chip holds its integers: 32-bit pointers, size_t
# and long (x86 with GCC's multilib). The programs run under qemu-i386, as a kernel
# without 32-bit support cannot start them; CTest and GoogleTest's discovery use it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
find_program(KESTRUM_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${KESTRUM_QEMU_I386}")
set(KESTRUM_HOST32 ON CACHE BOOL "Build for a 32-bit host" FORCE)
