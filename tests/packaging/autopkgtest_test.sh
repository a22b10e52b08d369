#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the package's autopkgtest (debian/tests) with the null backend against the
# packages that package_build.sh made in PKG_DIR. The null backend installs them on the
# machine it runs on, so the test runs only as root, and there in a mount and PID
# namespace of its own whose file systems are overlays of the machine's, their writes in
# memory: what the installation changes is gone when the test ends, and the machine's
# packages are as they were, which the test checks. Only a machine that says it is
# throwaway (CI=true, as CI's run sets) installs for real; orvex is purged afterwards
# there unless it was installed before. Not being root is a choice of the caller, so that
# skip stays a skip even under ORVEX_TEST_NO_SKIP=1.
# Usage: autopkgtest_test.sh PKG_DIR VERSION
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

# Ends the set-up in the namespace; the caller skips with the reason.
cannot_isolate() {
  echo "cannot keep the installation off the machine: $*"
  exit 77
}

# In the namespace (autopkgtest_test.sh --overlaid BASE OUT COMMAND...): every file system
# but /proc, /sys, /dev and /run becomes an overlay at BASE/root with its upper layer in a
# tmpfs on BASE (one that cannot be overlaid is bound read-only), OUT stays the machine's,
# and COMMAND runs with BASE/root as its root. pivot_root, not chroot: in a chroot no user
# namespace can be made, and the end-to-end suite needs them.
if [[ ${1:-} == --overlaid ]]; then
  base=$2 out=$3
  shift 3
  root=$base/root
  mapfile -t points < <(findmnt -rn -o TARGET)
  mount -t tmpfs -o mode=0755 orvex-overlay "$base" || cannot_isolate "no tmpfs on $base"
  mkdir "$root"
  layer=0
  for point in "${points[@]}"; do
    point=$(printf '%b' "$point")  # findmnt escapes spaces and the like as \xNN
    case $point in /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | /run | /run/*) continue ;; esac
    layer=$((layer + 1))
    mkdir "$base/upper$layer" "$base/work$layer"
    mount -t overlay orvex-overlay \
      -o "lowerdir=$point,upperdir=$base/upper$layer,workdir=$base/work$layer" "$root$point" &&
      continue
    [[ $point != / ]] || cannot_isolate "no overlay over / (overlayfs missing?)"
    { mount --bind "$point" "$root$point" && mount -o remount,bind,ro "$root$point"; } ||
      cannot_isolate "$point can be neither overlaid nor bound read-only"
  done
  mount -t proc orvex-proc "$root/proc" || cannot_isolate "no /proc for the namespace"
  mount --rbind /dev "$root/dev" || cannot_isolate "no /dev"
  mount -t sysfs -o ro orvex-sys "$root/sys" || cannot_isolate "no read-only /sys"
  mount -t tmpfs -o mode=0755 orvex-run "$root/run" || cannot_isolate "no tmpfs on /run"
  # A resolver configuration kept under /run (systemd-resolved) is copied, so that apt
  # still finds the mirrors.
  resolver=$(readlink -f /etc/resolv.conf || true)
  if [[ $resolver == /run/* && -f $resolver ]]; then
    mkdir -p "$root${resolver%/*}"
    cp "$resolver" "$root$resolver"
  fi
  mount --bind "$out" "$root$out" || cannot_isolate "$out cannot be kept writable"
  cd "$root"
  mkdir .orvex-old-root
  pivot_root . .orvex-old-root || cannot_isolate "pivot_root refused"
  umount -l /.orvex-old-root
  rmdir /.orvex-old-root
  cd /
  exec "$@"
fi

pkg=$(realpath "$1")  # the namespace starts in /
version=$2
source "$(dirname "$0")/lib.sh"
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: not root, and the null backend installs the package on the machine it runs on"
  exit 77
fi
need autopkgtest dpkg-query
changes=$pkg/orvex_${version}_$(dpkg --print-architecture).changes
[[ -f $changes ]] || { echo "FAIL: no $changes: packaging.package failed"; exit 1; }
packages() { dpkg-query -W -f='${Package}:${Architecture} ${Version} ${Status}\n' | LC_ALL=C sort; }

before=$(packages)
mkdir "$scratch/out" "$scratch/overlay"
run=(autopkgtest --output-dir "$scratch/out" "$changes" -- null)
status=0
if [[ ${CI:-} == true ]]; then
  "${run[@]}" >"$scratch/log" 2>&1 || status=$?
  grep -q '^orvex:[^ ]* [^ ]* install ok installed$' <<<"$before" ||
    dpkg --purge orvex >/dev/null 2>&1 || true
else
  need unshare pivot_root findmnt
  unshare --mount --propagation private --pid --fork --kill-child -- \
    "$0" --overlaid "$scratch/overlay" "$scratch/out" "${run[@]}" >"$scratch/log" 2>&1 ||
    status=$?
  if [[ $status -eq 77 ]]; then
    skip "$(tail -n 1 "$scratch/log")"
  fi
  after=$(packages)
  if [[ $after != "$before" ]]; then
    fail "the machine's packages changed:"
    diff <(echo "$before") <(echo "$after") || true
  fi
fi
if [[ $status -ne 0 ]]; then
  cat "$scratch/log"
  fail "autopkgtest exited with status $status"
fi
grep -E '^installed +' "$scratch/out/summary" || true
[[ $failures -eq 0 ]]
