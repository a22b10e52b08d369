// SPDX-License-Identifier: MIT
#include "apiclient/keyfile.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/error.h"
#include "platform/fd.h"
#include "platform/filelock.h"
#include "platform/signals.h"
#include "terminal/console.h"
#include "text/visibletext.h"

namespace {

// Far more than any key; a larger file is something else.
constexpr off_t KEY_FILE_LIMIT = 64 << 10;
constexpr std::string_view WAITING_LINE = "Waiting for another orvex to release the key file.\n";
// How long a wait for the lock goes on before it says so, and how often it looks meanwhile.
constexpr auto QUIET_WAIT = std::chrono::seconds(1);
constexpr auto LOCK_POLL = std::chrono::milliseconds(10);
// As many links as the kernel follows in one path.
constexpr int LINK_LIMIT = 40;

// The one rule for a key file orvex can use.
bool usable(const struct stat& status) {
  return S_ISREG(status.st_mode) && status.st_size <= KEY_FILE_LIMIT;
}

// Why a file that is not usable cannot be the key file.
KeyFileResult unusable(const struct stat& status) {
  return S_ISREG(status.st_mode) ? KeyFileResult::TooLarge : KeyFileResult::NotUsable;
}

// The path comes from the user database, so a fatal error shows it with every byte visible.
[[noreturn]] void fail(std::string_view step, const std::string& path, int err) {
  throwSystemError(step, visibleLine(path), err);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory that holds name, as name spells it.
std::string parentOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// For as long as it lives the key file is changing: every signal that would end or stop
// orvex is held back, and a file-size limit makes a write fail with EFBIG instead of
// ending orvex by SIGXFSZ. The mask comes back first, while SIGXFSZ is still ignored, so
// a SIGXFSZ that a failed write raised is dropped.
class FileChange {
public:
  FileChange() : sizeLimitIsAnError_({SIGXFSZ}, SIG_IGN), held_(signalsThatEndOrStop()) {}

private:
  SignalHandlers sizeLimitIsAnError_;
  SignalsHeldBack held_;
};

// Takes kind of lock on fd, waiting as long as another process holds it; after
// QUIET_WAIT of waiting it says so once. Nothing is held back meanwhile, so Ctrl-C, TERM
// and HUP end the wait at once.
FileLock waitForLock(int fd, LockKind kind) {
  const auto quietUntil = std::chrono::steady_clock::now() + QUIET_WAIT;
  do {
    FileLock lock(fd, kind, LockWait::DontWait);
    if (lock.held() || errno != EWOULDBLOCK) return lock;
    std::this_thread::sleep_for(LOCK_POLL);
  } while (std::chrono::steady_clock::now() < quietUntil);
  writeNotice(WAITING_LINE);
  return FileLock(fd, kind);
}

// The file at path, opened and, when it is a regular file, locked.
struct LockedFile {
  Fd File;
  int OpenError = 0;        // the open's errno, when File could not be opened
  struct stat Status = {};  // as the lock found it
  FileLock Lock;
  int LockError = 0;  // flock's errno when the lock could not be taken
};

// Opens path with flags and takes kind of lock on a regular file; a FIFO or device is
// never locked; OpenError says why the open failed. Opened without blocking:
// opened only for reading, a FIFO would wait for a writer, and some devices wait in open
// (a serial line for its carrier); opened for reading and writing, a FIFO never blocks
// on Linux. A file removed or replaced while this run waited for its lock (by another
// run, or --delete-key) is let go and path opened anew.
LockedFile openLocked(const std::string& path, int flags, LockKind kind) {
  for (;;) {
    LockedFile opened;
    opened.File = Fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    const int fd = opened.File.get();
    if (!opened.File.valid() || ::fstat(fd, &opened.Status) != 0) {
      opened.OpenError = errno;
      return opened;
    }
    if (!S_ISREG(opened.Status.st_mode)) return opened;
    opened.Lock = waitForLock(fd, kind);
    if (!opened.Lock.held()) {
      opened.LockError = errno;
      return opened;
    }
    if (::fstat(fd, &opened.Status) != 0) {
      opened.OpenError = errno;
      return opened;
    }
    struct stat atPath = {};
    const bool replaced =
        ::stat(path.c_str(), &atPath) == 0 ? !sameFile(atPath, opened.Status) : errno == ENOENT;
    if (!replaced) return opened;
  }
}

// Where a first store makes the key file: path itself, or where the symbolic links it is
// lead, as open(O_CREAT) would. nullopt when something is there already; a status error
// other than ENOENT counts as something there too.
std::optional<std::string> nameToCreate(std::string path) {
  for (int hops = 0; hops <= LINK_LIMIT; ++hops) {
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0)
      return errno == ENOENT ? std::optional(path) : std::nullopt;
    if (!S_ISLNK(status.st_mode)) return std::nullopt;
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length < 0 || static_cast<std::size_t>(length) == sizeof target) return std::nullopt;
    const std::string_view link(target, static_cast<std::size_t>(length));
    path = link.starts_with('/') ? std::string(link) : parentOf(path) + "/" + std::string(link);
  }
  return std::nullopt;
}

// Writes key into a new file and makes it reach the disk. Fatal: either fails.
void writeNewFile(int fd, std::string_view key, const std::string& path) {
  if (writeAt(fd, key, 0) < key.size() || ::fsync(fd) != 0) fail("write", path, errno);
}

// Removes a file's name when it goes out of scope.
class NameRemoved {
public:
  explicit NameRemoved(const std::string& name) : name_(name) {}
  ~NameRemoved() { static_cast<void>(::unlink(name_.c_str())); }
  NameRemoved(const NameRemoved&) = delete;
  NameRemoved& operator=(const NameRemoved&) = delete;

private:
  const std::string& name_;
};

// The first store where the file system has no unnamed files, or /proc is missing: the
// key goes into a file with a name of its own beside name, which is linked to name and
// then removed. A SIGKILL before the removal leaves that file behind, never a partial
// key file. false when something is at name already.
bool linkNamedFile(const std::string& name, std::string_view key, const std::string& path) {
  std::string temporary = name + ".XXXXXX";
  const Fd file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) fail("open", path, errno);
  const NameRemoved removed(temporary);
  writeNewFile(file.get(), key, path);
  if (::link(temporary.c_str(), name.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  fail("link", path, errno);
}

// Makes the file name with key, whole or not at all: an unnamed file (O_TMPFILE) in
// name's directory, written, synced and then linked to name. false when something is at
// name already: linkat never replaces a name, so another run's key file stays.
bool linkNewFile(const std::string& name, std::string_view key, const std::string& path) {
  const FileChange change;
  const Fd file(::open(parentOf(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  // EISDIR: a kernel that does not know O_TMPFILE.
  if (!file.valid() && (errno == EOPNOTSUPP || errno == EISDIR))
    return linkNamedFile(name, key, path);
  if (!file.valid()) fail("open", path, errno);
  writeNewFile(file.get(), key, path);
  // Linking by descriptor (AT_EMPTY_PATH) needs a capability; through /proc it does not.
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno == ENOENT) return linkNamedFile(name, key, path);
  fail("link", path, errno);
}

// Where the link at path leads, every link on the way resolved; nullopt when that is no
// file. Where a directory on the way cannot be searched, the link's own text, as a path.
std::optional<std::string> resolvedLink(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return std::string(resolved);
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  if (length < 0 || static_cast<std::size_t>(length) == sizeof target) return std::nullopt;
  const std::string link(target, static_cast<std::size_t>(length));
  return link.starts_with('/') ? link : parentOf(path) + "/" + link;
}

}  // namespace

bool keyFileMissing(const std::string& path) {
  struct stat status = {};
  return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

std::optional<std::string> readKeyFile(const std::string& path) {
  const LockedFile opened = openLocked(path, O_RDONLY, LockKind::Shared);
  if (opened.OpenError != 0 || !usable(opened.Status)) return std::nullopt;
  // Where the file system takes no locks (LockError), the file is read without one.
  return readToEnd(opened.File.get(), KEY_FILE_LIMIT);
}

KeyFileResult storeKeyFile(const std::string& path, std::string_view key) {
  for (;;) {
    const std::optional<std::string> name = nameToCreate(path);
    if (name && linkNewFile(*name, key, path)) return KeyFileResult::Stored;
    // Opened as an update would, so a directory fails the same way. The lock waits for
    // a run that is still changing the file.
    const LockedFile there = openLocked(path, O_RDWR, LockKind::Shared);
    // Gone again: a delete, or an older orvex that failed its own first store.
    if (there.OpenError == ENOENT) continue;
    if (there.OpenError != 0) fail("open", path, there.OpenError);
    return usable(there.Status) ? KeyFileResult::AnotherCameFirst : unusable(there.Status);
  }
}

KeyFileResult rewriteKeyFile(const std::string& path, std::string_view key) {
  const LockedFile opened = openLocked(path, O_RDWR, LockKind::Exclusive);
  if (opened.OpenError == ENOENT)
    throw FatalError(systemErrorMessage("open", visibleLine(path), ENOENT) +
                     " (no key is stored yet: the first request asks for one and stores it)");
  if (opened.OpenError != 0) fail("open", path, opened.OpenError);
  if (!usable(opened.Status)) return unusable(opened.Status);
  if (!opened.Lock.held()) fail("lock", path, opened.LockError);
  const int fd = opened.File.get();
  const std::optional<std::string> old =
      readAt(fd, static_cast<std::size_t>(opened.Status.st_size), 0);
  if (!old) fail("read", path, errno);

  // Spaces after the key cover what is left of the old one: a kill between the write and
  // the cut leaves the new key and spaces, which every reader of the key trims. A kill
  // lands before or after the write itself, which the kernel cuts short only between
  // pages: a file of up to 4 KiB, as any real key is, changes in one piece.
  std::string padded(key);
  if (padded.size() < old->size()) padded.resize(old->size(), ' ');
  const FileChange change;
  const std::size_t written = writeAt(fd, padded, 0);
  // The step that failed, or nullptr.
  const char* failed = [&]() -> const char* {
    if (written < padded.size()) return "write";
    if (padded.size() > key.size() && ::ftruncate(fd, static_cast<off_t>(key.size())) != 0)
      return "truncate";
    // Some write errors (NFS) show only here.
    if (::fsync(fd) != 0) return "write";
    return nullptr;
  }();
  if (failed == nullptr) return KeyFileResult::Stored;
  const int err = errno;
  // Only bytes that existed are written again, which needs no new room, so this works
  // where the write met a size limit or a full disk. Best effort: the first error is
  // the one reported.
  static_cast<void>(
      writeAt(fd, std::string_view(*old).substr(0, std::min(written, old->size())), 0));
  [[maybe_unused]] const int ignored = ::ftruncate(fd, static_cast<off_t>(old->size()));
  fail(failed, path, err);
}

KeyFileRemoval removeKeyFile(const std::string& path) {
  KeyFileRemoval removal;
  struct stat status = {};
  if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    removal.Link = true;
    removal.Target = resolvedLink(path);
    struct stat target = {};
    if (removal.Target && ::stat(path.c_str(), &target) == 0)
      removal.TargetIsRegular = S_ISREG(target.st_mode);
  }
  if (::unlink(path.c_str()) == 0) return removal;
  if (errno == ENOENT) return {};
  fail("remove", path, errno);
}
