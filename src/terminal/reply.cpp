#include "terminal/reply.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "terminal/dialogue.h"
#include "terminal/hiddeninput.h"

namespace {

// One line of standard input without its line end, or nullopt at end of input before
// any byte. A read error ends the line like end of input does.
std::optional<std::string> readLine() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

std::string readReply(std::string_view prompt, std::string_view fallback, Echo echo) {
  std::optional<HiddenInput> hidden;
  std::optional<ShownInput> shown;
  if (echo == Echo::Hidden)
    hidden.emplace(prompt);
  else
    shown.emplace(prompt);
  writeDialogue(prompt);
  const std::optional<std::string> line = readLine();
  hidden.reset();
  shown.reset();
  if (!line) return std::string(fallback);
  const std::string_view word = firstWord(*line);
  return std::string(word.empty() ? fallback : word);
}
