// SPDX-License-Identifier: MIT
#include "terminal/dialogue.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/fd.h"
#include "text/visibletext.h"

namespace {

// The size of a terminal that does not know its own, as terminals have long defaulted to.
constexpr TerminalSize UNKNOWN_SIZE = {24, 80};

// Where the dialogue goes, decided once for the whole run.
struct Channel {
  Fd Opened;  // the terminal opened for the dialogue, when it goes to one of its own
  int Descriptor = STDOUT_FILENO;
  int Reply = STDIN_FILENO;
  bool Terminal = false;
  bool ControllingTerminal = false;
  bool ReplyTerminal = false;
  bool ReplyControllingTerminal = false;
};

// Standard input's own device, when it is a terminal that is not the controlling one
// (TIOCGSID answers only for the controlling terminal); else an invalid Fd.
Fd standardInputsOwnTerminal() {
  char name[256];
  if (::tcgetsid(STDIN_FILENO) >= 0 || ::ttyname_r(STDIN_FILENO, name, sizeof name) != 0) return {};
  return Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
}

// Whether standard output is a terminal, and the same device as standard input's.
bool standardOutputOnStandardInputsTerminal() {
  struct stat in = {};
  struct stat out = {};
  return ::isatty(STDOUT_FILENO) == 1 && ::fstat(STDIN_FILENO, &in) == 0 &&
         ::fstat(STDOUT_FILENO, &out) == 0 && in.st_rdev == out.st_rdev;
}

Channel decide() {
  Channel channel;
  if (::isatty(STDIN_FILENO) == 1) {
    // Reading and writing on one device, the one the person answers on.
    channel.Opened = standardInputsOwnTerminal();
    if (channel.Opened.valid())
      channel.Reply = channel.Opened.get();
    else if (!standardOutputOnStandardInputsTerminal())
      channel.Opened = Fd(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (channel.Opened.valid()) channel.Descriptor = channel.Opened.get();
  }
  channel.Terminal = ::isatty(channel.Descriptor) == 1;
  // TIOCGSID answers only for the controlling terminal.
  channel.ControllingTerminal = channel.Terminal && ::tcgetsid(channel.Descriptor) >= 0;
  channel.ReplyTerminal = ::isatty(channel.Reply) == 1;
  channel.ReplyControllingTerminal = channel.ReplyTerminal && ::tcgetsid(channel.Reply) >= 0;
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

bool dialogueOnControllingTerminal() { return channel().ControllingTerminal; }

int replyFd() { return channel().Reply; }

bool replyOnTerminal() { return channel().ReplyTerminal; }

bool replyOnControllingTerminal() { return channel().ReplyControllingTerminal; }

int echoFd() { return dialogueOnTerminal() ? dialogueFd() : replyFd(); }

namespace {

// Whether orvex is the foreground job of the terminal fd, or fd is no terminal that orvex
// controls (tcgetpgrp answers only for the controlling one). Async-signal-safe.
bool foregroundOn(int fd) {
  const int savedErrno = errno;
  const pid_t foreground = ::tcgetpgrp(fd);
  const bool ours = foreground == ::getpgrp() || (foreground < 0 && errno == ENOTTY);
  errno = savedErrno;
  return ours;
}

// Returns once foregroundOn(fd), as waitForReplyTerminal says.
void waitForForegroundOn(int fd) {
  // tcdrain is the one harmless call at which the kernel stops a job in the background,
  // with SIGTTOU to its process group as a write does under tostop. It returns in the
  // foreground, at once where SIGTTOU is ignored or held back (output is allowed then),
  // with EIO in an orphaned job, which nothing could bring back, and at once on a
  // terminal that is not the controlling one.
  while (::tcdrain(fd) != 0 && errno == EINTR) {
  }
}

}  // namespace

bool replyTerminalIsOurs() { return foregroundOn(replyFd()); }

bool dialogueTerminalIsOurs() { return foregroundOn(dialogueFd()); }

void waitForReplyTerminal() { waitForForegroundOn(replyFd()); }

void waitForDialogueTerminal() {
  if (!dialogueTerminalIsOurs()) waitForForegroundOn(dialogueFd());
}

TerminalSize dialogueSize() {
  if (!dialogueOnTerminal()) return {};
  winsize size{};
  if (::ioctl(dialogueFd(), TIOCGWINSZ, &size) != 0) return UNKNOWN_SIZE;
  // Each figure the terminal does not know (0) is replaced on its own.
  return {size.ws_row == 0 ? UNKNOWN_SIZE.Rows : size.ws_row,
          size.ws_col == 0 ? UNKNOWN_SIZE.Columns : size.ws_col};
}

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
