// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>

#include "platform/fd.h"

// Allows transferring the controlling terminal to the command's process group while it
// runs. Nothing is handed over where orvex's group does not have the terminal (there is
// none, or orvex runs in the background); there the hand-over is due for when it has it.
// What was handed over comes back on destruction.
class Foreground {
public:
  Foreground();
  ~Foreground() { takeBack(0); }
  Foreground(const Foreground&) = delete;
  Foreground& operator=(const Foreground&) = delete;

  // The terminal for posix_spawn to hand to the command's group, or -1 when orvex's group
  // does not have it. Counts as handed over from here, so that it comes back on every path.
  [[nodiscard]] int handOnSpawn();
  // Hands the terminal to group again when orvex's group has it now.
  void handTo(pid_t group);
  // Whether the terminal is to be handed over once orvex's group has it: orvex was in the
  // background when the command started or when it was last continued, and a shell's fg
  // gives a job that runs the terminal without a signal. Never due where there is no
  // terminal or it has hung up.
  [[nodiscard]] bool handOverDue() const { return due_; }
  // Gives the terminal back to orvex's group, if it was handed over. signal is the one that
  // stopped or ended the command, or 0: after a signal the terminal's modes are put back as
  // they were when it was handed over, as a job-control shell does, since the command had
  // no chance to; after Ctrl-C or Ctrl-\ a line end follows the "^C" the terminal echoed.
  void takeBack(int signal);

private:
  // Whether orvex's group has the terminal now; where it does not, makes the hand-over due.
  [[nodiscard]] bool ours();
  [[nodiscard]] bool setForeground(pid_t group) const;
  void saveModes();

  Fd terminal_;
  bool handed_ = false;
  bool due_ = false;
  std::optional<termios> modes_;  // the terminal's modes when it was last handed over
};
