// SPDX-License-Identifier: MIT
#include "terminal/statusline.h"

#include <sys/types.h>  // IWYU pragma: keep (ssize_t)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "terminal/dialogue.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the status line holds on the screen. Its line is the one the first frame was drawn
// at the start of; across a resize a terminal keeps such a line whole, wrapping it over
// rows on a narrower screen and joining them again on a wider one, the cursor kept at its
// place in it. One word, which a signal handler reads whole.
struct OnScreen {
  // The columns from the line's start that hold a frame, or the spaces that erased one;
  // 0: nothing.
  std::uint16_t Columns = 0;
  // A frame is drawn there now, the cursor at the line's start, where the frame left it.
  bool Framed = false;
  // The frame was erased on a screen narrower than it, so the spaces wrapped and left the
  // cursor on a later row of the line. A row of the frame may be out of their reach: tmux
  // moves the first row of a line it wraps into its scrollback when that row is the
  // screen's top one, the cursor below it, and only a screen that takes the line on one
  // row again brings it back within reach of a "\r".
  bool Lost = false;
};
static_assert(std::atomic<OnScreen>::is_always_lock_free);
static_assert(WIDEST_STATUS <= UINT16_MAX);

// A signal handler reads it.
std::atomic<OnScreen> onScreen{OnScreen{}};

// Held from reading onScreen to changing it until the write is out, so a frame the
// spinner draws cannot land after a write that counted it erased.
std::mutex lineWrites;

// The screen's width at the last frame (0 before the first), and until when frames wait
// after it changed. With lineWrites held.
std::size_t widthSeen = 0;
std::optional<Clock::time_point> framesWait;

// The longest eraser: "\r", the spaces, "\r" and a line end.
constexpr std::size_t LONGEST_ERASER = WIDEST_STATUS + 3;

// Writes into line "\r", columns spaces and "\r", and a line end after them with lineEnd,
// or a lone "\r" for no columns; returns its length. Async-signal-safe.
std::size_t spacesOver(std::size_t columns, bool lineEnd, char (&line)[LONGEST_ERASER]) {
  columns = std::min(columns, WIDEST_STATUS);
  std::size_t length = 0;
  line[length++] = '\r';
  if (columns == 0) return length;
  for (std::size_t i = 0; i < columns; ++i) line[length++] = ' ';
  line[length++] = '\r';
  if (lineEnd) line[length++] = '\n';
  return length;
}

// The eraser that ends what the line holds, on a screen of screenColumns now, so text can
// follow. Its spaces start at the cursor's row, which a frame leaves at its start, so that
// on a screen that has become narrower than the frame (a window edge dragged, a second
// tmux client) they cover the rows the terminal wrapped it over, the cursor on the first
// of them. No space could reach those rows from a cursor left at the frame's end, without
// escape codes. A line end follows where the line is wider than the screen or the cursor
// past its start, so that what comes next starts on a line of its own below the blank
// rows, which a terminal that rewraps would join to it again when the screen widens.
// Async-signal-safe.
std::size_t endingEraser(OnScreen held, std::size_t screenColumns, char (&line)[LONGEST_ERASER]) {
  return spacesOver(held.Columns, held.Lost || screenColumns < held.Columns, line);
}

// What a change of the screen's width to columns calls for: a frame is erased at once
// (the terminal has rewrapped it already; a frame drawn meanwhile, at a width the terminal
// may no longer have, could wrap by itself, its first row out of the eraser's reach), and
// a frame erased on a screen narrower than it is erased again from the line's start once
// the screen can take on one row both the frame and the spaces that went a row past it,
// over whatever the widening brought back within reach. held changes to match.
std::string afterResize(OnScreen& held, std::size_t columns) {
  const bool backInReach = held.Lost && columns + 1 >= 2 * std::size_t{held.Columns};
  if (!held.Framed && !backInReach) return {};
  char line[LONGEST_ERASER];
  std::string spaces(line, spacesOver(held.Columns, false, line));
  held.Framed = false;
  held.Lost = columns < held.Columns;
  return spaces;
}

// Where the status line may be drawn and erased now.
enum class Screen { Terminal, NotATerminal, Shells };

// A terminal of which orvex is a job in the background belongs to the shell meanwhile: a
// frame or an eraser there would overwrite its prompt and what the person types at it.
// Async-signal-safe.
Screen screenNow() {
  if (!dialogueOnTerminal()) return Screen::NotATerminal;
  return dialogueTerminalIsOurs() ? Screen::Terminal : Screen::Shells;
}

// The ending eraser of what held says: nothing on the shell's screen, where nothing of
// orvex is left to erase (a stop erased it, and the shell wrote below); a lone "\r"
// elsewhere than on a terminal.
std::string eraserOf(Screen screen, OnScreen held) {
  if (screen == Screen::Shells) return {};
  char line[LONGEST_ERASER];
  if (screen == Screen::NotATerminal) return std::string(line, spacesOver(0, false, line));
  return std::string(line, endingEraser(held, dialogueSize().Columns, line));
}

}  // namespace

void drawStatus(std::string_view text) {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const Screen screen = screenNow();
  if (screen == Screen::Shells) {
    // Nothing drawn, nothing to erase: the status line shows again once orvex is in the
    // foreground, at the first frame after.
    onScreen = OnScreen{};
    return;
  }
  if (screen == Screen::NotATerminal) {
    // A file or a pipe gets the frames as they always were.
    const std::string frame = "\r" + std::string(text.substr(0, WIDEST_STATUS));
    onScreen = OnScreen{static_cast<std::uint16_t>(frame.size() - 1), true, false};
    static_cast<void>(writeAll(dialogueFd(), frame));
    return;
  }
  OnScreen held = onScreen.load();
  const std::size_t columns = dialogueSize().Columns;
  const Clock::time_point now = Clock::now();
  if (columns != widthSeen) {
    const bool first = widthSeen == 0;
    widthSeen = columns;
    if (!first) {
      framesWait = now + SIZE_HOLDS;
      const std::string erased = afterResize(held, columns);
      onScreen = held;
      if (!erased.empty()) static_cast<void>(writeAll(dialogueFd(), erased));
      return;
    }
  }
  // Frames wait until the size has held, so that none is drawn while the terminal may
  // still be rewrapping (tmux passes a burst of sizes on late), and while the line is
  // wider than the screen, where the next frame's "\r" would not reach its start.
  if ((framesWait && now < *framesWait) || held.Lost || columns < held.Columns) return;
  framesWait.reset();
  // A frame that filled the row would leave the cursor in the terminal's pending wrap.
  const std::string_view shown = text.substr(0, std::min(columns - 1, WIDEST_STATUS));
  if (shown.empty()) return;
  // Counted before the write, so a signal that comes while it is under way still erases
  // it; spaces over a frame not drawn yet do no harm.
  onScreen = OnScreen{static_cast<std::uint16_t>(std::max<std::size_t>(held.Columns, shown.size())),
                      true, false};
  static_cast<void>(writeAll(dialogueFd(), "\r" + std::string(shown) + "\r"));
}

void eraseStatus() {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const std::string eraser = eraserOf(screenNow(), onScreen.exchange(OnScreen{}));
  static_cast<void>(writeAll(dialogueFd(), eraser));
}

void writeClearOfStatus(int fd, std::span<const std::string_view> parts) {
  const std::lock_guard<std::mutex> hold(lineWrites);
  const OnScreen held = onScreen.exchange(OnScreen{});
  const Screen screen = screenNow();
  if (screen != Screen::Terminal || held.Columns == 0) {
    static_cast<void>(writeAll(fd, parts));
    return;
  }
  const std::string eraser = eraserOf(screen, held);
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
  const OnScreen held = onScreen.load();
  if (held.Columns == 0 || screenNow() != Screen::Terminal) return;
  char line[LONGEST_ERASER];
  const std::size_t length = endingEraser(held, dialogueSize().Columns, line);
  [[maybe_unused]] const ssize_t ignored = ::write(dialogueFd(), line, length);
}
