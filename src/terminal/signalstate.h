// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

#include <string_view>
#include <vector>

// Every signal handler of the terminal layer and the state they read: a handler reaches
// nothing but globals, so the hidden input's settings and mode live in this one file, set
// through the calls below; the status line's columns live with the status line, which
// erases it for a handler (eraseStatusForSignal).

// A signal handler: erases the status line on the dialogue's terminal, then dies of sig.
void eraseStatusAndDie(int sig);

// For a Waiting input that began in the background: hides it once orvex is the foreground
// job (TerminalWhileWaiting asks at each frame).
void hideIfNowForeground();

// How hidden input behaves (HiddenInput, hiddeninput.h, says each mode's rules).
enum class HiddenMode { TypedKey, Waiting, Reply };

// The signals whose handlers read the hidden input's state: held back while it is set.
[[nodiscard]] std::vector<int> handledSignals();

// Records hidden input of mode as begun, not hidden yet and with no prompt to draw again.
// With handledSignals held back.
void beginHiddenInput(HiddenMode mode);

// Echo off on the reply terminal, and for a Reply canonical input too (VMIN 1, VTIME 0),
// set as when says (TCSANOW, TCSAFLUSH), only as the
// terminal's foreground job, so the settings read are the person's and not those the shell
// set while orvex ran in the background; false, with errno set, where it cannot. ISIG
// stays on the controlling terminal; on another one it goes off and the signal keys are
// read as bytes (actOnSignalKey).
[[nodiscard]] bool hideInput(int when);

// For what is read on a reply terminal that is not orvex's controlling one: when byte is
// one of the person's signal keys, does what its signal would have done to orvex and says
// true. Ctrl-C and Ctrl-\ show the key for a reply (^C), then end orvex by SIGINT or
// SIGQUIT through its handler, which puts the settings back and ends the line; Ctrl-Z
// does nothing, as no job control reaches orvex there. false
// for any other byte, and wherever the terminal sends the signals itself.
[[nodiscard]] bool actOnSignalKey(char byte);

// Whether the reply terminal holds the settings hideInput set, as orvex set them: not
// before, not once they are back, nor after a continue in the background, where they
// cannot be set again until fg.
[[nodiscard]] bool inputHidden();

// The person's own settings, from before hideInput changed them: their editing keys, their
// echo. With handledSignals held back, as a continue reads them again.
[[nodiscard]] termios savedTerminalSettings();

// The prompt drawn again once input is hidden again after a continue (its first 256 bytes).
void drawAgainAfterContinue(std::string_view prompt);

// Ends hidden input: the keys typed while orvex waited discarded and the saved settings
// back, where orvex is the terminal's foreground job, and for a key the line end the
// terminal did not echo. With handledSignals held back.
void endHiddenInput();

// Signal handlers: the input not read yet discarded, the settings back and the status line
// erased (for a reply, the key that sent the signal shown as the terminal's echo would
// have, or for another signal that ends orvex, a line end), then the signal again with its default
// action (a stop returns, and hides the input again once continued); and, for SIGCONT, the input
// hidden again.
void restoreAndResend(int sig);
void hideAgain(int sig);
