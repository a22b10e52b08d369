# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the packaging tests: failure counting, skipping, a scratch directory removed
# on exit, a build configured for an install prefix, and the check of an installed tree
# against a list of files.

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Ends the test as skipped (exit status 77, which CTest reports as a skip) for want of
# something the machine lacks. With ORVEX_TEST_NO_SKIP=1, as `make test` sets, a test
# that cannot run is a failure instead.
skip() {
  if [[ ${ORVEX_TEST_NO_SKIP:-} == 1 ]]; then
    echo "FAIL: $* (ORVEX_TEST_NO_SKIP=1: a test that cannot run fails)"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

# Skips unless every command named is on PATH.
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool not found"
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Configures TREE as `make install PREFIX=...` configures its build (Release, from
# SOURCE_DIR, no tests) for the install prefix PREFIX, and builds what has changed.
build_for_prefix() {
  local source=$1 tree=$2 prefix=$3
  if ! { cmake --log-level=WARNING -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release \
    -DORVEX_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$prefix" && cmake --build "$tree" -j"$(nproc)"; } \
    >"$scratch/build.log" 2>&1; then
    cat "$scratch/build.log"
    echo "FAIL: $source does not build in $tree for the prefix $prefix"
    exit 1
  fi
}

# Compares the files under ROOT with LIST, whose lines are relative to ROOT; then checks
# modes (files in a bin directory 0755, everything else 0644) and that the installed
# orvex prints VERSION.
check_tree() {
  local root=$1 list=$2 version=$3
  local actual expected
  actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
  expected=$(LC_ALL=C sort "$list")
  if [[ $actual != "$expected" ]]; then
    fail "installed files differ from $list:"
    diff <(echo "$expected") <(echo "$actual") || true
  fi
  local file mode binary=""
  while IFS= read -r file; do
    [[ -e $root/$file ]] || continue
    mode=$(stat -c %a "$root/$file")
    if [[ $file == bin/* || $file == */bin/* ]]; then
      [[ $mode == 755 ]] || fail "$file has mode $mode, not 755"
      [[ $file == *bin/orvex ]] && binary=$root/$file
    else
      [[ $mode == 644 ]] || fail "$file has mode $mode, not 644"
    fi
  done <<<"$expected"
  [[ -n $binary ]] || return 0
  local printed
  printed=$("$binary" --version 2>&1) || fail "$binary --version failed"
  [[ $printed == "$version" ]] || fail "orvex --version printed '$printed', not '$version'"
}

# Checks that an installed binary is stripped as Debian's dh_strip leaves one: no symbol
# table, no debug information, no .comment section.
check_stripped() {
  local binary=$1 sections
  sections=$(readelf -SW "$binary" | grep -oE '\.(symtab|debug_[a-z]+|comment)\b' |
    sort -u | tr '\n' ' ' || true)
  [[ -z $sections ]] || fail "$binary is not stripped: it has $sections"
}
