// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include "platform/owned.h"

// Owners of libcurl's handles, released on every path out.
using CurlEasy = Owned<CURL, curl_easy_cleanup>;
using CurlMulti = Owned<CURLM, curl_multi_cleanup>;
using CurlList = Owned<curl_slist, curl_slist_free_all>;
using CurlUrl = Owned<CURLU, curl_url_cleanup>;
using CurlString = Owned<char, curl_free>;

// An easy handle's place in a multi handle, given up again before either is cleaned up,
// as libcurl asks. Declared after both, it ends first.
class CurlMultiMember {
public:
  CurlMultiMember(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~CurlMultiMember() { curl_multi_remove_handle(multi_, easy_); }
  CurlMultiMember(const CurlMultiMember&) = delete;
  CurlMultiMember& operator=(const CurlMultiMember&) = delete;

private:
  CURLM* multi_;
  CURL* easy_;
};

// libcurl's process-wide state for the lifetime of one exchange.
class CurlGlobal {
public:
  CurlGlobal() : code_(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
  ~CurlGlobal() {
    if (code_ == CURLE_OK) curl_global_cleanup();
  }
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
  [[nodiscard]] CURLcode code() const { return code_; }

private:
  CURLcode code_;
};
