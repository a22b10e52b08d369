#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "platform/filelock.h"
#include "platform/signals.h"

// How KeyFileRewrite opens the key file.
enum class KeyFileOpen {
  CreatingIt,    // the first store: a missing file is created with mode 0600
  ExistingOnly,  // --update-key: a missing file is an error
};

// A failed step of a rewrite: the operation, as error texts name it, and its errno.
struct KeyFileFailure {
  const char* Operation;
  int Error;
};

// The key file held for one rewrite in place, the one way the key store writes it: the
// file is opened without truncation and locked against other orvex runs, so the same
// inode, mode and link target stay and two runs never write at once. For as long as
// this lives, a file-size limit makes a write fail (instead of ending orvex by
// SIGXFSZ), and SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGTSTP are held back, taking
// effect once the file is whole again. Each caller undoes a failed overwrite its own
// way, before this goes out of scope.
class KeyFileRewrite {
public:
  // Opens path for reading and writing and waits for its lock; opens it anew when the
  // file was removed meanwhile (another run's failed first store). Fatal: the open or
  // the lock fails; a missing file with KeyFileOpen::ExistingOnly says how a key gets
  // stored first.
  KeyFileRewrite(std::string path, KeyFileOpen open);
  KeyFileRewrite(const KeyFileRewrite&) = delete;
  KeyFileRewrite& operator=(const KeyFileRewrite&) = delete;
  ~KeyFileRewrite() = default;

  // Whether the file can hold a key. A device or FIFO the path leads to is never
  // written: nothing is stored there.
  [[nodiscard]] bool isRegular() const { return S_ISREG(status_.st_mode); }
  // The file's length when the lock was taken.
  [[nodiscard]] off_t size() const { return status_.st_size; }
  // The first length bytes of the file (fewer when it is shorter). Fatal: the read fails.
  [[nodiscard]] std::string readStart(std::size_t length) const;

  // Writes key over the start of the file, makes it reach the disk, and cuts the file
  // to the key's length. nullopt when all of it succeeded.
  [[nodiscard]] std::optional<KeyFileFailure> overwrite(std::string_view key);
  // Puts back a file that overwrite failed on: start is at least the bytes overwrite
  // wrote, as they were, and size the old length. Only bytes that existed are written
  // again, which needs no new room, so this works where the failed write met a size
  // limit or a full disk. Best effort: the error that made it necessary is reported.
  void restore(std::string_view start, off_t size);
  // Removes the file that overwrite failed on, so that no empty key file stays. When
  // the path is a link, the link stays and the file it led to goes, as before the
  // file was created.
  void remove();

private:
  // Restores the signal dispositions and mask last, after the file is closed.
  SignalHandlers sizeLimitIsAnError_;
  SignalsHeldBack held_;
  std::string path_;
  Fd file_;
  FileLock lock_;
  struct stat status_ = {};
  std::size_t written_ = 0;  // bytes of the key overwrite wrote
};
