# The two entry points of the project: `make demo` and `make test`.
# Both run the set-up step first; it is quick when everything is already there.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: setup demo demo-fail demo-tools test debug release sanitize check32 device bench clean

setup:
	@scripts/setup

sanitize: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR)/sanitize -DCMAKE_BUILD_TYPE=Sanitize >/dev/null
	@cmake --build $(BUILD_DIR)/sanitize -j $(JOBS)

debug: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR)/debug -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build $(BUILD_DIR)/debug -j $(JOBS)

release: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR)/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR)/release -j $(JOBS)

# The image for the chip (Cortex-M33), with its link, size and stack checks.
device: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR)/device -DCMAKE_BUILD_TYPE=MinSizeRel \
		-DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake >/dev/null
	@cmake --build $(BUILD_DIR)/device -j $(JOBS)

# The image's unit tests with the chip's integer sizes: 32-bit x86 (GCC's multilib) under
# qemu-i386, with the undefined-behaviour sanitizer.
check32: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR)/check32 -DCMAKE_BUILD_TYPE=Check32 \
		-DCMAKE_TOOLCHAIN_FILE=cmake/host-i386.cmake >/dev/null
	@cmake --build $(BUILD_DIR)/check32 -j $(JOBS) --target kestrum_32bit_tests

# Every test, of the sanitizer build and the 32-bit build (whose cases are named i386/...)
# in one CTest run, ending in its summary; the device build first, so that a change that
# breaks it does not pass.
test: device sanitize check32
	@printf 'subdirs("sanitize")\nsubdirs("check32")\n' > $(BUILD_DIR)/CTestTestfile.cmake
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

# The main job: the simulated device installs a demo package from its card, both panels
# live in the terminal, their pictures in build/release/demo/screens, a summary at the end.
demo: demo-tools
	@tools/kestrum-sim/demo $(BUILD_DIR)/release

# The same with a 917 that fails at every rate: the update ends on the error screen.
demo-fail: demo-tools
	@tools/kestrum-sim/demo $(BUILD_DIR)/release --fail

demo-tools: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR)/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR)/release -j $(JOBS) --target kestrum-sim kestrum-card kestrum-pack

bench: release
	@bench/run $(BUILD_DIR)/release

clean:
	rm -rf $(BUILD_DIR)
