// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// The home-directory field of the user-database entry for the process's real user id,
// unchanged. HOME is not consulted. Throws FatalError when the lookup fails or finds
// no entry.
[[nodiscard]] std::string homeDirectory();
