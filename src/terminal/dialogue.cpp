#include "terminal/dialogue.h"

#include <asm-generic/ioctls.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <span>
#include <string_view>

#include "terminal/console.h"

int dialogueFd() { return STDOUT_FILENO; }

bool dialogueOnTerminal() {
  static const bool terminal = ::isatty(dialogueFd()) == 1;
  return terminal;
}

TerminalSize dialogueSize() {
  winsize size{};
  if (::ioctl(dialogueFd(), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return {};
  return {size.ws_row, size.ws_col};
}

void writeDialogue(std::string_view text) { writeTo(dialogueFd(), std::span(&text, 1)); }

void writeDialogue(std::span<const std::string_view> parts) { writeTo(dialogueFd(), parts); }
