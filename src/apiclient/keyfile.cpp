#include "apiclient/keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/fd.h"

namespace {

// Whether a and b are the same file.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The path with every link and ".." resolved, or path itself when that fails.
std::string resolvedPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

KeyFileRewrite::KeyFileRewrite(std::string path, KeyFileOpen open)
    : sizeLimitIsAnError_({SIGXFSZ}, SIG_IGN),
      held_({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}),
      path_(std::move(path)) {
  const int create = open == KeyFileOpen::CreatingIt ? O_CREAT : 0;
  for (;;) {
    // Read and write, so a failed update can read what to put back. Non-blocking, so a
    // FIFO without a writer cannot hold the program.
    file_ = Fd(::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | create, 0600));
    if (!file_.valid()) {
      const int err = errno;
      if (err == ENOENT && create == 0)
        throw FatalError(systemErrorMessage("open", path_, err) +
                         " (no key is stored yet: the first request asks for one and stores it)");
      throwSystemError("open", path_, err);
    }
    if (::fstat(file_.get(), &status_) != 0) throwSystemError("open", path_, errno);
    if (!isRegular()) return;
    lock_ = FileLock(file_.get());
    if (!lock_.held()) throwSystemError("lock", path_, errno);
    // The length may have changed while this run waited for the lock.
    if (::fstat(file_.get(), &status_) != 0) throwSystemError("open", path_, errno);
    // Another run removes a file only under its lock; after that the path is missing or
    // names a new file, and this run locks that one instead.
    struct stat atPath = {};
    const bool removed =
        ::stat(path_.c_str(), &atPath) == 0 ? !sameFile(atPath, status_) : errno == ENOENT;
    if (!removed) return;
    lock_ = FileLock();
  }
}

std::string KeyFileRewrite::readStart(std::size_t length) const {
  std::optional<std::string> start = readAt(file_.get(), length, 0);
  if (!start) throwSystemError("read", path_, errno);
  return std::move(*start);
}

std::optional<KeyFileFailure> KeyFileRewrite::overwrite(std::string_view key) {
  written_ = writeAt(file_.get(), key, 0);
  if (written_ < key.size()) return KeyFileFailure{"write", errno};
  // Before the cut, so that a late write error (NFS reports some only here) still
  // finds the old bytes past the key in place for restore.
  if (::fsync(file_.get()) != 0) return KeyFileFailure{"write", errno};
  if (::ftruncate(file_.get(), static_cast<off_t>(key.size())) != 0)
    return KeyFileFailure{"truncate", errno};
  return std::nullopt;
}

void KeyFileRewrite::restore(std::string_view start, off_t size) {
  static_cast<void>(writeAt(file_.get(), start.substr(0, std::min(written_, start.size())), 0));
  [[maybe_unused]] const int ignored = ::ftruncate(file_.get(), size);
}

void KeyFileRewrite::remove() {
  const std::string target = resolvedPath(path_);
  struct stat atTarget = {};
  if (::stat(target.c_str(), &atTarget) == 0 && sameFile(atTarget, status_))
    static_cast<void>(::unlink(target.c_str()));
}
