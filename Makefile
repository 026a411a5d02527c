# The two commands a newcomer needs: `make run` and `make test` (see the README).
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CTEST = QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

.PHONY: setup build run check sanitize fuzz windows-check test bench clean

setup:
	./setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quellbrand

# The test suite in the ordinary build.
check:
	./setup.sh --test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && $(CTEST)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, leaks detected.
sanitize:
	./setup.sh --test
	cmake --preset sanitize
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

fuzz:
	./setup.sh --test
	tools/fuzz.sh $(FUZZ_SECONDS)

# The parts without a window cross-built for Windows with MinGW-w64, their tests run under Wine.
windows-check:
	./setup.sh --test
	cmake --preset windows
	cmake --build build-windows -j $(JOBS)
	cd build-windows && ctest --output-on-failure -j $(JOBS)

# Everything CI runs.
test: check sanitize fuzz windows-check

bench: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/bench/quellbrand-bench

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz build-windows
