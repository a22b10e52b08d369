// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/signals.h"
#include "terminal/dialogue.h"
#include "terminal/hiddeninput.h"
#include "terminal/replyline.h"

// The person's replies, one line each from the reply terminal (dialogue.h). Nothing after
// a reply's line end is consumed, so the next prompt reads its own line. A reply's word is
// its line's first word; the question's fallback for an empty or blank line or end of
// input; the empty text, which no question takes as a yes, for a reply that could not be
// read or a terminal that hung up (POLLHUP, EIO, or read(2) giving 0 with canonical input
// off), since nobody answered.

// What a question's ask gave: the reply is complete, or the question is to be drawn again.
enum class Asked { Answered, RedrawDue };

// Whether what its caller draws above a question depends on the screen's size, so that a
// resize, not only a continue, draws it again.
enum class DrawnAbove { Nothing, SizedToScreen };

// A question and the reply typed at it, which stays the person's across every redraw.
// On a terminal orvex reads the line itself, with the terminal's canonical input and echo
// off (HiddenInput::Mode::Reply), and echoes and edits it as the line discipline would
// (replyline.h): when the terminal held the half-typed line, a redraw had to flush it or
// leave it unseen, and a typed "n" then became an Enter's yes. Where the terminal's
// settings cannot be set, and where replies come from no terminal, bytes are taken as
// they come (the terminal's own editing applies), one at a time.
class Question {
public:
  Question(std::string_view prompt, std::string_view fallback,
           DrawnAbove above = DrawnAbove::Nothing);
  ~Question();
  Question(const Question&) = delete;
  Question& operator=(const Question&) = delete;

  // Draws above (the caller's rows, each with its line end; empty for none), the prompt
  // (which starts a row) and the reply typed so far, then reads until the reply is
  // complete (Answered), or on a terminal until the question is to be drawn again
  // (RedrawDue): at once after a continue (Ctrl-Z and fg, a bare SIGCONT), since the shell
  // may have written over the screen; with DrawnAbove::SizedToScreen also once the
  // dialogue terminal's size has changed and then held for a moment, so a dragged window
  // edge draws it once. The kernel tells of the controlling terminal's resizes (SIGWINCH);
  // a terminal of its own (orvex ... < /dev/pts/4) tells of none, so its size is looked at
  // every 200 ms while the question waits. The first ask discards what was typed before it
  // (a job in the background stops there until fg); a redraw starts below what is on the
  // screen, as does an erase once the width has changed since the reply was drawn.
  // Continued in the background (bg), the next ask stops until fg and gives RedrawDue at
  // once, drawing nothing, so that what goes above is laid out again at the screen's size
  // then and the question drawn once after fg. Once answered, the terminal's settings are
  // the person's again and what the terminal did not show is followed by a line end, so
  // that what comes next starts on a line of its own.
  [[nodiscard]] Asked ask(std::string_view above = {});

  // The rows the question and the reply typed so far take on the dialogue's screen now,
  // up to the one the cursor waits on; 1 on no terminal.
  [[nodiscard]] std::size_t rows() const;

  // The reply's word, once answered.
  [[nodiscard]] std::string word() const;

private:
  // How reading the reply ended.
  enum class Ended { LineEnd, EndOfInput, Unreadable, RedrawDue };

  void start();
  // Reads until the reply ends or a redraw is due.
  Ended readReply();
  // Takes one byte read; true once the reply is complete, with ended set.
  bool takeByte(char byte, Ended& ended);
  // Writes what turns the reply drawn into the one typed now (echoOfChange), where the
  // person's settings show what they type.
  void echo(std::string_view drawn);
  void finish(Ended ended);

  std::string prompt_;
  std::string fallback_;
  DrawnAbove above_;
  bool started_ = false;
  bool redraw_ = false;  // the next ask draws the question again
  bool edits_ = false;   // orvex reads the line itself, the terminal's settings its own
  bool echoes_ = false;  // the person's settings echo what they type
  ReplyLine reply_;
  // The dialogue's size last known, and the columns the prompt and reply were drawn at.
  TerminalSize size_;
  std::size_t drawnColumns_ = 0;
  bool watchesSize_ = false;  // a resize draws the question again
  std::optional<Ended> answer_;
  // While it waits on a terminal: the signals that call for a redraw, and the settings.
  std::optional<SignalsAsInput> redrawOn_;
  std::optional<HiddenInput> line_;
};

// A question with nothing drawn above it, asked until answered: its reply's word.
[[nodiscard]] std::string askQuestion(std::string_view prompt, std::string_view fallback);

// Draws prompt and reads a key without echo (HiddenInput's TypedKey mode).
[[nodiscard]] std::string askKey(std::string_view prompt);

// Whether a reply's word says yes: exactly "y" or "Y".
[[nodiscard]] bool isYes(std::string_view word);
