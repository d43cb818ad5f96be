# The two entry points of the project. Both install what they need first.
BUILD_DIR ?= build/default
JOBS ?= $(shell nproc)

.PHONY: demo test build deps bench fuzz package clean

deps:
	@./scripts/install-deps.sh

build: deps
	@cmake --preset default >/dev/null
	@cmake --build --preset default -j $(JOBS)

# The application's main job: a local mirror and the app showing the demo SDK.
demo: build
	@./scripts/demo.sh

# Installs, builds and runs every test (unit, integration, end-to-end under Xvfb).
test: build
	@./scripts/run-tests.sh

# The Debian package of the default build (install it with apt install ./FILE.deb).
package: build
	@rm -f $(BUILD_DIR)/packages/*.deb
	@cpack --config $(BUILD_DIR)/CPackConfig.cmake -B $(BUILD_DIR)/packages >/dev/null
	@ls $(BUILD_DIR)/packages/*.deb

# Benchmarks against their references, in one optimised build.
bench: deps
	@./scripts/bench.sh

# Every libFuzzer target in turn, FUZZ_SECONDS each (not part of `make test`).
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz.sh

clean:
	rm -rf build
