// SPDX-License-Identifier: MIT
#include "terminal/signalstate.h"

#include <sys/types.h>  // IWYU pragma: keep (ssize_t)
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>  // IWYU pragma: keep (SIGTSTP, SIGCONT)
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/signals.h"
#include "terminal/dialogue.h"
#include "terminal/statusline.h"

namespace {

// The reply terminal's settings from before input was hidden and while it is; read again
// by a handler after a continue. hidden says whether the terminal holds hiddenSettings,
// as orvex set them.
struct termios savedSettings;
struct termios hiddenSettings;
std::atomic<bool> hidden{false};
// The mode, and the prompt to draw again after a stop. waiting: a Waiting input lives.
HiddenMode hiddenMode = HiddenMode::TypedKey;
std::atomic<bool> waiting{false};
char promptText[256];
std::size_t promptLength = 0;
// Whether the hidden settings turn the terminal's signal keys into bytes that orvex reads
// and acts on itself (takeSignalKeys); set again by a continue's handler.
std::atomic<bool> signalKeysAsBytes{false};

void writeToEcho(const char* text, std::size_t length) {
  if (length == 0) return;
  [[maybe_unused]] const ssize_t ignored = ::write(echoFd(), text, length);
}

// The saved settings back, where orvex hid the input and may set the terminal now: in the
// background the shell's settings hold, and a change would stop orvex (SIGTTOU). With
// dropInput, input not read yet goes first, also where echo never went off; tcflush also
// drops what the terminal has not taken in yet, which TCSAFLUSH would echo once echo is
// back on. In the background nothing is dropped: what is typed there is the shell's.
void restore(bool dropInput) {
  if (!replyTerminalIsOurs()) return;
  if (dropInput) static_cast<void>(::tcflush(replyFd(), TCIFLUSH));
  if (hidden && ::tcsetattr(replyFd(), TCSANOW, &savedSettings) == 0) hidden = false;
}

// The settings of a reply orvex reads itself: it takes each byte as it comes, while the
// controlling terminal still sends the signals of Ctrl-C, Ctrl-\ and Ctrl-Z.
void readByOrvex(termios& settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

// The reply terminal's key (VINTR, VQUIT, VSUSP) that sends sig (SIGINT, SIGQUIT,
// SIGTSTP), or -1 for another signal.
int keyOf(int sig) {
  return sig == SIGINT ? VINTR : sig == SIGQUIT ? VQUIT : sig == SIGTSTP ? VSUSP : -1;
}

// Shows the key at index key of the person's settings in caret form (^C), where their
// settings would have echoed it so: with a reply read by orvex the terminal's echo is off.
void echoKey(int key) {
  if ((savedSettings.c_lflag & (ECHO | ECHOCTL)) != (ECHO | ECHOCTL)) return;
  const auto c = static_cast<unsigned char>(savedSettings.c_cc[key]);
  if (c == _POSIX_VDISABLE || (c >= 0x20 && c != 0x7f)) return;
  const char caret[] = {'^', static_cast<char>(c ^ 0x40)};
  writeToEcho(caret, sizeof caret);
}

// Shows the key that sends sig (Ctrl-C, Ctrl-\, Ctrl-Z) as echoKey does. Any other signal
// that ends orvex (SIGTERM, SIGHUP) ends the question's line instead, so the shell's word
// for it (Terminated) does not land after the reply, as it does after the line the shell
// ends below a ^C. On a reply terminal that is not the controlling one no key there sent
// sig (orvex reads them as bytes, takeSignalKeys), and no shell there ends the line, so an
// ending signal ends it, and a stop, whose continue draws the question again below,
// writes nothing. Nothing is written where orvex is in the background: that screen is the
// shell's.
void echoSignalAtReply(int sig) {
  const bool echoIsOurs = dialogueOnTerminal() ? dialogueTerminalIsOurs() : replyTerminalIsOurs();
  if (!echoIsOurs) return;
  if (!replyOnControllingTerminal()) {
    if (sig != SIGTSTP) writeToEcho("\n", 1);
    return;
  }
  const int key = keyOf(sig);
  if (key < 0) {
    writeToEcho("\n", 1);
    return;
  }
  echoKey(key);
}

// On a reply terminal that is not orvex's controlling one, Ctrl-C, Ctrl-\ and Ctrl-Z
// would signal that terminal's own foreground job (another shell, say), not orvex: with
// ISIG off they are read as bytes instead, and actOnSignalKey does what their signals
// would have done to orvex. A key read a line at a time (canonical input) gets Ctrl-C
// and Ctrl-\ as line ends too (VEOL, VEOL2), so the read returns at once with them.
void takeSignalKeys(termios& settings) {
  if (replyOnControllingTerminal() || (settings.c_lflag & ISIG) == 0) return;
  settings.c_lflag &= ~static_cast<tcflag_t>(ISIG);
  if ((settings.c_lflag & ICANON) != 0) {
    settings.c_cc[VEOL] = settings.c_cc[VINTR];
    settings.c_cc[VEOL2] = settings.c_cc[VQUIT];
  }
  signalKeysAsBytes = true;
}

// Hides the input, only as the terminal's foreground job, so the settings read are the
// person's and not those the shell set while orvex ran in the background; false, with
// errno set, where it cannot. Input still hidden from before (a SIGSTOP, which no handler
// sees) keeps the settings saved then. Once input is hidden again, a key's prompt is drawn
// once more, as the shell has written over the line meanwhile.
bool hide(int when = TCSANOW) {
  if (!replyTerminalIsOurs()) {
    errno = EIO;  // what the kernel answers a job in the background that cannot wait for fg
    return false;
  }
  const bool wasHidden = hidden;
  if (!wasHidden) {
    termios now = {};
    if (::tcgetattr(replyFd(), &now) != 0) return false;
    savedSettings = now;
    hiddenSettings = now;
    hiddenSettings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (hiddenMode == HiddenMode::Reply) readByOrvex(hiddenSettings);
    takeSignalKeys(hiddenSettings);
  }
  if (::tcsetattr(replyFd(), when, &hiddenSettings) != 0) return false;
  hidden = true;
  if (!wasHidden) writeToEcho(promptText, promptLength);
  return true;
}

}  // namespace

void restoreAndResend(int sig) {
  const int savedErrno = errno;
  // What was typed and not read yet is dropped (tcflush is async-signal-safe): a key half
  // typed, as readpassphrase(3) and a typed Ctrl-C or Ctrl-Z drop it, the keys typed
  // while orvex waited, and those of a reply that orvex has not read yet (what it has read
  // stays its own). Else the terminal would echo them, and the shell would read them, a
  // line typed at the spinner run unseen once orvex is gone.
  restore(true);
  if (hiddenMode == HiddenMode::Waiting)
    eraseStatusForSignal();
  else if (hiddenMode == HiddenMode::Reply)
    echoSignalAtReply(sig);
  else if (sig != SIGTSTP || !replyOnControllingTerminal())
    // At a stop the shell ends the line on its own terminal, but on a reply terminal of
    // its own nobody does, and the prompt drawn again after the continue would follow it.
    writeToEcho("\n", 1);
  raiseWithDefaultAction(sig);
  // Only a stop returns here: once continued, when SIGCONT's handler has hidden the input
  // again, or at once where the kernel drops the stop (an orphaned job).
  setSignalHandler(sig, restoreAndResend);
  if (!hidden) static_cast<void>(hide());
  errno = savedErrno;
}

void hideAgain(int) {
  const int savedErrno = errno;
  static_cast<void>(hide());
  errno = savedErrno;
}

std::vector<int> handledSignals() {
  std::vector<int> signals = signalsThatEndOrStop();
  signals.push_back(SIGCONT);
  return signals;
}

void eraseStatusAndDie(int sig) {
  eraseStatusForSignal();
  raiseWithDefaultAction(sig);
}

void hideIfNowForeground() {
  if (waiting && !hidden) static_cast<void>(hide());
}

void beginHiddenInput(HiddenMode mode) {
  hiddenMode = mode;
  waiting = mode == HiddenMode::Waiting;
  hidden = false;
  promptLength = 0;
  signalKeysAsBytes = false;
}

bool hideInput(int when) { return hide(when); }

bool inputHidden() { return hidden; }

termios savedTerminalSettings() { return savedSettings; }

void drawAgainAfterContinue(std::string_view prompt) {
  // Copied by hand: an empty view may hold no pointer, which memcpy must not get.
  promptLength = std::min(prompt.size(), sizeof promptText);
  std::copy_n(prompt.begin(), promptLength, promptText);
}

void endHiddenInput() {
  waiting = false;
  // The keys typed while orvex waited answer nothing, whatever ended the wait: a question
  // that follows discards them too, and on every other way out (a fatal error, an error
  // reply, a refusal, an empty answer) the shell would read them next.
  restore(hiddenMode == HiddenMode::Waiting);
  if (hiddenMode == HiddenMode::TypedKey) writeToEcho("\n", 1);
}

bool actOnSignalKey(char byte) {
  if (!signalKeysAsBytes || !hidden) return false;
  for (const int sig : {SIGINT, SIGQUIT, SIGTSTP}) {
    const int key = keyOf(sig);
    const cc_t c = savedSettings.c_cc[key];
    if (c == _POSIX_VDISABLE || static_cast<char>(c) != byte) continue;
    // No job control reaches orvex on this terminal: Ctrl-Z stops nothing, and shows
    // nothing, since what follows the question must be the reply alone (an erase after a
    // ^Z shown would take the reply's last character off and leave its own on the screen).
    if (sig == SIGTSTP) return true;
    // A key's prompt has echo off, and the line end that ends it comes with the signal.
    if (hiddenMode == HiddenMode::Reply) echoKey(key);
    raiseNow(sig);
    return true;
  }
  return false;
}
