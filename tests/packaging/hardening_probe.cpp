// SPDX-License-Identifier: MIT
// A read into a fixed buffer with a length known only at run time: with
// _FORTIFY_SOURCE in effect, the compiler turns it into a call of __read_chk.
#include <unistd.h>

#include <cstddef>

int main(int argc, char** /*argv*/) {
  char buffer[16];
  return static_cast<int>(::read(STDIN_FILENO, buffer, static_cast<std::size_t>(argc)));
}
