#pragma once

#include <optional>
#include <string_view>

#include "platform/signals.h"
#include "terminal/signalstate.h"

// The one transient line the program draws on the dialogue (dialogue.h) while it waits,
// such as the spinner's "Loading |". Only this unit draws and erases it, so the eraser
// always covers exactly what was drawn. On a terminal, erasing writes spaces over the
// drawn columns between two carriage returns (no escape codes); elsewhere it is a
// lone "\r", so piped output holds exactly the frames and that "\r". Safe to use from
// the spinner's thread while the main thread writes on a clean line.

// Draws text (printable ASCII, no line end) from the start of the line, in one write.
void drawStatus(std::string_view text);

// Ends the transient line: on a terminal "\r", spaces over what was drawn, "\r" (a
// lone "\r" when nothing is drawn); elsewhere "\r".
void eraseStatus();

// Writes text to standard output, or to the dialogue, so that it starts on a clean line:
// on a terminal the transient line is erased first (in the same write when both go to
// one descriptor); elsewhere text goes out unchanged.
void writeOutOnCleanLine(std::string_view text);
void writeDialogueOnCleanLine(std::string_view text);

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
