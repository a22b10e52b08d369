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

# Packaging and linting have build directories of their own, $(BUILD)/pkg*.
PREFIX ?= /usr/local
LINT_FORMAT_FILES = $(shell find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | LC_ALL=C sort)

.PHONY: install uninstall deb lint deps-package deps-lint

# Installs the Release build of `make build` under $(PREFIX), staged under $(DESTDIR)
# when that is set, stripped. Through sudo, the build runs as the user who called sudo
# and only the install itself as root, so the build tree stays that user's; the install
# manifest, which `make uninstall` reads, is handed to the build directory's owner.
AS_INVOKING_USER = $(if $(and $(SUDO_USER),$(filter 0,$(shell id -u))),runuser -u '$(SUDO_USER)' --)

install: deps-build
	@$(AS_INVOKING_USER) $(MAKE) --no-print-directory build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD)/release --prefix '$(PREFIX)' --strip
	@chown --reference=$(BUILD)/release $(BUILD)/release/install_manifest.txt

# Removes what the last `make install` installed, as its manifest lists it.
uninstall:
	@DESTDIR='$(DESTDIR)' cmake -DMANIFEST=$(BUILD)/release/install_manifest.txt \
	  -P cmake/Uninstall.cmake

# Builds the Debian package $(BUILD)/pkg/orvex_VERSION_ARCH.deb.
deb: deps-package
	$(CMAKE_CONFIGURE) -B $(BUILD)/pkg -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/pkg -j$(JOBS)
	cd $(BUILD)/pkg && cpack -G DEB

# Checks the layout of every source file with clang-format and runs clang-tidy over
# src/ with the compile commands of $(BUILD)/pkg-lint. Reports every finding of both
# before it fails.
lint: deps-lint
	$(CMAKE_CONFIGURE) -B $(BUILD)/pkg-lint -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
	@status=0; \
	echo "clang-format --dry-run -Werror (src tests fuzz bench)"; \
	clang-format --dry-run -Werror $(LINT_FORMAT_FILES) || status=1; \
	echo "clang-tidy (src)"; \
	run-clang-tidy -quiet -p $(BUILD)/pkg-lint '^$(CURDIR)/src/' >$(BUILD)/pkg-lint/clang-tidy.log 2>&1 || status=1; \
	sed -e 's/\x1b\[[0-9;]*m//g' -e '/ warnings\? generated\.$$/d' -e '/^clang-tidy-[0-9]* /d' \
	  $(BUILD)/pkg-lint/clang-tidy.log; \
	exit $$status

deps-build:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

deps-package:
	@scripts/install-deps.sh package

deps-lint:
	@scripts/install-deps.sh lint

clean:
	rm -rf $(BUILD)
