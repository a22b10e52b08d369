// SPDX-License-Identifier: MIT
#include "apiclient/apikey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing::PrintToString;

struct KeyCase {
  std::string key;
  ApiKeyProblem problem;
};

// The edges of what a bearer token may hold: tab is the one control byte a header value
// carries; every other byte below 0x20 and DEL is refused. The limit is 8 KiB exactly.
const KeyCase KEYS[] = {
    {"", ApiKeyProblem::None},
    {"sk-a\tb", ApiKeyProblem::None},
    {"sk-~ \xC2\x9B", ApiKeyProblem::None},  // space, ~ and bytes above DEL go through
    {std::string("sk-\0", 4), ApiKeyProblem::ControlCharacter},
    {"sk-\x1b[D", ApiKeyProblem::ControlCharacter},
    {"sk-\x1f", ApiKeyProblem::ControlCharacter},
    {"sk-\x7f", ApiKeyProblem::ControlCharacter},
    {std::string(API_KEY_LIMIT, 'k'), ApiKeyProblem::None},
    {std::string(API_KEY_LIMIT + 1, 'k'), ApiKeyProblem::TooLong},
    {std::string(API_KEY_LIMIT, 'k') + "\n", ApiKeyProblem::ControlCharacter},  // control first
};

TEST(ApiKeyTest, KeysThatCanNeverWorkAreNamedByTheirProblem) {
  for (const KeyCase& c : KEYS) {
    EXPECT_EQ(apiKeyProblem(c.key), c.problem) << PrintToString(c.key.substr(0, 12));
  }
}

}  // namespace
