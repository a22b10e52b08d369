// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The sandbox every end-to-end test runs in: private user, mount and network
// namespaces in which every mount is read-only but a fresh tmpfs over /tmp (the
// sandbox's root: home, working and temporary directory) and one over /dev/shm;
// /etc/nsswitch.conf, /etc/passwd, /etc/hosts and /etc/ssl/certs are files in that root,
// api.openai.com resolves to 127.0.0.1 and only the loopback interface exists. Nothing
// outside the process tree sees any of it, and nothing of it is left afterwards.

namespace orvextest {

// Enters the sandbox, and sets HOME (the root's home/tester, which the passwd entry
// names), TMPDIR and TMUX_TMPDIR there and the working directory to the root's work.
// writable, an absolute path when given, stays writable at the same path. Call first
// thing in main(), before any thread exists: a process with threads cannot join a new
// user namespace. Never throws; when a step fails SandboxFailure() says why in one line,
// naming what the machine lacks where it can, and nothing runs half isolated (see
// SandboxTest).
void EnterSandbox(const std::string& writable = "");

// Empties the calling process's inheritable, permitted and effective capability sets, for
// a child about to run a command: what EnterSandbox left it, CAP_SYS_PTRACE as inheritable
// for a tracer (RunOptions::Tracer) above all. false, with errno set, when capset fails.
// Async-signal-safe.
[[nodiscard]] bool DropEveryCapability();

[[nodiscard]] bool SandboxReady();
// Why EnterSandbox failed (or was never called); empty when the sandbox is ready.
[[nodiscard]] const std::string& SandboxFailure();
// The sandbox's root, its tmpfs over /tmp; homes and other test files go here.
[[nodiscard]] const std::string& SandboxRoot();
// The home HOME and the passwd entry name after EnterSandbox: SandboxRoot() + "/home/tester".
[[nodiscard]] std::string SandboxHome();

// The passwd line for the process's uid and gid, user "tester", with the given home.
[[nodiscard]] std::string PasswdEntry(std::string_view home);
// Rewrites what the sandbox shows as /etc/passwd, in place (same inode, so the bind
// mount sees it). Throws std::logic_error outside a ready sandbox and
// std::runtime_error when the write fails.
void WritePasswd(std::string_view content);
// Writes content to path, a file created with mode 0600 or emptied first: a stored key,
// or what a stand-in reads. Throws std::runtime_error when the write fails.
void WritePrivateFile(const std::string& path, std::string_view content);

// What /etc/ssl/certs holds: the bundle file ca-certificates.crt and hash links
// "<subject hash>.N" to single-certificate files.
enum class Trust {
  TestCa,             // the test CA alone, as the bundle and as a hash link
  TestCaInDirectory,  // the test CA as a hash link only; no bundle file
  TestCaInBundle,     // the test CA in the bundle file only; no hash links
  SystemAndTestCa,    // copies of the real store's files, their hash links and the test CA
  // The test CA as a hash link, beside a bundle file that holds no certificate.
  TestCaBesideBrokenBundle,
  // As TestCaInDirectory and TestCaInBundle, each after hash-named entries first in name
  // order that are no certificate file: empty, DER, junk, a directory, a FIFO, a dangling
  // link, a PEM certificate cut before its END line, one whose body is not base64, one
  // of twelve A's, one of base64 text, a certificate followed by a broken block, and a
  // private key labelled CERTIFICATE.
  TestCaInDirectoryAfterBadEntries,
  TestCaInBundleAfterBadEntries,
};

// Empties /etc/ssl/certs and fills it for trust. Throws like WritePasswd.
void UseTrust(Trust trust);

// Runs body on a thread of its own on which opening an unnamed file (O_TMPFILE) fails
// with EOPNOTSUPP, as on a file system without them (NFS); so does it in every process
// started from there, orvex included. A seccomp filter cannot be taken back, so it ends
// with the thread. An exception from body is thrown again here; one from setting up the
// filter is a std::runtime_error.
void RunWithoutUnnamedFiles(const std::function<void()>& body);

// As RunWithoutUnnamedFiles, where setting a terminal's modes after a flush, as
// tcsetattr(TCSAFLUSH) does (TCSETSF, or TCSETSF2 in newer C libraries), fails with EIO.
void RunWithoutTerminalFlush(const std::function<void()>& body);

// The ways a kernel or a seccomp profile may keep the sandbox from making the machine's
// files read-only, for RunRestrictingMounts.
enum class MountRestriction {
  NoMountSetattr,            // mount_setattr(2) fails with ENOSYS, as before Linux 5.12
  MountSetattrNotPermitted,  // it fails with EPERM, as under an older seccomp profile
  NoMountSetattrNorRemount,  // as NoMountSetattr, and mount(2) with MS_REMOUNT fails with EPERM
};

// As RunWithoutUnnamedFiles, with mounts restricted as restriction says.
void RunRestrictingMounts(MountRestriction restriction, const std::function<void()>& body);

}  // namespace orvextest
