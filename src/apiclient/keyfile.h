// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Every touch of the key file. Whatever interrupts a change, SIGKILL too, the file holds
// the old key or the new one whole, or (a first store) is not there. flock(2) keeps other
// runs out; a wait for it says so after a second, and signals end it. Only a regular file
// of at most 64 KiB, through any links, is read or written. Fatal errors name the step
// and the path in the visible form.

// What became of a key handed to storeKeyFile or rewriteKeyFile.
enum class KeyFileResult {
  Stored,            // the key file holds the key
  AnotherCameFirst,  // a first store found a key file another run made meanwhile: kept
  NotUsable,         // the path leads to no file orvex can use: nothing was written
  TooLarge,          // the path leads to a regular file over 64 KiB: nothing was written
};

// Whether nothing is at path, through any links (ENOENT): no key is stored.
[[nodiscard]] bool keyFileMissing(const std::string& path);

// The key file's content, unchanged, or nullopt when there is none orvex can use or it
// cannot be read.
[[nodiscard]] std::optional<std::string> readKeyFile(const std::string& path);

// Makes the key file at path with key and mode 0600, whole or not at all: written and
// synced beside it, then linked into place; through a symbolic link, where it leads.
// Something already at path is kept. Fatal: the file cannot be made or written.
[[nodiscard]] KeyFileResult storeKeyFile(const std::string& path, std::string_view key);

// Replaces the key in the existing key file in place (inode, mode and link stay): padded
// with spaces to the old length in one write, cut, synced; a failed step puts the old
// key back before the fatal error. Fatal: the file is missing, or cannot be opened,
// locked or written.
[[nodiscard]] KeyFileResult rewriteKeyFile(const std::string& path, std::string_view key);

// What removeKeyFile took away.
struct KeyFileRemoval {
  bool Link = false;  // path was a symbolic link, removed; the file it names is kept
  // Where that link led, fully resolved; nullopt when it named no file.
  std::optional<std::string> Target;
  bool TargetIsRegular = true;  // false: Target is a directory, a device or a FIFO
};

// Removes the key file, or the link that path is (never the file it names); a missing
// one is no error. Fatal: the removal fails.
[[nodiscard]] KeyFileRemoval removeKeyFile(const std::string& path);
