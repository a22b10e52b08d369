#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

void writeOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void writeOutOnCleanLine(std::string_view text) {
  if (!stdoutIsTerminal()) {
    writeOut(text);
    return;
  }
  std::string line(STATUS_LINE_ERASER);
  line += text;
  writeOut(line);
}
