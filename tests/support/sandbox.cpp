// SPDX-License-Identifier: MIT
#include "support/sandbox.h"

#include <asm/termbits.h>  // struct termios2, which TCSETSF2 names
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "support/pki.h"
#include "support/syserror.h"

namespace orvextest {
namespace {

// The sandbox's writable tmpfs, mounted over /tmp inside the mount namespace.
constexpr const char* ROOT = "/tmp";

struct SandboxState {
  bool ready = false;
  std::string failure = "EnterSandbox() was not called";
  std::string root;
  // The real /etc/ssl/certs, opened before the sandbox covered it.
  Fd systemCerts;
};

SandboxState& state() {
  static SandboxState sandbox;
  return sandbox;
}

void check(int result, const std::string& what) {
  if (result != 0) ThrowErrno(what);
}

// Writes content through open(path, flags, mode): with O_TRUNC an existing file keeps its
// inode.
void writeFile(const std::string& path, std::string_view content, int flags, mode_t mode = 0644) {
  const Fd file(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode));
  if (!file.valid()) ThrowErrno("open " + path);
  if (!writeAll(file.get(), content)) ThrowErrno("write " + path);
}

void rewriteFile(const std::string& path, std::string_view content) {
  writeFile(path, content, O_CREAT | O_TRUNC);
}

std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

void bringLoopbackUp() {
  const Fd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) ThrowErrno("socket for lo");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  check(::ioctl(socket.get(), SIOCGIFFLAGS, &request), "SIOCGIFFLAGS lo");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  check(::ioctl(socket.get(), SIOCSIFFLAGS, &request), "SIOCSIFFLAGS lo");
}

// Bind-mounts source over target. Not named bind: for a std::string argument,
// argument-dependent lookup would pick std::bind instead.
void bindMount(const std::string& source, const char* target) {
  check(::mount(source.c_str(), target, nullptr, MS_BIND, nullptr),
        std::string("bind-mount over ") + target);
}

// Remounts the mount at path read-only or writable. The flags a user namespace may not
// change on a mount it inherited (nosuid, nodev, noexec, the atime ones) stay as they are.
void remountBind(const std::string& path, bool readOnly) {
  struct statvfs status = {};
  check(::statvfs(path.c_str(), &status), "statvfs " + path);
  unsigned long flags = MS_REMOUNT | MS_BIND;
  if (readOnly) flags |= MS_RDONLY;
  for (const auto& [kept, flag] : {std::pair{ST_NOSUID, MS_NOSUID},
                                   {ST_NODEV, MS_NODEV},
                                   {ST_NOEXEC, MS_NOEXEC},
                                   {ST_NOATIME, MS_NOATIME},
                                   {ST_NODIRATIME, MS_NODIRATIME},
                                   {ST_RELATIME, MS_RELATIME}})
    if ((status.f_flag & static_cast<unsigned long>(kept)) != 0)
      flags |= static_cast<unsigned long>(flag);
  check(::mount(nullptr, path.c_str(), nullptr, flags, nullptr),
        std::string("remount ") + path + (readOnly ? " read-only" : " writable"));
}

// The mount points /proc/self/mountinfo lists, parents first, octal escapes decoded.
std::vector<std::string> mountPoints() {
  const Fd file(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  const std::optional<std::string> table = file.valid() ? readToEnd(file.get()) : std::nullopt;
  if (!table) ThrowErrno("read /proc/self/mountinfo");
  std::vector<std::string> points;
  std::istringstream lines(*table);
  for (std::string line; std::getline(lines, line);) {
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS ..."
    std::istringstream fields(line);
    std::string field, escaped;
    if (!(fields >> field >> field >> field >> field >> escaped)) continue;
    std::string point;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\' && i + 3 < escaped.size()) {
        point += static_cast<char>(std::stoi(escaped.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        point += escaped[i];
      }
    }
    points.push_back(std::move(point));
  }
  return points;
}

// Every mount of the namespace read-only, so that nothing run in the sandbox changes a
// file outside it. Where mount_setattr(2) is refused (ENOSYS, or EPERM under an older
// seccomp profile), each mount is remounted on its own.
void makeEverythingReadOnly() {
  mount_attr attributes = {};
  attributes.attr_set = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &attributes, sizeof attributes) == 0) return;
  const int err = errno;
  const std::string refused =
      "mount_setattr(/, AT_RECURSIVE, MOUNT_ATTR_RDONLY): " + systemErrorText(err);
  if (err != ENOSYS && err != EPERM) throw std::runtime_error(refused);
  try {
    for (const std::string& point : mountPoints()) remountBind(point, true);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("the machine's files cannot be made read-only: " + refused + "; " +
                             error.what());
  }
}

// A fresh tmpfs over dir, writable by everyone as /tmp is.
void mountTmpfs(const char* dir) {
  check(::mount("orvex-sandbox", dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"),
        std::string("mount a tmpfs over ") + dir);
}

// Makes dir and its missing parents, as mkdir -p does.
void makeDirectories(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("mkdir " + dir + ": " + error.message());
}

// A sysctl's value from /proc/sys (path with slashes), or the empty text when unreadable.
std::string sysctl(const std::string& path) {
  const Fd file(::open(("/proc/sys/" + path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return {};
  std::string value = readToEnd(file.get()).value_or("");
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

// What the machine lacks when unshare(CLONE_NEWUSER) fails with err, as far as errno and
// the sysctls that govern user namespaces tell.
std::string userNamespaceTrouble(int err) {
  if (err == ENOSPC) {
    const std::string limit = sysctl("user/max_user_namespaces");
    if (limit == "0") return "user namespaces are disabled: sysctl user.max_user_namespaces is 0";
    return "the user's namespace limit is reached: sysctl user.max_user_namespaces is " + limit;
  }
  if (err == EINVAL) return "the kernel has no user namespaces (CONFIG_USER_NS is off)";
  if (err != EPERM) return "user namespaces are unavailable";
  if (sysctl("kernel/unprivileged_userns_clone") == "0")
    return "unprivileged user namespaces are disabled: sysctl kernel.unprivileged_userns_clone "
           "is 0";
  if (sysctl("kernel/apparmor_restrict_unprivileged_userns") == "1")
    return "AppArmor forbids unprivileged user namespaces: sysctl "
           "kernel.apparmor_restrict_unprivileged_userns is 1";
  return "creating a user namespace is not permitted here (a container's seccomp filter or a "
         "chroot forbids it)";
}

// The directory right under /tmp that holds this program, or the empty text when it lies
// elsewhere: a checkout or build tree under /tmp would vanish under the sandbox's tmpfs,
// and with it orvex and the other programs the tests start.
std::string programTreeUnderRoot() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path root = ROOT;
  auto part = program.begin();
  for (const auto& rootPart : root)
    if (part == program.end() || *part++ != rootPart) return {};
  if (part == program.end()) return {};
  return (root / *part).string();
}

// Nothing started from here on holds a capability or can gain one: uid 0 is no longer
// given every capability at exec (SECBIT_NOROOT, locked), the bounding and ambient sets
// are emptied and no_new_privs is set, so that no set-user-ID program or file capability
// gives one back. Without CAP_SYS_ADMIN no remount or mount can make a read-only path
// writable, and a user namespace made from there holds only locked copies of these
// mounts. This process keeps its effective and permitted sets for the harness's own steps
// (a test's mount, a look at a non-dumpable orvex's /proc), and CAP_SYS_PTRACE alone as
// inheritable, which a child that traces orvex may take as ambient (RunOptions::Tracer).
void dropCapabilitiesOfWhatRuns() {
  check(::prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED, 0, 0, 0),
        "prctl(PR_SET_SECUREBITS)");
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> sets{};
  check(static_cast<int>(::syscall(SYS_capget, &header, sets.data())), "capget");
  for (__user_cap_data_struct& set : sets) set.inheritable = 0;
  sets[CAP_TO_INDEX(CAP_SYS_PTRACE)].inheritable = CAP_TO_MASK(CAP_SYS_PTRACE);
  // Before the bounding set empties: it bounds what may become inheritable.
  check(static_cast<int>(::syscall(SYS_capset, &header, sets.data())), "capset");
  check(::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0),
        "prctl(PR_CAP_AMBIENT_CLEAR_ALL)");
  // PR_CAPBSET_READ fails past the last capability the kernel knows.
  for (unsigned long cap = 0; ::prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
    check(::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0),
          "prctl(PR_CAPBSET_DROP, " + std::to_string(cap) + ")");
  check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl(PR_SET_NO_NEW_PRIVS)");
}

void enter(SandboxState& sandbox, const std::string& writable) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (threadCount() > 1) throw std::runtime_error("EnterSandbox: the process already runs threads");
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) {
    const int err = errno;
    throw std::runtime_error("unshare(CLONE_NEWUSER|CLONE_NEWNS|CLONE_NEWNET): " +
                             systemErrorText(err) + ": " + userNamespaceTrouble(err));
  }
  writeFile("/proc/self/setgroups", "deny", 0);
  writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n", 0);
  writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n", 0);
  check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make / private");
  bringLoopbackUp();

  // What the sandbox covers or shows elsewhere is opened first.
  sandbox.systemCerts = Fd(::open("/etc/ssl/certs", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sandbox.systemCerts.valid()) ThrowErrno("open /etc/ssl/certs");
  const Fd writableDir(
      writable.empty() ? -1 : ::open(writable.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!writable.empty() && !writableDir.valid()) ThrowErrno("open " + writable);
  const std::string programTree = programTreeUnderRoot();
  const Fd programTreeDir(
      programTree.empty() ? -1 : ::open(programTree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!programTree.empty() && !programTreeDir.valid()) ThrowErrno("open " + programTree);

  makeEverythingReadOnly();
  // Mounts made from here on are writable. The tmpfs goes with the namespace, so nothing
  // is left behind, even by a killed process.
  mountTmpfs(ROOT);
  if (::mount("orvex-sandbox", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0 &&
      errno != ENOENT)
    ThrowErrno("mount a tmpfs over /dev/shm");
  sandbox.root = ROOT;
  // The program's own tree stays in sight, read-only like the rest of the machine.
  if (programTreeDir.valid()) {
    makeDirectories(programTree);
    bindMount("/proc/self/fd/" + std::to_string(programTreeDir.get()), programTree.c_str());
    remountBind(programTree, true);
  }
  if (writableDir.valid()) {
    makeDirectories(writable);  // a mount point for a directory under /tmp
    bindMount("/proc/self/fd/" + std::to_string(writableDir.get()), writable.c_str());
    remountBind(writable, false);
  }

  const std::string home = SandboxHome();
  for (const std::string& dir :
       {sandbox.root + "/etc", sandbox.root + "/certs", home, sandbox.root + "/work"})
    makeDirectories(dir);
  rewriteFile(sandbox.root + "/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\n");
  rewriteFile(sandbox.root + "/etc/passwd", PasswdEntry(home));
  rewriteFile(sandbox.root + "/etc/hosts", "127.0.0.1 localhost api.openai.com\n::1 localhost\n");
  bindMount(sandbox.root + "/etc/nsswitch.conf", "/etc/nsswitch.conf");
  bindMount(sandbox.root + "/etc/passwd", "/etc/passwd");
  bindMount(sandbox.root + "/etc/hosts", "/etc/hosts");
  bindMount(sandbox.root + "/certs", "/etc/ssl/certs");

  // Every process started from here, and whatever it starts, works in the sandbox.
  for (const auto& [name, value] :
       {std::pair{"HOME", home}, {"TMPDIR", sandbox.root}, {"TMUX_TMPDIR", sandbox.root}})
    check(::setenv(name, value.c_str(), 1), std::string("setenv ") + name);
  check(::chdir((sandbox.root + "/work").c_str()), "chdir " + sandbox.root + "/work");
  dropCapabilitiesOfWhatRuns();
}

const std::string& readyRoot() {
  const SandboxState& sandbox = state();
  if (!sandbox.ready) throw std::logic_error("the sandbox is not ready: " + sandbox.failure);
  return sandbox.root;
}

// "<8 hex digits>.<anything>", the names OpenSSL's c_rehash gives its links.
bool isHashLink(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (std::strchr("0123456789abcdef", name[i]) == nullptr) return false;
  return true;
}

// Links "<hash>.N" to file, N being the first free number for that hash.
void linkByHash(const std::string& dir, const std::string& file, unsigned long hash) {
  for (int n = 0;; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.%d", hash, n);
    if (::symlink(file.c_str(), (dir + "/" + name).c_str()) == 0) return;
    if (errno != EEXIST) ThrowErrno("symlink " + dir + "/" + name);
  }
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Copies every certificate file of the real store into dir as a plain file (links
// resolved) and links it by its hash; the real bundle's content is returned instead.
std::string copySystemStore(const std::string& dir) {
  const int real = state().systemCerts.get();
  const int listing = ::fcntl(real, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) ThrowErrno("dup /etc/ssl/certs");
  const std::unique_ptr<DIR, DirCloser> entries(::fdopendir(listing));
  if (!entries) {
    ::close(listing);
    ThrowErrno("fdopendir /etc/ssl/certs");
  }
  ::rewinddir(entries.get());
  std::string bundle;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || isHashLink(name)) continue;
    const Fd file(::openat(real, name.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status = {};
    if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    const std::optional<std::string> content = readToEnd(file.get());
    if (!content) ThrowErrno("read /etc/ssl/certs/" + name);
    if (name == "ca-certificates.crt") {
      bundle = *content;
      continue;
    }
    rewriteFile(dir + "/" + name, *content);
    try {
      linkByHash(dir, name, SubjectHash(*content));
    } catch (const std::runtime_error&) {
      // Not a certificate: copied, but OpenSSL's directory lookup never asks for it.
    }
  }
  return bundle;
}

// Installs program on the calling thread as a seccomp filter. Written out by hand: a few
// instructions need no libseccomp. Only native numbers are matched, and orvex calls in
// the native ABI.
void installFilter(std::span<sock_filter> program) {
  const sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
  // Without privileges a filter needs no_new_privs, which, like the filter, is the thread's.
  check(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "prctl(PR_SET_NO_NEW_PRIVS)");
  check(static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter)),
        "seccomp(SECCOMP_SET_MODE_FILTER)");
}

// Where the low 32 bits of a call's argument lie in seccomp_data.
constexpr std::uint32_t argumentLow(std::size_t n) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + n * sizeof(std::uint64_t) +
                                    (std::endian::native == std::endian::big ? 4 : 0));
}

// Fails call number nr with err when the low 32 bits of argument n, masked with mask,
// equal one of values; allows everything else.
void deny(long nr, std::size_t n, std::uint32_t mask, std::initializer_list<std::uint32_t> values,
          int err) {
  const auto count = static_cast<std::uint8_t>(values.size());
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0,
               static_cast<std::uint8_t>(count + 2)),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentLow(n)),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask),
  };
  // Each match jumps past the rest and the allowing return to the failing one.
  std::uint8_t toFailure = count;
  for (const std::uint32_t value : values)
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, toFailure--, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  program.push_back(BPF_STMT(
      BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(err) & SECCOMP_RET_DATA)));
  installFilter(program);
}

// Runs body on a thread of its own after denying calls there with install.
void runDenying(const std::function<void()>& install, const std::function<void()>& body) {
  std::exception_ptr failure;
  std::thread([&] {
    try {
      install();
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void RunWithoutUnnamedFiles(const std::function<void()>& body) {
  runDenying([] { deny(SYS_openat, 2, O_TMPFILE, {O_TMPFILE}, EOPNOTSUPP); }, body);
}

void RunWithoutTerminalFlush(const std::function<void()>& body) {
  runDenying([] { deny(SYS_ioctl, 1, ~0U, {TCSETSF, TCSETSF2}, EIO); }, body);
}

void RunRestrictingMounts(MountRestriction restriction, const std::function<void()>& body) {
  runDenying(
      [restriction] {
        deny(SYS_mount_setattr, 0, 0, {0},
             restriction == MountRestriction::MountSetattrNotPermitted ? EPERM : ENOSYS);
        if (restriction == MountRestriction::NoMountSetattrNorRemount)
          deny(SYS_mount, 3, MS_REMOUNT, {MS_REMOUNT}, EPERM);
      },
      body);
}

void EnterSandbox(const std::string& writable) {
  SandboxState& sandbox = state();
  try {
    enter(sandbox, writable);
    sandbox.ready = true;
    sandbox.failure.clear();
  } catch (const std::exception& error) {
    sandbox.failure = std::string("sandbox unavailable: ") + error.what();
  }
}

bool DropEveryCapability() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> none{};
  return ::syscall(SYS_capset, &header, none.data()) == 0;
}

bool SandboxReady() { return state().ready; }

const std::string& SandboxFailure() { return state().failure; }

const std::string& SandboxRoot() { return state().root; }

std::string SandboxHome() { return state().root + "/home/tester"; }

std::string PasswdEntry(std::string_view home) {
  return "tester:x:" + std::to_string(::getuid()) + ":" + std::to_string(::getgid()) +
         ":orvex tester:" + std::string(home) + ":/bin/sh\n";
}

void WritePasswd(std::string_view content) { rewriteFile(readyRoot() + "/etc/passwd", content); }

void WritePrivateFile(const std::string& path, std::string_view content) {
  writeFile(path, content, O_CREAT | O_TRUNC, 0600);
}

// Entries by hash names that sort before any real one, none of them a file of one
// certificate (from 00000006.0 on shaped like one).
void addBadHashEntries(const std::string& dir, const std::string& ca, std::string key) {
  rewriteFile(dir + "/00000000.0", "");
  rewriteFile(dir + "/00000001.0", CertificateDer(ca));
  rewriteFile(dir + "/00000002.0", "junk\n" + ca);
  std::filesystem::create_directory(dir + "/00000003.0");
  check(::mkfifo((dir + "/00000004.0").c_str(), 0644), "mkfifo " + dir + "/00000004.0");
  std::filesystem::create_symlink("missing.pem", dir + "/00000005.0");
  rewriteFile(dir + "/00000006.0", ca.substr(0, ca.find("-----END CERTIFICATE-----")));
  rewriteFile(dir + "/00000007.0",
              "-----BEGIN CERTIFICATE-----\nnot base64!\n-----END CERTIFICATE-----\n");
  rewriteFile(dir + "/00000008.0",
              "-----BEGIN CERTIFICATE-----\nAAAAAAAAAAAA\n-----END CERTIFICATE-----\n");
  rewriteFile(
      dir + "/00000009.0",
      "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGUsIGJ1dCBiYXNlNjQgYWxsIHRoZSBzYW1l\n"
      "-----END CERTIFICATE-----\n");
  rewriteFile(dir + "/0000000a.0",
              ca + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  for (std::size_t at; (at = key.find("PRIVATE KEY")) != std::string::npos;)
    key.replace(at, std::string_view("PRIVATE KEY").size(), "CERTIFICATE");
  rewriteFile(dir + "/0000000b.0", key);
}

void UseTrust(Trust trust) {
  const std::string dir = readyRoot() + "/certs";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    std::filesystem::remove_all(entry.path());
  const std::string& ca = Pki().Ca.CertificatePem;
  if (trust == Trust::TestCaInDirectoryAfterBadEntries ||
      trust == Trust::TestCaInBundleAfterBadEntries) {
    addBadHashEntries(dir, ca, Pki().Ca.KeyPem);
    trust = trust == Trust::TestCaInBundleAfterBadEntries ? Trust::TestCaInBundle
                                                          : Trust::TestCaInDirectory;
  }
  std::string bundle;
  if (trust == Trust::SystemAndTestCa) bundle = copySystemStore(dir);
  if (trust == Trust::TestCaBesideBrokenBundle)
    rewriteFile(dir + "/ca-certificates.crt", "not a certificate\n");
  else if (trust != Trust::TestCaInDirectory)
    rewriteFile(dir + "/ca-certificates.crt", bundle + ca);
  if (trust != Trust::TestCaInBundle) {
    rewriteFile(dir + "/orvex-test-ca.pem", ca);
    linkByHash(dir, "orvex-test-ca.pem", SubjectHash(ca));
  }
}

}  // namespace orvextest
