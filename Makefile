# The two entry points of the project: `make demo` and `make test`.
# Both run the set-up step first; it is quick when everything is already there.

BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake -S . -G Ninja -Wno-dev

.PHONY: setup demo test debug release sanitize bench clean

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

# Every test, in the sanitizer build, ending in CTest's summary.
test: sanitize
	@ctest --test-dir $(BUILD_DIR)/sanitize --output-on-failure -j $(JOBS)

# The main job: the simulated device on a demo card.
demo: setup
	@$(CMAKE_CONFIGURE) -B $(BUILD_DIR)/release -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR)/release -j $(JOBS) --target kestrum-sim kestrum-card
	@tools/demo $(BUILD_DIR)/release

bench: release
	@bench/run $(BUILD_DIR)/release

clean:
	rm -rf $(BUILD_DIR)
