// SPDX-License-Identifier: MIT
#include "terminal/statusline.h"

#include <sys/types.h>  // IWYU pragma: keep (ssize_t)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "terminal/dialogue.h"

namespace {

// Columns of the status line on screen now, 0 when none. A signal handler reads it.
std::atomic<std::size_t> drawnColumns{0};

// Held from counting a frame or taking the eraser until the write is out, so a frame
// the spinner draws cannot land after a write that counted it erased.
std::mutex lineWrites;

// The longest eraser: "\r", the spaces, "\r" and a line end.
constexpr std::size_t LONGEST_ERASER = WIDEST_STATUS + 3;

// Writes into line the eraser of columns drawn, on a screen of screenColumns now, and
// returns its length: "\r", as many spaces, "\r"; a lone "\r" for none. A frame leaves
// the cursor at its start, so that when the screen has become narrower than the frame
// (a window edge dragged, a second tmux client), the spaces cover what the terminal made
// of it: the row it cut, or the rows it wrapped the frame over, the cursor on the first
// of them. No space could reach those rows from a cursor left at the frame's end, without
// escape codes. Then a line end follows, so that what comes next starts on a line of its
// own below the blank rows, which a terminal that rewraps would join to it again when the
// screen widens. Async-signal-safe.
std::size_t statusEraser(std::size_t columns, std::size_t screenColumns,
                         char (&line)[LONGEST_ERASER]) {
  columns = std::min(columns, WIDEST_STATUS);
  std::size_t length = 0;
  line[length++] = '\r';
  if (columns == 0) return length;
  for (std::size_t i = 0; i < columns; ++i) line[length++] = ' ';
  line[length++] = '\r';
  if (screenColumns < columns) line[length++] = '\n';
  return length;
}

// Where the status line may be drawn and erased now.
enum class Screen { Terminal, NotATerminal, Shells };

// A terminal of which orvex is a job in the background belongs to the shell meanwhile: a
// frame or an eraser there would overwrite its prompt and what the person types at it.
Screen screenNow() {
  if (!dialogueOnTerminal()) return Screen::NotATerminal;
  return dialogueTerminalIsOurs() ? Screen::Terminal : Screen::Shells;
}

// The eraser of columns: nothing on the shell's screen, where nothing of orvex is left
// to erase (a stop erased it, and the shell wrote below); a lone "\r" elsewhere than on a
// terminal.
std::string eraserOf(Screen screen, std::size_t columns) {
  if (screen == Screen::Shells) return {};
  if (screen == Screen::NotATerminal) columns = 0;
  char line[LONGEST_ERASER];
  return std::string(line, statusEraser(columns, dialogueSize().Columns, line));
}

}  // namespace

void drawStatus(std::string_view text) {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const Screen screen = screenNow();
  if (screen == Screen::Shells) {
    // Nothing drawn, nothing to erase: the status line shows again once orvex is in the
    // foreground, at the first frame after.
    drawnColumns = 0;
    return;
  }
  if (screen == Screen::NotATerminal) {
    // A file or a pipe gets the frames as they always were.
    const std::string frame = "\r" + std::string(text.substr(0, WIDEST_STATUS));
    drawnColumns = frame.size() - 1;
    static_cast<void>(writeAll(dialogueFd(), frame));
    return;
  }
  // On a terminal narrower than text, what fits, so that it never wraps; the cursor goes
  // back to its start (see statusEraser). Where the screen has become narrower than the
  // frame before, that frame is erased first: the new one would cover only its first row.
  const std::size_t room = dialogueSize().Columns;
  const std::string_view shown = text.substr(0, std::min(room, WIDEST_STATUS));
  std::string frame = room < drawnColumns ? eraserOf(screen, drawnColumns) : std::string();
  frame += "\r" + std::string(shown) + "\r";
  // Counted before the write, so a signal that comes while it is under way still
  // erases it; spaces over a frame not drawn yet do no harm.
  drawnColumns = shown.size();
  static_cast<void>(writeAll(dialogueFd(), frame));
}

void eraseStatus() {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const std::string eraser = eraserOf(screenNow(), drawnColumns.exchange(0));
  static_cast<void>(writeAll(dialogueFd(), eraser));
}

void writeClearOfStatus(int fd, std::span<const std::string_view> parts) {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const std::size_t columns = drawnColumns.exchange(0);
  const Screen screen = screenNow();
  if (screen != Screen::Terminal || columns == 0) {
    static_cast<void>(writeAll(fd, parts));
    return;
  }
  const std::string eraser = eraserOf(screen, columns);
  if (fd == dialogueFd()) {
    // One write, so nothing comes between the eraser and the text.
    std::vector<std::string_view> all = {eraser};
    all.insert(all.end(), parts.begin(), parts.end());
    static_cast<void>(writeAll(fd, all));
    return;
  }
  static_cast<void>(writeAll(dialogueFd(), eraser));
  static_cast<void>(writeAll(fd, parts));
}

void eraseStatusForSignal() {
  const std::size_t columns = drawnColumns.load();
  if (columns == 0 || !dialogueOnTerminal() || !dialogueTerminalIsOurs()) return;
  char line[LONGEST_ERASER];
  const std::size_t length = statusEraser(columns, dialogueSize().Columns, line);
  [[maybe_unused]] const ssize_t ignored = ::write(dialogueFd(), line, length);
}
