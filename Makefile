# The two entry points of the project. Both install what they need first.
BUILD_DIR ?= build/default
JOBS ?= $(shell nproc)

.PHONY: demo test build deps bench fuzz package package-trust check-hard check-threads clean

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

# The Debian package, from the optimised build (install it with apt install ./FILE.deb).
# It trusts the SDK signing keys given here (comma-separated base64):
#   make package SDK_PUBLIC_KEYS="$(cat release.pub)"
# Without keys it refuses, unless ALLOW_UNSIGNED=1 asks for a package that
# installs bundles without checking signatures.
SDK_PUBLIC_KEYS ?=
ALLOW_UNSIGNED ?=
PACKAGE_DIR := build/release
package-trust:
	@if [ -z "$(SDK_PUBLIC_KEYS)" ] && [ "$(ALLOW_UNSIGNED)" != "1" ]; then \
		echo "make package: no SDK_PUBLIC_KEYS given; a package without keys installs any bundle unchecked (ALLOW_UNSIGNED=1 builds it anyway)" >&2; \
		exit 1; \
	fi
package: package-trust deps
	@cmake --preset release -DBREVINA_SDK_PUBLIC_KEYS="$(SDK_PUBLIC_KEYS)" >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@rm -f $(PACKAGE_DIR)/packages/*.deb
	@cpack --config $(PACKAGE_DIR)/CPackConfig.cmake -B $(PACKAGE_DIR)/packages >/dev/null
	@ls $(PACKAGE_DIR)/packages/*.deb

# Long checks under load, in the optimised build (a few minutes): 60 s of mixed
# load on the file server inside the running program.
check-hard: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS) --target Brevina_LMS_App brevina-mirror brevina-bundle
	@BUILD_DIR=build/release ./bench/in_app_load.sh

# The tests of the threaded subsystems (runtime, server, http, media, bridge)
# under ThreadSanitizer, in their own build (build/tsan; a few minutes, not
# part of `make test`). Any report fails.
check-threads: deps
	@./scripts/check-threads.sh

# Benchmarks against their references, in one optimised build.
bench: deps
	@./scripts/bench.sh

# Every libFuzzer target in turn, FUZZ_SECONDS each (not part of `make test`).
FUZZ_SECONDS ?= 60
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz.sh

clean:
	rm -rf build
