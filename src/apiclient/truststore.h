// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Where certificates are verified against: libcurl's built-in bundle file, or the
// system's hashed certificate directory when it has one.
struct TrustStore {
  // A PEM file loaded in full: the built-in bundle, or beside CaPath one certificate of
  // that directory; empty when unused.
  std::string CaFile;
  std::string CaPath;  // an OpenSSL hashed directory (<subject hash>.N); empty when unused
};

// Prefers the hashed directory libcurl was built with, when it exists and a hash-named
// entry leads to a file of one PEM certificate block whose body has a certificate's DER
// layout (the first in name order is CaFile; only candidates are read): OpenSSL 3
// then reads only the issuer it needs, where parsing the whole bundle costs about 40 ms
// of CPU per run. Otherwise the built-in bundle. Never fails.
[[nodiscard]] TrustStore systemTrustStore();
