#include "platform/console.h"

#include <unistd.h>

#include <string>

#include "platform/fd.h"

void writeOut(std::string_view text) {
  // A failed write to standard output is passed over: there is nowhere to report it.
  static_cast<void>(writeAll(STDOUT_FILENO, text));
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
