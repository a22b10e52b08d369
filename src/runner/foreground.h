// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>

#include "platform/fd.h"

// Allows transferring the controlling terminal to the command's process group while it
// runs. Nothing is handed over where orvex's group does not have the terminal (there is
// none, or orvex runs in the background); what was handed over comes back on destruction.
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
  // Gives the terminal back to orvex's group, if it was handed over. signal is the one that
  // stopped or ended the command, or 0: after a signal the terminal's modes are put back as
  // they were when it was handed over, as a job-control shell does, since the command had
  // no chance to; after Ctrl-C or Ctrl-\ a line end follows the "^C" the terminal echoed.
  void takeBack(int signal);

private:
  [[nodiscard]] bool ours() const;
  [[nodiscard]] bool setForeground(pid_t group) const;
  void saveModes();

  Fd terminal_;
  bool handed_ = false;
  std::optional<termios> modes_;  // the terminal's modes when it was last handed over
};
