# Thin wrapper over CMake. `make run ARGS='show disk usage'` builds and runs orvex;
# `make test` builds and runs every test, plain and under ASan/UBSan, then fuzzes.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_CONFIGURE = cmake --log-level=WARNING -S .

.PHONY: run build test test-plain test-sanitize fuzz deps-build deps-test clean

run: build
	@$(BUILD)/release/orvex $(ARGS)

build: deps-build
	@$(CMAKE_CONFIGURE) -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
	@cmake --build $(BUILD)/release -j$(JOBS) -- --no-print-directory -s

test: test-plain test-sanitize fuzz

test-plain: deps-test
	$(CMAKE_CONFIGURE) -B $(BUILD)/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_TESTS=ON
	cmake --build $(BUILD)/test -j$(JOBS)
	ctest --test-dir $(BUILD)/test --output-on-failure -j$(JOBS)

test-sanitize: deps-test
	$(CMAKE_CONFIGURE) -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DORVEX_TESTS=ON -DORVEX_SANITIZE=ON
	cmake --build $(BUILD)/sanitize -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(BUILD)/sanitize --output-on-failure -j$(JOBS)

fuzz: deps-test

deps-build:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

clean:
	rm -rf $(BUILD)
