// SPDX-License-Identifier: MIT
// Completions: the request built from the settings and the ask, posted (transport.h),
// and the command taken from the reply.

#include <new>
#include <string>
#include <string_view>

#include "apiclient/advice.h"
#include "apiclient/apiclient.h"
#include "apiclient/apikey.h"
#include "apiclient/json.h"
#include "apiclient/keyfile.h"
#include "apiclient/markdown.h"
#include "apiclient/proxy.h"
#include "apiclient/transport.h"
#include "platform/error.h"
#include "platform/text.h"
#include "terminal/console.h"
#include "terminal/dialogue.h"
#include "text/visibletext.h"

namespace {

// The cause told for a std::bad_alloc anywhere in the exchange.
constexpr std::string_view OUT_OF_MEMORY = "out of memory";

// Throws FatalError when key, trimmed, cannot go out as the Authorization header's
// value (see apikey.h). The text says what is wrong with the key and where it lives,
// never the key.
void checkKeyAsHeaderValue(std::string_view key, const std::string& keyPath) {
  const ApiKeyProblem problem = apiKeyProblem(key);
  if (problem == ApiKeyProblem::None) return;
  // A control character is what a header value cannot carry; an over-long key is only
  // refused before sending.
  const std::string header = problem == ApiKeyProblem::ControlCharacter
                                 ? "invalid value for the Authorization header: "
                                 : "";
  throw FatalError(header + "the API key in " + visibleLine(keyPath) + " " +
                   std::string(describeApiKeyProblem(problem)) +
                   "; replace it with orvex --update-key");
}

// The POST that asks orvex's model for a command doing ask, through the proxy the
// environment names for CompletionUrl. Throws FatalError for an address that does not
// parse and a key that cannot be sent (keyPath says where it lives).
Post completionPost(const Orvex& orvex, std::string_view ask, const std::string& keyPath,
                    const ProxyEnvironment& environment) {
  const Target target = parseTarget(orvex.CompletionUrl);
  const std::string_view key = trimWhiteSpace(orvex.ApiKey);
  checkKeyAsHeaderValue(key, keyPath);
  std::string authorization = "Bearer " + std::string(key);
  // Header values go out without surrounding blanks, so an empty key sends "Bearer".
  while (authorization.back() == ' ' || authorization.back() == '\t') authorization.pop_back();
  Post request;
  request.Address = orvex.CompletionUrl;
  request.AuthorizationHeader = "Authorization: " + authorization;
  request.Proxy = proxyFor(target.Scheme, target.Host, target.Port, environment);
  request.Body = encodeRequest(OrvexRequest{
      orvex.Model, {{"system", orvex.Prompt}, {"user", std::string(ask)}}, orvex.ReasoningEffort});
  return request;
}

// Shows the body of a reply whose status is not 200, and on a terminal what mends the
// failure; a script has the body.
void showErrorReply(const Reply& reply, const std::string& model, const std::string& keyPath) {
  writeOut(asResult(reply.Body) + "\n");
  if (!dialogueOnTerminal()) return;
  const KeyFile keyFile = keyFileMissing(keyPath) ? KeyFile::Missing : KeyFile::Present;
  const std::string advice = adviceAfterError(reply.Status, reply.Body, model, keyFile);
  if (!advice.empty()) writeNotice(advice);
}

// The command in a 200 reply's body: its first choice's content, trimmed and out of any
// Markdown code; the empty text, after showing the model's refusal if it gave one.
// Throws FatalError for a body that is not the expected JSON, std::bad_alloc when
// memory runs out decoding it.
std::string commandIn(const std::string& body) {
  const std::string notExpected = "the API's reply is not the expected JSON: ";
  OrvexResponse response;
  try {
    response = decodeResponse(body);
  } catch (const FatalError& error) {
    throw FatalError(notExpected + error.what());
  }
  // A reply with no choice at all is malformed, not an empty answer: say so.
  if (response.Choices.empty()) throw FatalError(notExpected + "it holds no choices");
  const Chat& message = response.Choices.front().Message;
  const std::string_view content = trimWhiteSpace(message.Content);
  if (content.empty()) {
    // A model that declines sends its reason instead of a command: show it, so the run
    // does not end in silence. It is the model's text, so nothing in it may act on the
    // terminal, and it stays on its one labelled line, where no line of it can pass for
    // the box or a question.
    const std::string_view refusal = trimWhiteSpace(message.Refusal);
    if (!refusal.empty()) writeOut("The model declined: " + visibleLine(refusal) + "\n");
    return {};
  }
  return std::string(unwrapMarkdownCode(content));
}

}  // namespace

std::string Orvex::Completions(std::string_view ask) const {
  const ProxyEnvironment environment = ProxyEnvironment::FromProcess();
  Post request;  // its Proxy empty until chosen, and for a direct connection
  // Every failure to send the request or to read its reply, whichever part found it, is
  // told here: "POST <address>: <cause>", and the proxy it went through.
  const auto failure = [&](std::string_view cause) {
    const std::string message = "POST " + CompletionUrl + ": " + std::string(cause);
    if (request.Proxy.empty()) return FatalError(message);
    // libcurl's own texts may echo the proxy's address, credentials, line ends and all.
    return FatalError(withoutProxyCredentials(message, request.Proxy) + " (via proxy " +
                      proxyForDisplay(request.Proxy) + " from " + environment.HttpsProxyVariable +
                      ")");
  };
  Reply reply;
  try {
    request = completionPost(*this, ask, apiKeyPath(), environment);
    reply = post(request);
  } catch (const FatalError& error) {
    throw failure(error.what());
  } catch (const std::bad_alloc&) {
    throw failure(OUT_OF_MEMORY);
  }
  if (reply.Status != 200) {
    showErrorReply(reply, Model, apiKeyPath());
    return {};
  }
  try {
    return commandIn(reply.Body);
  } catch (const std::bad_alloc&) {
    throw failure(std::string(OUT_OF_MEMORY) + " decoding the reply");
  }
}
