// SPDX-License-Identifier: MIT
// Measures how long a command takes from its start to its first byte of standard
// output, the moment a user sees it react. Usage: first-output RUNS COMMAND ARGS...
// Prints the median in milliseconds. Standard input is "n\n", so a confirmation
// prompt ends the run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace {

double oneRun(char** argv) {
  int out[2];
  int in[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) std::exit(2);
  if (write(in[1], "n\n", 2) != 2) std::exit(2);
  close(in[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ) != 0) std::exit(2);
  close(out[1]);
  close(in[0]);
  char byte = 0;
  const ssize_t got = read(out[0], &byte, 1);
  const auto first = std::chrono::steady_clock::now();
  char rest[4096];
  while (read(out[0], rest, sizeof rest) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (got != 1) {
    std::fprintf(stderr, "first-output: the command wrote nothing\n");
    std::exit(2);
  }
  return std::chrono::duration<double, std::milli>(first - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: first-output RUNS COMMAND ARGS...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(oneRun(argv + 2));
  std::sort(times.begin(), times.end());
  std::printf("%.2f\n", times[times.size() / 2]);
  return 0;
}
