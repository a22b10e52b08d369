#include "terminal/question.h"

#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signals.h"
#include "platform/text.h"
#include "terminal/dialogue.h"
#include "terminal/signalstate.h"

namespace {

// The rows prompt (one column a byte, as orvex's prompts are ASCII) takes on a screen of
// columns, up to the one where the cursor waits after it.
std::size_t promptRows(std::string_view prompt, std::size_t columns) {
  return columns == 0 ? 1 : prompt.size() / columns + 1;
}

// One line of the reply descriptor without its line end, or nullopt at end of input before
// any byte. A read error ends the line like end of input does. While it waits, each time
// a signal of signals comes, what was typed is discarded and drawAgain runs.
template <typename DrawAgain>
std::optional<std::string> readLine(const SignalsAsInput* signals, const DrawAgain& drawAgain) {
  std::string line;
  char c = 0;
  for (;;) {
    if (signals != nullptr) {
      pollfd ready[] = {{replyFd(), POLLIN, 0}, {signals->fd(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0 && errno == EINTR) continue;
      if (ready[1].revents != 0 && !signals->take().empty()) {
        ::tcflush(replyFd(), TCIFLUSH);
        line.clear();
        drawAgain();
        continue;
      }
    }
    const ssize_t got = ::read(replyFd(), &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line += c;
  }
}

std::string firstWordOr(const std::optional<std::string>& line, std::string_view fallback) {
  if (!line) return std::string(fallback);
  const std::string_view word = firstWord(*line);
  return std::string(word.empty() ? fallback : word);
}

}  // namespace

std::string askQuestion(std::string_view prompt, std::string_view fallback,
                        const DrawnAbove& above) {
  const TerminalSize screen = dialogueSize();
  if (above) writeDialogue(above(screen, promptRows(prompt, screen.Columns)));
  // After Ctrl-Z and fg the shell has written over the line: the prompt is drawn again.
  std::optional<SignalsAsInput> continued;
  if (replyOnTerminal()) {
    continued.emplace(std::initializer_list<int>{SIGCONT});
    // A key pressed before the question was on the screen answers nothing.
    ::tcflush(replyFd(), TCIFLUSH);
  }
  writeDialogue(prompt);
  return firstWordOr(readLine(continued ? &*continued : nullptr,
                              [prompt] {
                                [[maybe_unused]] const ssize_t ignored =
                                    ::write(echoFd(), prompt.data(), prompt.size());
                              }),
                     fallback);
}

std::string askKey(std::string_view prompt) {
  std::optional<std::string> line;
  {
    const HiddenInput hidden(HiddenInput::Mode::TypedKey, prompt);
    writeDialogue(prompt);
    line = readLine(nullptr, [] {});
  }
  return firstWordOr(line, "");
}

bool isYes(std::string_view word) { return word == "y" || word == "Y"; }
