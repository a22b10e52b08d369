#pragma once

#include <curl/curl.h>

#include <memory>

// Owners of libcurl's handles, released on every path out.

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;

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

struct CurlListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListCleanup>;

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

struct CurlStringFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringFree>;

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
