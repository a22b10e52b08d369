#pragma once

#include <optional>
#include <string_view>

#include "platform/signals.h"
#include "terminal/hiddeninput.h"

// The one transient line drawn on the dialogue (dialogue.h) while orvex waits, such as
// the spinner's "Loading |". Only this unit draws and erases it, so the eraser covers
// exactly what was drawn: spaces between two carriage returns on a terminal (no escape
// codes), a lone "\r" elsewhere. Safe from the spinner's thread beside the main thread.

// Draws text (printable ASCII, no line end) from the start of the line, in one write; on a
// terminal narrower than text only the columns that fit, so that it never wraps.
void drawStatus(std::string_view text);

// Ends the transient line with its eraser (a lone "\r" when nothing is drawn).
void eraseStatus();

// Writes text to standard output, or a notice to the dialogue as writeNotice does, so
// that it starts on a clean line: on a terminal the transient line is erased first (in the
// same write when both go to one descriptor); elsewhere text goes out unchanged.
void writeOutOnCleanLine(std::string_view text);
void writeDialogueOnCleanLine(std::string_view notice);

// The terminal while orvex waits with the transient line drawn: keys typed are not echoed
// (HiddenInput's Waiting mode), and a signal that ends or stops orvex erases the line
// first (SIGINT, SIGQUIT, SIGTERM and SIGHUP also when replies come from no terminal), so
// a Ctrl-C leaves no "Loading /" behind. Signals the caller ignores stay ignored.
class TerminalWhileWaiting {
public:
  TerminalWhileWaiting();
  ~TerminalWhileWaiting();
  TerminalWhileWaiting(const TerminalWhileWaiting&) = delete;
  TerminalWhileWaiting& operator=(const TerminalWhileWaiting&) = delete;

private:
  // Declared in this order, so the hidden input's handlers, which erase as well, take
  // over the signals both handle and give them back on destruction.
  std::optional<SignalHandlers> handlers_;
  std::optional<HiddenInput> typedAhead_;
};
