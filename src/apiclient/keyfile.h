#pragma once

#include <optional>
#include <string>
#include <string_view>

// Every touch of the key file: reading, the first store, the rewrite and the removal.
// Whatever interrupts a change, even SIGKILL, the file holds the old key or the new one
// whole, or (first store) is not there. Other orvex runs are kept out by flock(2): a
// reader takes a shared lock, a rewrite an exclusive one. A wait for the lock that lasts
// a second says so on the dialogue; signals end the wait at once with nothing changed,
// and are held back only while the file changes, taking effect once it is whole. A key
// file orvex can use is a regular file of at most 64 KiB, reached through any links;
// anything else (a FIFO, a device, a larger file) is never read or written. Fatal
// errors name the path, in the visible form, and the failed step (open, lock, read,
// write, truncate, link, remove).

// What became of a key handed to storeKeyFile or rewriteKeyFile.
enum class KeyFileResult {
  Stored,            // the key file holds the key
  AnotherCameFirst,  // a first store found a key file another run made meanwhile: kept
  NotUsable,         // the path leads to no file orvex can use: nothing was written
  TooLarge,          // the path leads to a regular file over 64 KiB: nothing was written
};

// The key file's content, unchanged, or nullopt when there is none orvex can use or it
// cannot be read.
[[nodiscard]] std::optional<std::string> readKeyFile(const std::string& path);

// Makes the key file at path with key and mode 0600, whole or not at all: the key goes
// into an unnamed file beside it (or, where the file system has none, a named one),
// reaches the disk and is then linked into place. When path is a symbolic link, the file
// is made where the link leads and the link stays. Something already at path is kept as
// it is. Fatal: the file cannot be made or written.
[[nodiscard]] KeyFileResult storeKeyFile(const std::string& path, std::string_view key);

// Replaces the key in the existing key file in place, so its inode, mode and link
// target stay: key padded with spaces to the old length in one write, then cut to its
// own length, then synced. When a step fails, the old key is put back before the fatal
// error. Fatal: the file is missing (nothing is created), or cannot be opened or locked.
[[nodiscard]] KeyFileResult rewriteKeyFile(const std::string& path, std::string_view key);

// What removeKeyFile took away.
struct KeyFileRemoval {
  bool Link = false;  // path was a symbolic link, removed; the file it names is kept
  // Where that link led, fully resolved; nullopt when it named no file.
  std::optional<std::string> Target;
};

// Removes the key file, or the link that path is (never the file it names); a missing
// one is no error. Fatal: the removal fails.
[[nodiscard]] KeyFileRemoval removeKeyFile(const std::string& path);
