# The two commands a newcomer needs: `make run` and `make test` (see the README). Each build is
# a workflow in CMakePresets.json.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup build run check sanitize fuzz test package bench clean

setup:
	./setup.sh

build: setup
	cmake --workflow --preset build

run: build
	build/app/quellbrand

# The test suite in the ordinary build.
check:
	./setup.sh --test
	cmake --workflow --preset check

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, leaks detected.
sanitize:
	./setup.sh --test
	cmake --workflow --preset sanitize

fuzz:
	./setup.sh --test
	tools/fuzz.sh $(FUZZ_SECONDS)

# Everything CI runs.
test: check sanitize fuzz

# The Debian package, build/quellbrand_VERSION_ARCH.deb.
package:
	./setup.sh --package
	cmake --workflow --preset package

# The window on a private X server of its own (xvfb-run -a picks a free display).
bench: build
	./setup.sh --test
	xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bench/quellbrand-bench
	build/bench/quellbrand-cli-bench
	build/bench/quellbrand-bench-edit

clean:
	rm -rf build build-sanitize build-fuzz
