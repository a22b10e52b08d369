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

# Fuzzes the JSON codec for 60 s from a scratch copy of the seed corpus, so the checked-in
# seeds stay as they are; a crash, leak, hang or memory blow-up fails the run.
fuzz: deps-test
	$(CMAKE_CONFIGURE) -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DORVEX_FUZZ=ON
	cmake --build $(BUILD)/fuzz -j$(JOBS) --target json_fuzz
	rm -rf $(BUILD)/fuzz/corpus $(BUILD)/fuzz/artifacts
	mkdir -p $(BUILD)/fuzz/artifacts
	cp -R fuzz/corpus $(BUILD)/fuzz/corpus
	$(BUILD)/fuzz/fuzz/json_fuzz -max_total_time=60 -timeout=5 -rss_limit_mb=2048 -dict=fuzz/json.dict \
	  -artifact_prefix=$(BUILD)/fuzz/artifacts/ $(BUILD)/fuzz/corpus

deps-build:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

clean:
	rm -rf $(BUILD)
