#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the package's autopkgtest (debian/tests) with the null backend against the
# packages that package_build.sh made in PKG_DIR. The null backend installs them on this
# machine, so the test runs only as root; orvex is purged afterwards unless it was
# installed before. Not being root is a choice of the caller, so that skip stays a skip
# even under ORVEX_TEST_NO_SKIP=1.
# Usage: autopkgtest_test.sh PKG_DIR VERSION
set -euo pipefail
# shellcheck source-path=SCRIPTDIR
pkg=$1
version=$2
source "$(dirname "$0")/lib.sh"
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: not root, and the null backend installs the package on this machine"
  exit 77
fi
need autopkgtest dpkg-query
changes=$pkg/orvex_${version}_$(dpkg --print-architecture).changes
[[ -f $changes ]] || { echo "FAIL: no $changes: packaging.package failed"; exit 1; }

installed=$(dpkg-query -W -f='${Status}' orvex 2>/dev/null || true)
status=0
autopkgtest --output-dir "$scratch/out" "$changes" -- null >"$scratch/log" 2>&1 || status=$?
[[ $installed == *"install ok installed"* ]] || dpkg --purge orvex >/dev/null 2>&1 || true
if [[ $status -ne 0 ]]; then
  cat "$scratch/log"
  fail "autopkgtest exited with status $status"
fi
grep -E '^installed +' "$scratch/out/summary" || true
[[ $failures -eq 0 ]]
