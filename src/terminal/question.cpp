#include "terminal/question.h"

#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>  // IWYU pragma: keep (SIGCONT, SIGWINCH)
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signals.h"
#include "platform/text.h"
#include "terminal/console.h"
#include "terminal/dialogue.h"
#include "terminal/hiddeninput.h"

namespace {

// The rows prompt (one column a byte, as orvex's prompts are ASCII) takes on a screen of
// columns, up to the one where the cursor waits after it.
std::size_t promptRows(std::string_view prompt, std::size_t columns) {
  return columns == 0 ? 1 : prompt.size() / columns + 1;
}

// What reading a reply gave: a line without its line end, nothing at end of input before
// any byte, or a read error (a terminal that an orphaned job may not read, a directory).
struct ReadLine {
  std::optional<std::string> Line;
  bool Failed = false;
  bool LineEnd = false;  // the line ended with a line end, not at end of input
};

// One line of the reply descriptor. While it waits, each time signals come (a burst
// counts once), what was typed is discarded and drawAgain runs.
template <typename DrawAgain>
ReadLine readLine(const SignalsAsInput* signals, const DrawAgain& drawAgain) {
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
    if (got < 0) return {std::nullopt, true};
    if (got == 0) return {line.empty() ? std::nullopt : std::optional(line)};
    if (c == '\n') return {line, false, true};
    line += c;
  }
}

// A reply that could not be read is the empty word, not the fallback: nobody answered, so
// no question takes it as a yes.
std::string firstWordOr(const ReadLine& read, std::string_view fallback) {
  if (read.Failed) return {};
  if (!read.Line) return std::string(fallback);
  const std::string_view word = firstWord(*read.Line);
  return std::string(word.empty() ? fallback : word);
}

// Whether the reply terminal shows a typed line end itself (echo, or echo of line ends
// alone, on); taken as shown when its settings cannot be read, as before.
bool echoesLineEnd() {
  termios settings{};
  return ::tcgetattr(replyFd(), &settings) != 0 || (settings.c_lflag & (ECHO | ECHONL)) != 0;
}

// After a reply read from a terminal, the line end the terminal did not show: at end of
// input (Ctrl-D), or with echo off (stty -echo). What comes next then starts on a line of
// its own rather than after the question, where it would pass for the reply.
void endQuestionLine(const ReadLine& read) {
  if (!replyOnTerminal() || read.Failed || (read.LineEnd && echoesLineEnd())) return;
  [[maybe_unused]] const ssize_t ignored = ::write(echoFd(), "\n", 1);
}

}  // namespace

std::string askQuestion(std::string_view prompt, std::string_view fallback,
                        const DrawnAbove& above) {
  // What goes above the question on the screen as it is now.
  const auto drawnAbove = [&above, prompt] {
    const TerminalSize screen = dialogueSize();
    return above(screen, promptRows(prompt, screen.Columns));
  };
  const bool redrawsAbove = above && dialogueOnTerminal();
  // After Ctrl-Z and fg (SIGCONT) the shell has written over the screen, and after a resize
  // (SIGWINCH) the terminal has reflowed it: the question is drawn again, below what is
  // there, with what goes above it at the new size (a resize moves a lone prompt nothing).
  std::optional<SignalsAsInput> drawAgainOn;
  if (replyOnTerminal()) {
    if (redrawsAbove)
      drawAgainOn.emplace(std::initializer_list<int>{SIGCONT, SIGWINCH});
    else
      drawAgainOn.emplace(std::initializer_list<int>{SIGCONT});
  }
  const auto drawAgain = [&] {
    if (redrawsAbove) {
      writeDialogue("\n" + drawnAbove() + std::string(prompt));
      return;
    }
    [[maybe_unused]] const ssize_t ignored = ::write(echoFd(), prompt.data(), prompt.size());
  };
  // A key pressed before the question is on the screen answers nothing. A job in the
  // background stops here until fg, so it draws the question only then, and what came
  // meanwhile is drawn with it.
  if (replyOnTerminal()) ::tcflush(replyFd(), TCIFLUSH);
  if (drawAgainOn) static_cast<void>(drawAgainOn->take());
  writeDialogue(above ? drawnAbove() + std::string(prompt) : std::string(prompt));
  const ReadLine read = readLine(drawAgainOn ? &*drawAgainOn : nullptr, drawAgain);
  endQuestionLine(read);
  return firstWordOr(read, fallback);
}

std::string askKey(std::string_view prompt) {
  ReadLine read;
  {
    const HiddenInput hidden(HiddenInput::Mode::TypedKey, prompt);
    writeDialogue(prompt);
    read = readLine(nullptr, [] {});
  }
  return firstWordOr(read, "");
}

bool isYes(std::string_view word) { return word == "y" || word == "Y"; }
