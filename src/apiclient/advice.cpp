// SPDX-License-Identifier: MIT
#include "apiclient/advice.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "apiclient/json.h"
#include "text/visibletext.h"

namespace {

// The 429 codes for an account that cannot pay for more: waiting does not help.
constexpr std::string_view BILLING_CODES[] = {
    "insufficient_quota",
    "credit_balance_exhausted",
    "organization_spend_limit_exceeded",
    "project_spend_limit_exceeded",
    "organization_usage_limit_exceeded",
    "api_key_spend_limit_exceeded",
};

bool isBillingCode(std::string_view code) {
  return std::find(std::begin(BILLING_CODES), std::end(BILLING_CODES), code) !=
         std::end(BILLING_CODES);
}

// A retired model answers either with its code or, from older deployments, only in words.
bool modelRetired(const ApiError& error) {
  return error.Code == "model_not_found" ||
         (error.Message.starts_with("The model ") &&
          error.Message.find("has been deprecated") != std::string::npos);
}

}  // namespace

std::string adviceAfterError(long status, std::string_view body, std::string_view model,
                             KeyFile keyFile) {
  if (status >= 500 && status <= 599)
    return "The API failed on its side (HTTP " + std::to_string(status) + "): try again later.\n";
  // With no key file, an empty reply to the key prompt was sent; --update-key would fail.
  if (status == 401 && keyFile == KeyFile::Missing)
    return "The API refused the key: run orvex again and type a key at its prompt.\n";
  if (status == 401) return "The API refused the key: run orvex --update-key to store another.\n";
  if (status != 429 && status != 404) return {};
  const ApiError error = decodeApiError(body);
  if (status == 404)
    return modelRetired(error) ? "The API does not serve the model " + visibleLine(model) +
                                     " to this key: install a newer orvex, or build it with "
                                     "-DORVEX_MODEL=<another model>.\n"
                               : "";
  if (isBillingCode(error.Code) || isBillingCode(error.Type))
    return "The account has no credit or has reached its spend limit: see the billing page of "
           "the OpenAI dashboard.\n";
  if (error.Code == "rate_limit_exceeded" || error.Code == "slow_down")
    return "The API is limiting requests from this key: wait a moment and try again.\n";
  return {};
}
