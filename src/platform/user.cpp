// SPDX-License-Identifier: MIT
#include "platform/user.h"

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error.h"

// Finds the home directory through the user database entry of the real user ID, without consulting
// HOME; a failed lookup or a missing entry throws FatalError.
std::string homeDirectory() {
  const uid_t uid = ::getuid();
  std::vector<char> buffer(1024);
  passwd entry{};
  passwd* found = nullptr;
  int err = 0;
  while ((err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
    buffer.resize(buffer.size() * 2);
  const std::string userid = std::to_string(uid);
  if (err != 0) throw FatalError("user: lookup userid " + userid + ": " + systemErrorText(err));
  if (found == nullptr) throw FatalError("user: unknown userid " + userid);
  // pw_dir points into buffer, so it is copied into the returned string before buffer goes.
  return entry.pw_dir;
}
