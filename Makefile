# Thin wrapper over CMake. `make run ARGS='show disk usage'` builds and runs orvex;
# `make test` builds and runs every test, plain and under ASan/UBSan, then fuzzes.
# Every target first installs the Debian packages it needs (scripts/install-deps.sh) and
# keeps its build in a directory of its own under $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# A build directory is configured once, and again when this file changes; after that,
# `cmake --build` configures again by itself when a CMakeLists.txt changes. Target
# messages are off, so a build with nothing to do prints nothing.
CMAKE_CONFIGURE = cmake --log-level=WARNING -DCMAKE_TARGET_MESSAGES=OFF -S .

# The targets run one after another; each build runs its own jobs in parallel. No
# "Entering directory" lines from the makes that CMake's builds run.
.NOTPARALLEL:
MAKEFLAGS += --no-print-directory
.PHONY: run build test test-plain test-sanitize fuzz install uninstall deb lint \
        deps-build deps-test deps-package deps-lint clean

# ARGS reaches orvex as words, without the shell's quoting, expansion or globbing, so
# that `make run ARGS='what is my IP?'` asks just that. Whatever the build prints goes to
# standard error: standard output holds what orvex prints.
run: build
	@set -f; exec $(BUILD)/release/orvex $$ORVEX_RUN_ARGS
run: export ORVEX_RUN_ARGS = $(value ARGS)

build: deps-build $(BUILD)/release/CMakeCache.txt
	@cmake --build $(BUILD)/release -j$(JOBS) -- -s >&2

$(BUILD)/release/CMakeCache.txt: Makefile | deps-build
	@$(CMAKE_CONFIGURE) -B $(@D) -DCMAKE_BUILD_TYPE=Release >&2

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

# Installs the Release build of `make build` under $(PREFIX), staged under $(DESTDIR)
# when that is set, stripped. Through sudo, the build runs as the user who called sudo
# and only the install itself as root, so the build tree stays that user's; the install
# manifest, which `make uninstall` reads, is handed to the build directory's owner.
AS_INVOKING_USER = $(if $(and $(SUDO_USER),$(filter 0,$(shell id -u))),runuser -u '$(SUDO_USER)' --)

install: deps-build
	@$(AS_INVOKING_USER) $(MAKE) build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD)/release --prefix '$(PREFIX)' --strip
	@chown --reference=$(BUILD)/release $(BUILD)/release/install_manifest.txt

# Removes what the last `make install` installed, as its manifest lists it.
uninstall:
	@DESTDIR='$(DESTDIR)' cmake -DMANIFEST=$(BUILD)/release/install_manifest.txt \
	  -P cmake/Uninstall.cmake

# Builds the Debian package $(BUILD)/pkg/orvex_VERSION_ARCH.deb.
deb: deps-package $(BUILD)/pkg/CMakeCache.txt
	cmake --build $(BUILD)/pkg -j$(JOBS)
	cd $(BUILD)/pkg && cpack -G DEB

$(BUILD)/pkg/CMakeCache.txt: Makefile | deps-package
	$(CMAKE_CONFIGURE) -B $(@D) -DCMAKE_BUILD_TYPE=Release

# Checks the layout of every source file with clang-format and runs clang-tidy over
# src/ with the compile commands of $(BUILD)/pkg-lint. Reports every finding of both
# before it fails.
LINT_FORMAT_FILES = $(shell find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | LC_ALL=C sort)

lint: deps-lint $(BUILD)/pkg-lint/CMakeCache.txt
	@status=0; \
	echo "clang-format --dry-run -Werror (src tests fuzz bench)"; \
	clang-format --dry-run -Werror $(LINT_FORMAT_FILES) || status=1; \
	echo "clang-tidy (src)"; \
	run-clang-tidy -quiet -p $(BUILD)/pkg-lint '^$(CURDIR)/src/' >$(BUILD)/pkg-lint/clang-tidy.log 2>&1 || status=1; \
	sed -e 's/\x1b\[[0-9;]*m//g' -e '/ warnings\? generated\.$$/d' -e '/^clang-tidy-[0-9]* /d' \
	  $(BUILD)/pkg-lint/clang-tidy.log; \
	exit $$status

$(BUILD)/pkg-lint/CMakeCache.txt: Makefile | deps-lint
	$(CMAKE_CONFIGURE) -B $(@D) -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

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
