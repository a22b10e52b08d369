#include "terminal/dialogue.h"

#include <asm-generic/ioctls.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "terminal/console.h"
#include "terminal/visibletext.h"

namespace {

// The size of a terminal that does not know its own, as terminals have long defaulted to.
constexpr TerminalSize UNKNOWN_SIZE = {24, 80};

// Where the dialogue goes, decided once for the whole run.
struct Channel {
  Fd ControllingTerminal;  // /dev/tty, when the dialogue goes there
  int Descriptor = STDOUT_FILENO;
  bool Terminal = false;
};

Channel decide() {
  Channel channel;
  if (::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) != 1) {
    channel.ControllingTerminal = Fd(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (channel.ControllingTerminal.valid()) channel.Descriptor = channel.ControllingTerminal.get();
  }
  channel.Terminal = ::isatty(channel.Descriptor) == 1;
  return channel;
}

// Initialised on the first call, thread-safely; after that a plain read.
const Channel& channel() {
  static const Channel decided = decide();
  return decided;
}

}  // namespace

int dialogueFd() { return channel().Descriptor; }

bool dialogueOnTerminal() { return channel().Terminal; }

TerminalSize dialogueSize() {
  if (!dialogueOnTerminal()) return {};
  winsize size{};
  if (::ioctl(dialogueFd(), TIOCGWINSZ, &size) != 0) return UNKNOWN_SIZE;
  // Each figure the terminal does not know (0) is replaced on its own.
  return {size.ws_row == 0 ? UNKNOWN_SIZE.Rows : size.ws_row,
          size.ws_col == 0 ? UNKNOWN_SIZE.Columns : size.ws_col};
}

void writeDialogue(std::string_view text) { writeTo(dialogueFd(), std::span(&text, 1)); }

void writeDialogue(std::span<const std::string_view> parts) { writeTo(dialogueFd(), parts); }

std::string asResult(std::string_view outside) {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (!terminal) return std::string(outside);
  // A CR LF line end (an HTML page from a proxy) is a line end on the screen, not "^M".
  std::string lines;
  lines.reserve(outside.size());
  for (std::size_t i = 0; i < outside.size(); ++i)
    if (outside[i] != '\r' || i + 1 == outside.size() || outside[i + 1] != '\n')
      lines += outside[i];
  return visibleText(lines);
}
