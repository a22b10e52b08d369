#pragma once

#include <optional>
#include <string_view>

#include "platform/signals.h"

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

// Writes text to standard output so that it starts on a clean line: on a terminal the
// transient line is erased first (in the same write when the dialogue is standard
// output); elsewhere text goes out unchanged.
void writeOutOnCleanLine(std::string_view text);

// While it lives, SIGINT, SIGQUIT, SIGTERM and SIGHUP erase the transient line on a
// terminal before the process dies of them, so a Ctrl-C or Ctrl-\ leaves no "Loading /"
// behind. Signals the caller ignores stay ignored. Does nothing when the dialogue is no
// terminal.
class StatusErasedOnSignal {
public:
  StatusErasedOnSignal();
  ~StatusErasedOnSignal();
  StatusErasedOnSignal(const StatusErasedOnSignal&) = delete;
  StatusErasedOnSignal& operator=(const StatusErasedOnSignal&) = delete;

private:
  std::optional<SignalHandlers> handlers_;
};
