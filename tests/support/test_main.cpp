// SPDX-License-Identifier: MIT
// Entry of the sandboxed test binaries: the sandbox comes before gtest, which may start threads.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/sandbox.h"

namespace {

// gtest writes the list of tests (CMake's test discovery asks for one as JSON) or a report
// where --gtest_output names. That directory is the one left writable in the read-only
// sandbox, and the flag is made to name it absolutely, since the sandbox moves the working
// directory. The empty text when no such flag is given.
std::string keepOutputWritable(int argc, char** argv) {
  constexpr std::string_view FLAG = "--gtest_output=";
  static std::string absoluteFlag;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (!arg.starts_with(FLAG)) continue;
    const std::string_view value = arg.substr(FLAG.size());
    const std::size_t colon = value.find(':');
    const std::string_view format = value.substr(0, colon);
    const std::filesystem::path path(colon == std::string_view::npos ? ""
                                                                     : value.substr(colon + 1));
    // "json:DIR/" names a directory, "json:FILE" a file, a bare "json" the working directory.
    const bool namesDirectory = path.empty() || value.ends_with('/');
    std::filesystem::path given = namesDirectory ? path : path.parent_path();
    if (given.empty()) given = ".";
    // gtest would make a missing directory itself, which the sandbox no longer lets it.
    std::error_code error;
    std::filesystem::create_directories(given, error);
    const std::filesystem::path directory = std::filesystem::canonical(given, error);
    if (error) return {};
    absoluteFlag = std::string(FLAG) + std::string(format) + ":" + directory.string() + "/";
    if (!namesDirectory) absoluteFlag += path.filename().string();
    argv[i] = absoluteFlag.data();
    return directory.string();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  orvextest::EnterSandbox(keepOutputWritable(argc, argv));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
