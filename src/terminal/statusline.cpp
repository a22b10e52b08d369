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

// Writes into line the eraser of columns ("\r", as many spaces, "\r"; a lone "\r" for
// none) and returns its length. Async-signal-safe.
std::size_t statusEraser(std::size_t columns, char (&line)[WIDEST_STATUS + 2]) {
  columns = std::min(columns, WIDEST_STATUS);
  line[0] = '\r';
  if (columns == 0) return 1;
  for (std::size_t i = 1; i <= columns; ++i) line[i] = ' ';
  line[columns + 1] = '\r';
  return columns + 2;
}

// The eraser of columns on the dialogue: a lone "\r" elsewhere than on a terminal.
std::string eraserOf(std::size_t columns) {
  char line[WIDEST_STATUS + 2];
  return std::string(line, statusEraser(dialogueOnTerminal() ? columns : 0, line));
}

}  // namespace

void drawStatus(std::string_view text) {
  // On a terminal narrower than text, what fits: a frame that wrapped would leave a row
  // behind that the eraser, on the cursor's row, cannot reach.
  const std::size_t room = dialogueOnTerminal() ? dialogueSize().Columns : WIDEST_STATUS;
  std::string frame = "\r";
  frame += text.substr(0, std::min(room, WIDEST_STATUS));
  const std::lock_guard<std::mutex> hold(lineWrites);
  // Counted before the write, so a signal that comes while it is under way still
  // erases it; spaces over a frame not drawn yet do no harm.
  drawnColumns = frame.size() - 1;
  static_cast<void>(writeAll(dialogueFd(), frame));
}

void eraseStatus() {
  const std::lock_guard<std::mutex> hold(lineWrites);
  static_cast<void>(writeAll(dialogueFd(), eraserOf(drawnColumns.exchange(0))));
}

void writeClearOfStatus(int fd, std::span<const std::string_view> parts) {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const std::size_t columns = drawnColumns.exchange(0);
  if (!dialogueOnTerminal() || columns == 0) {
    static_cast<void>(writeAll(fd, parts));
    return;
  }
  const std::string eraser = eraserOf(columns);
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
  if (columns == 0 || !dialogueOnTerminal()) return;
  char line[WIDEST_STATUS + 2];
  [[maybe_unused]] const ssize_t ignored = ::write(dialogueFd(), line, statusEraser(columns, line));
}
