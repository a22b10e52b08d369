// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

// Owns an object of a C library and frees it with that library's own function, so each
// owner is one alias: Owned<DIR, closedir>, Owned<CURL, curl_easy_cleanup>.
template <auto Free>
struct FreedWith {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

template <typename T, auto Free>
using Owned = std::unique_ptr<T, FreedWith<Free>>;
