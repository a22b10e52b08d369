#pragma once

#include <sys/types.h>

#include "platform/fd.h"

// Allows transferring the controlling terminal to the command's process group while it
// runs. Nothing is handed over where orvex's group does not have the terminal (there is
// none, or orvex runs in the background); what was handed over comes back on destruction.
class Foreground {
public:
  Foreground();
  ~Foreground() { takeBack(); }
  Foreground(const Foreground&) = delete;
  Foreground& operator=(const Foreground&) = delete;

  // The terminal for posix_spawn to hand to the command's group, or -1 when orvex's group
  // does not have it. Counts as handed over from here, so that it comes back on every path.
  [[nodiscard]] int handOnSpawn();
  // Hands the terminal to group again when orvex's group has it now.
  void handTo(pid_t group);
  // Gives the terminal back to orvex's group, if it was handed over.
  void takeBack();

private:
  [[nodiscard]] bool ours() const;
  [[nodiscard]] bool setForeground(pid_t group) const;

  Fd terminal_;
  bool handed_ = false;
};
