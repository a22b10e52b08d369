# SPDX-License-Identifier: MIT
# Thin wrapper over CMake. `make run ARGS='show disk usage'` builds and runs orvex;
# `make test` builds and runs every test, plain and under ASan/UBSan, then fuzzes.
# Every target first installs the Debian packages it needs (scripts/install-deps.sh) and
# keeps its build in a directory of its own under $(BUILD).
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# How long `make fuzz` fuzzes, in seconds; `make test` fuzzes for TEST_FUZZ_SECONDS.
FUZZ_SECONDS ?= 10
TEST_FUZZ_SECONDS ?= 60
# A build directory is configured once, and again when this file changes; after that,
# `cmake --build` configures again by itself when a CMakeLists.txt changes. Target
# messages are off, so a build with nothing to do prints nothing.
CMAKE_CONFIGURE = cmake --log-level=WARNING -DCMAKE_TARGET_MESSAGES=OFF -S .

# The targets run one after another; each build runs its own jobs in parallel. No
# "Entering directory" lines from the makes that CMake's builds run.
.NOTPARALLEL:
MAKEFLAGS += --no-print-directory
.PHONY: run build test test-intro test-plain test-sanitize fuzz install uninstall deb test-deb \
        lint deps-build deps-test deps-lint clean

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

# `make test` prints what it runs first and ends with one summary line per stage, which
# each stage's script leaves in its build directory. The test stages set
# ORVEX_TEST_NO_SKIP=1: a test that cannot run on this machine fails instead of skipping.
test: FUZZ_SECONDS = $(TEST_FUZZ_SECONDS)
test: test-intro test-plain test-sanitize fuzz
	@cat $(BUILD)/test/summary $(BUILD)/sanitize/summary $(BUILD)/fuzz/summary

test-intro:
	@echo "make test: every test on a RelWithDebInfo build, the same under ASan and UBSan,"
	@echo "then $(FUZZ_SECONDS) s of fuzzing shared by the targets in fuzz/. With 2 cores: about"
	@echo "3.5 minutes from a clean tree (a new machine first installs packages, a minute or two),"
	@echo "the fuzzing and 105 s more when nothing needs rebuilding. make test-plain: about 90 s"
	@echo "once built, as root: the packaging tests build the Debian package twice and run its"
	@echo "autopkgtest."

test-plain: deps-test $(BUILD)/test/CMakeCache.txt
	cmake --build $(BUILD)/test -j$(JOBS)
	@scripts/ctest-stage.sh plain $(BUILD)/test $(JOBS)

$(BUILD)/test/CMakeCache.txt: Makefile | deps-test
	$(CMAKE_CONFIGURE) -B $(@D) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_TESTS=ON

test-sanitize: deps-test $(BUILD)/sanitize/CMakeCache.txt
	cmake --build $(BUILD)/sanitize -j$(JOBS)
	@scripts/ctest-stage.sh sanitize $(BUILD)/sanitize $(JOBS) \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

$(BUILD)/sanitize/CMakeCache.txt: Makefile | deps-test
	$(CMAKE_CONFIGURE) -B $(@D) -DCMAKE_BUILD_TYPE=Debug -DORVEX_TESTS=ON -DORVEX_SANITIZE=ON

# Fuzzes every target in fuzz/, FUZZ_SECONDS shared between them; a crash, leak, hang or
# broken property fails the run and keeps the input in $(BUILD)/fuzz/artifacts/.
fuzz: deps-test $(BUILD)/fuzz/CMakeCache.txt
	@scripts/fuzz-stage.sh $(BUILD)/fuzz $(FUZZ_SECONDS) $(JOBS)

$(BUILD)/fuzz/CMakeCache.txt: Makefile | deps-test
	$(CMAKE_CONFIGURE) -B $(@D) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DORVEX_FUZZ=ON

# Installs the Release build of `make build` under $(PREFIX), staged under $(DESTDIR)
# when that is set, stripped. The build is configured for $(PREFIX) first, since the
# completions' directories are chosen by the prefix when configuring. Through sudo, the
# build runs as the user who called sudo and only the install itself as root, so the
# build tree stays that user's; the install manifest, which `make uninstall` reads, is
# handed to the build directory's owner.
AS_INVOKING_USER = $(if $(and $(SUDO_USER),$(filter 0,$(shell id -u))),runuser -u '$(SUDO_USER)' --)

install: deps-build
	@$(AS_INVOKING_USER) $(CMAKE_CONFIGURE) -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_INSTALL_PREFIX='$(PREFIX)' >&2
	@$(AS_INVOKING_USER) $(MAKE) build
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD)/release --strip
	@chown --reference=$(BUILD)/release $(BUILD)/release/install_manifest.txt

# Removes what the last `make install` installed, as its manifest lists it.
uninstall:
	@DESTDIR='$(DESTDIR)' cmake -DMANIFEST=$(BUILD)/release/install_manifest.txt \
	  -P cmake/Uninstall.cmake

# The Debian architecture `make deb` and `make test-deb` build for, from the command line
# only: a kernel build's ARCH in the environment names no Debian architecture.
ifneq ($(origin ARCH),command line)
ARCH = $(shell dpkg --print-architecture)
endif

# The Debian packages, built by dpkg-buildpackage from a git archive of HEAD
# (scripts/build-deb.sh): $(BUILD)/pkg/orvex_VERSION_ARCH.deb and its -dbgsym, the source
# package and the .changes. ARCH=arm64 cross-builds with the profiles cross and nocheck.
# DEB_BUILD_OPTIONS reaches dpkg-buildpackage (nocheck: no tests in the build).
deb:
	@scripts/install-deps.sh package $(ARCH)
	@git diff --quiet HEAD -- || echo "make deb: it builds HEAD; uncommitted changes are not in the package" >&2
	scripts/build-deb.sh $(BUILD)/pkg $(ARCH) HEAD -J$(JOBS)

# The end-to-end suite, built for this machine, against the orvex of the package that
# `make deb ARCH=...` built; another architecture's binary runs under qemu-user.
test-deb: deps-test $(BUILD)/test/CMakeCache.txt
	@scripts/install-deps.sh emulate
	cmake --build $(BUILD)/test -j$(JOBS) --target orvex_e2e_tests
	scripts/test-deb.sh $(BUILD)/test $(BUILD)/pkg $(ARCH) $(JOBS)

# Checks the layout of every source file with clang-format, runs clang-tidy over src/
# with the compile commands of $(BUILD)/pkg-lint (after writing the generated look-alike
# table there), shellcheck over the shell scripts and debian/tests/installed (following
# the files they source), and looks for merge-conflict markers in every tracked file.
# Reports every finding of all four before it fails.
LINT_FORMAT_FILES = $(shell find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | LC_ALL=C sort)
LINT_SHELL_FILES = .ci/run debian/tests/installed $(shell find scripts tests bench -name '*.sh' -type f 2>/dev/null | LC_ALL=C sort)

lint: deps-lint $(BUILD)/pkg-lint/CMakeCache.txt
	@status=0; \
	echo "clang-format --dry-run -Werror (src tests fuzz bench)"; \
	clang-format --dry-run -Werror $(LINT_FORMAT_FILES) || status=1; \
	echo "clang-tidy (src)"; \
	cmake --build $(BUILD)/pkg-lint --target orvex_lookalike_header >/dev/null || status=1; \
	run-clang-tidy -quiet -p $(BUILD)/pkg-lint '^$(CURDIR)/src/' >$(BUILD)/pkg-lint/clang-tidy.log 2>&1 || status=1; \
	sed -e 's/\x1b\[[0-9;]*m//g' -e '/ warnings\? generated\.$$/d' -e '/^clang-tidy-[0-9]* /d' \
	  -e '/^Running clang-tidy for /d' -e '/^\[ *[0-9]*\/[0-9]*\]\[[0-9.]*s\] clang-tidy-/d' -e '/^$$/d' \
	  $(BUILD)/pkg-lint/clang-tidy.log; \
	echo "shellcheck (.ci scripts tests bench debian/tests)"; \
	shellcheck --external-sources --source-path=SCRIPTDIR $(LINT_SHELL_FILES) || status=1; \
	echo "conflict markers (tracked files)"; \
	scripts/conflict-markers.sh || status=1; \
	exit $$status

$(BUILD)/pkg-lint/CMakeCache.txt: Makefile | deps-lint
	$(CMAKE_CONFIGURE) -B $(@D) -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

deps-build:
	@scripts/install-deps.sh build

deps-test:
	@scripts/install-deps.sh test

deps-lint:
	@scripts/install-deps.sh lint

clean:
	rm -rf $(BUILD)
