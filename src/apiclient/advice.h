// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

// Whether a key file is there now, for a refused key: --update-key needs one.
enum class KeyFile { Present, Missing };

// The line that tells the person what to do after the API answered status with body
// (see decodeApiError), ending in a line feed; the empty text where there is nothing
// better to say than the body. model is the model the request named.
[[nodiscard]] std::string adviceAfterError(long status, std::string_view body,
                                           std::string_view model, KeyFile keyFile);
