// SPDX-License-Identifier: MIT
#include "terminal/question.h"

#include <poll.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>  // IWYU pragma: keep (SIGCONT, SIGWINCH)
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "terminal/console.h"
#include "terminal/dialogue.h"
#include "terminal/hiddeninput.h"
#include "terminal/replyline.h"
#include "terminal/signalstate.h"
#include "text/screencolumns.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the size of a dialogue terminal that is not the controlling one is looked at
// while the question waits: no signal tells of its resizes.
constexpr int SIZE_LOOKS_MS = 200;

// One byte of the reply descriptor: 1, 0 at its end, or -1 with errno set.
ssize_t readByte(char& c) {
  for (;;) {
    const ssize_t got = ::read(replyFd(), &c, 1);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// poll(2)'s timeout until when: -1 for none, 0 once it has passed.
int millisecondsUntil(const std::optional<Clock::time_point>& when) {
  if (!when) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*when - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// The editing keys of the person's settings; a key that is off (_POSIX_VDISABLE, 0 on
// Linux) stays off.
EditingKeys editingKeysOf(const termios& settings) {
  const auto key = [&settings](int index) { return static_cast<char>(settings.c_cc[index]); };
  return {key(VERASE), key(VKILL), key(VWERASE), key(VEOF), key(VEOL), key(VEOL2)};
}

// Whether the reply terminal shows a typed line end itself (echo, or echo of line ends
// alone, on); taken as shown when its settings cannot be read.
bool echoesLineEnd() {
  termios settings{};
  return ::tcgetattr(replyFd(), &settings) != 0 || (settings.c_lflag & (ECHO | ECHONL)) != 0;
}

}  // namespace

Question::Question(std::string_view prompt, std::string_view fallback, DrawnAbove above)
    : prompt_(prompt), fallback_(fallback), above_(above), size_(dialogueSize()) {}

Question::~Question() = default;

Asked Question::ask(std::string_view above) {
  if (!started_) {
    start();
  } else {
    // After a continue the shell may have changed the settings, and continued in the
    // background (bg) orvex stops here until fg, as the dialogue's writes do.
    const bool wasOurs = edits_ ? line_->inEffect() : replyTerminalIsOurs();
    if (edits_)
      edits_ = line_->takeAgain();
    else
      waitForReplyTerminal();
    // Settings that cannot be set again leave the terminal's own: it echoes from here on.
    echoes_ = echoes_ && edits_;
    if (!wasOurs) {
      // The continue that fg sent, and any resize before it, is the redraw due already:
      // drawn once, by the caller laying out what goes above at the screen's size now.
      static_cast<void>(redrawOn_->take());
      size_ = dialogueSize();
      return Asked::RedrawDue;
    }
  }
  // A redraw starts below what is on the screen; what goes above it was laid out for the
  // dialogue's terminal, so it is drawn again only there.
  std::string drawn;
  if (redraw_) drawn += '\n';
  if (!redraw_ || dialogueOnTerminal()) drawn += above;
  drawn += prompt_;
  if (echoes_) drawn += reply_.shown();
  drawnColumns_ = dialogueSize().Columns;
  if (redraw_)
    writeEcho(drawn);
  else
    writeDialogue(drawn);
  redraw_ = false;
  const Ended ended = readReply();
  if (ended == Ended::RedrawDue) {
    redraw_ = true;
    size_ = dialogueSize();
    return Asked::RedrawDue;
  }
  finish(ended);
  return Asked::Answered;
}

void Question::start() {
  started_ = true;
  if (!replyOnTerminal()) return;
  line_.emplace(HiddenInput::Mode::Reply);
  edits_ = line_->inEffect();
  if (edits_) {
    const termios person = line_->personsSettings();
    echoes_ = (person.c_lflag & ECHO) != 0;
    reply_ = ReplyLine(editingKeysOf(person));
  } else {
    // What was typed before the question shows answers nothing, here too.
    static_cast<void>(::tcflush(replyFd(), TCIFLUSH));
  }
  // A resize moves a lone prompt nothing; the terminal reflows it. A resize of the
  // controlling terminal says nothing of another one's size.
  watchesSize_ = above_ == DrawnAbove::SizedToScreen && dialogueOnTerminal();
  if (watchesSize_ && dialogueOnControllingTerminal())
    redrawOn_.emplace(std::initializer_list<int>{SIGCONT, SIGWINCH});
  else
    redrawOn_.emplace(std::initializer_list<int>{SIGCONT});
  static_cast<void>(redrawOn_->take());
}

Question::Ended Question::readReply() {
  Ended ended = Ended::LineEnd;
  char c = 0;
  if (!redrawOn_) {
    for (;;) {
      const ssize_t got = readByte(c);
      if (got < 0) return Ended::Unreadable;
      if (got == 0) return Ended::EndOfInput;
      if (takeByte(c, ended)) return ended;
    }
  }
  // A size other than the one last known (from before what goes above was laid out, so a
  // resize meanwhile counts) is due a redraw once it has held; a resize signal that leaves
  // the dialogue terminal's size as it was (another terminal's) is none.
  std::optional<Clock::time_point> redrawAt;
  const auto sizeNoticed = [this, &redrawAt] {
    if (!watchesSize_) return false;
    if (const TerminalSize now = dialogueSize(); now != size_) {
      size_ = now;
      redrawAt = Clock::now() + SIZE_HOLDS;
    }
    return redrawAt && Clock::now() >= *redrawAt;
  };
  const bool looksAtSize = watchesSize_ && !dialogueOnControllingTerminal();
  for (;;) {
    // Continued in the background, where the settings stay the shell's: drawn again, and
    // read, once orvex is in the foreground.
    if (edits_ && !line_->inEffect()) return Ended::RedrawDue;
    if (sizeNoticed()) return Ended::RedrawDue;
    int timeout = millisecondsUntil(redrawAt);
    if (looksAtSize) timeout = timeout < 0 ? SIZE_LOOKS_MS : std::min(timeout, SIZE_LOOKS_MS);
    pollfd ready[] = {{replyFd(), POLLIN, 0}, {redrawOn_->fd(), POLLIN, 0}};
    const int count = ::poll(ready, 2, timeout);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return Ended::Unreadable;
    // A resize (SIGWINCH) is looked at by sizeNoticed.
    if (ready[1].revents != 0)
      for (const int sig : redrawOn_->take())
        if (sig == SIGCONT) return Ended::RedrawDue;
    if (ready[0].revents == 0) continue;
    const ssize_t got = readByte(c);
    // With canonical input off a terminal reads 0 only once it has hung up (VMIN 1); with
    // it on, Ctrl-D reads 0 too, and a hang-up shows as POLLHUP.
    if (got < 0 || (got == 0 && (edits_ || (ready[0].revents & POLLHUP) != 0)))
      return Ended::Unreadable;
    if (got == 0) return Ended::EndOfInput;
    if (takeByte(c, ended)) return ended;
  }
}

bool Question::takeByte(char byte, Ended& ended) {
  if (actOnSignalKey(byte)) return false;
  if (!edits_) {
    if (byte == '\n') return true;
    reply_.addAsText(byte);
    return false;
  }
  const std::string drawn = reply_.shown();
  const ReplyLine::Step step = reply_.press(byte);
  echo(drawn);
  if (step == ReplyLine::Step::Typing) return false;
  ended = step == ReplyLine::Step::LineEnd ? Ended::LineEnd : Ended::EndOfInput;
  return true;
}

void Question::echo(std::string_view drawn) {
  if (!echoes_) return;
  const std::string shown = reply_.shown();
  const std::size_t columns = dialogueSize().Columns;
  if (columns == drawnColumns_ || shown.starts_with(drawn)) {
    writeEcho(echoOfChange(prompt_, drawn, shown, drawnColumns_));
    return;
  }
  // At another width the terminal has laid the rows out again its own way, or cut them,
  // so where what is erased stands is not known: the question is drawn again below.
  writeEcho("\n" + prompt_ + shown);
  drawnColumns_ = columns;
}

void Question::finish(Ended ended) {
  answer_ = ended;
  // The line end that the terminal did not show: orvex shows the reply's own; and at end
  // of input (Ctrl-D), or with echo off (stty -echo), the terminal showed none. What comes
  // next then starts on a line of its own rather than after the question, where it would
  // pass for the reply. A reply that could not be read (orvex ... <&-) typed none either,
  // so a question on a terminal ends its line then too, before the shell's prompt.
  if (ended == Ended::Unreadable) {
    if (dialogueOnTerminal()) writeEcho("\n");
  } else if (replyOnTerminal() && (edits_ || ended != Ended::LineEnd || !echoesLineEnd())) {
    writeEcho("\n");
  }
  line_.reset();
  redrawOn_.reset();
}

std::size_t Question::rows() const {
  const std::string drawn = prompt_ + (echoes_ ? reply_.shown() : std::string());
  return screenPositionAfter(drawn, dialogueSize().Columns).Row + 1;
}

std::string Question::word() const {
  if (!answer_ || *answer_ == Ended::Unreadable) return {};
  const std::string text = reply_.typedText();
  const std::string_view word = firstWord(text);
  return std::string(word.empty() ? std::string_view(fallback_) : word);
}

std::string askQuestion(std::string_view prompt, std::string_view fallback) {
  Question question(prompt, fallback);
  while (question.ask() == Asked::RedrawDue) {
  }
  return question.word();
}

std::string askKey(std::string_view prompt) {
  std::string line;
  ssize_t got = 0;
  {
    const HiddenInput hidden(HiddenInput::Mode::TypedKey, prompt);
    writeDialogue(prompt);
    char c = 0;
    while ((got = readByte(c)) > 0 && c != '\n')
      if (!actOnSignalKey(c)) line += c;
  }
  // A key that could not be read (orvex ... <&-) is none; on a terminal the prompt's line
  // is ended, which no echo did, so the spinner does not draw over it.
  if (got < 0) {
    if (dialogueOnTerminal() && !replyOnTerminal()) writeEcho("\n");
    return {};
  }
  return std::string(firstWord(line));
}

bool isYes(std::string_view word) { return word == "y" || word == "Y"; }
