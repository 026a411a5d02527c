# The two commands a newcomer needs: `make run` and `make test` (see the README). Each build is
# a workflow in CMakePresets.json.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: setup programs build run check no-window-check sanitize fuzz windows-check windows test package bench windows-bench clean

setup:
	./setup.sh

# The two programs alone, which is all that `make run` needs.
programs: setup
	cmake --workflow --preset programs

# Everything the ordinary build has: the programs, the tests, the benchmark and the generators.
build: setup
	cmake --workflow --preset build

run: programs
	build/app/quellbrand

# The test suite in the ordinary build.
check:
	./setup.sh --test
	cmake --workflow --preset check

# The tests that need no window, in a build without it: the archive layer and the companion do
# not lean on the window.
no-window-check:
	./setup.sh --test
	cmake --workflow --preset no-window-check

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, leaks detected.
sanitize:
	./setup.sh --test
	cmake --workflow --preset sanitize

fuzz:
	./setup.sh --test
	tools/fuzz.sh $(FUZZ_SECONDS)

# The parts without a window cross-built for Windows with MinGW-w64, their tests run under Wine.
windows-check:
	./setup.sh --test
	cmake --workflow --preset windows-check

# The same, then a zip of quellbrand.exe, quellbrand-cli.exe and their README for Windows users
# in dist/.
windows: windows-check
	cmake --build build-windows --target quellbrand-windows-zip
	mkdir -p dist
	cp build-windows/quellbrand-cli-*-windows-x86_64.zip dist/

# Everything CI runs; the two suites last, so a run closes on their CTest summaries.
test: windows fuzz no-window-check check sanitize

# The Debian package, build/quellbrand_VERSION_ARCH.deb.
package:
	./setup.sh --package
	cmake --workflow --preset package

# The window on a private X server of its own, started as the real-window check starts it.
bench: build
	./setup.sh --test
	tools/on_private_x.sh --wm --screen 1280x1024 build/bench/quellbrand-bench
	build/bench/quellbrand-cli-bench
	build/bench/quellbrand-bench-edit

# The window's figures on Windows: its benchmark cross-built and run under Wine, on a private X
# server under openbox as make bench runs the Linux window. Not part of make test.
windows-bench:
	./setup.sh --test
	cmake --preset windows
	cmake --build build-windows --target quellbrand-bench-windows
	tools/on_private_x.sh --wm cmake/wine-run.sh build-windows/bench/quellbrand-bench-windows.exe

clean:
	rm -rf build build-sanitize build-fuzz build-no-window build-windows dist
