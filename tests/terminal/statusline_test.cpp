// SPDX-License-Identifier: MIT
// The status line, the writes around it and the terminal while orvex waits, in-process
// through the probe (probe.cpp) on a new pseudo-terminal, the probe in a job-control
// shell's place: each write starts on a cleared line, a narrower screen leaves nothing of
// a frame, a job in the background draws nothing and its dialogue waits for fg, and keys
// typed while orvex waits are discarded on every way out, so the shell never reads them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "support/fixture.h"
#include "support/process.h"
#include "support/syserror.h"

namespace orvextest {
namespace {

using testing::PrintToString;

// A frame as the probe draws it on a terminal, the cursor back at its start, and its eraser.
const std::string FRAME = "\rLoading -\r";
const std::string ERASER = "\r         \r";
// The probe's prompt once the child has ended, and the line the test types at it.
const std::string PROMPT = "$ ";
const std::string NEXT_LINE = "after";

class StatusLineTest : public SandboxTest {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fifo_ = WorkDir() + "/go";
    if (::mkfifo(fifo_.c_str(), 0600) != 0) ThrowErrno("mkfifo " + fifo_);
  }

  // The probe running steps in its child, in the background when background says so.
  [[nodiscard]] std::unique_ptr<PtyProcess> Start(const std::vector<std::string>& steps,
                                                  bool background = false,
                                                  WindowSize window = {24, 80},
                                                  PtyStdout stdoutTo = PtyStdout::Terminal) const {
    std::vector<std::string> args;
    if (background) args.emplace_back("--background");
    args.push_back(fifo_);
    args.insert(args.end(), steps.begin(), steps.end());
    return std::make_unique<PtyProcess>(ORVEX_TERMINAL_PROBE, args, Environment{}, WorkDir(),
                                        window, stdoutTo);
  }

  // Lets the child's step "go" go on.
  void Go() const {
    const Fd go(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
    if (!go.valid() || !writeAll(go.get(), "g")) ThrowErrno("writing " + fifo_);
  }

  // Whether the probe's prompt is still to be answered, or the line it reads was typed before.
  enum class NextLine { ToType, TypedBefore };

  // Types the next line at the probe's prompt and waits for the probe's end: its report.
  [[nodiscard]] static std::string Finish(PtyProcess& probe, NextLine next = NextLine::ToType) {
    EXPECT_TRUE(probe.WaitForOutput(PROMPT)) << PrintToString(probe.Output());
    if (next == NextLine::ToType) probe.Send(NEXT_LINE + "\n");
    EXPECT_EQ(probe.Wait(), Exited(0)) << probe.Stderr();
    return probe.Stderr();
  }

private:
  std::string fifo_;
};

// What the terminal shows at the end of each run: the probe's prompt and the echoed line.
const std::string END = PROMPT + NEXT_LINE + "\r\n";
const std::string ENDED = "exit 0\nread: " + NEXT_LINE + "\n";

// Standard output and the dialogue start on a line cleared of a frame; a file or a pipe
// gets the text alone, the eraser going to the terminal. Nothing drawn, the eraser is a
// lone carriage return.
TEST_F(StatusLineTest, EveryWriteStartsOnAClearedLine) {
  struct Case {
    std::string_view name;
    PtyStdout stdoutTo;
    std::vector<std::string> steps;
    std::string terminal;
    std::string out;  // the pipe's bytes
  };
  const Case cases[] = {
      {"on the terminal",
       PtyStdout::Terminal,
       {"frame", "out", "frame", "say", "frame", "notice", "erase"},
       FRAME + ERASER + "out\r\n" + FRAME + ERASER + "said\r\n" + FRAME + ERASER +
           "a notice\r\n\r" + END,
       ""},
      {"standard output on a pipe",
       PtyStdout::Pipe,
       {"frame", "out", "erase"},
       FRAME + ERASER + "\r" + END,
       "out\n"},
  };
  for (const Case& c : cases) {
    auto probe = Start(c.steps, false, {24, 80}, c.stdoutTo);
    EXPECT_EQ(Finish(*probe), ENDED) << c.name;
    EXPECT_EQ(probe->Output(), c.terminal) << c.name << ": " << PrintToString(probe->Output());
    EXPECT_EQ(probe->Stdout(), c.out) << c.name;
  }
}

// A frame leaves the cursor at its start, so after the window became narrower than the
// frame, spaces as many as its columns cover what the terminal made of it (a row cut, or
// rows wrapped), and a line end takes what follows below them. A frame due at the new
// width erases the old one at once and draws nothing. A width the frame still fits changes
// nothing.
TEST_F(StatusLineTest, AScreenNarrowerThanTheFrameKeepsNothingOfIt) {
  struct Case {
    std::string_view name;
    unsigned short columns;  // after the frame, from 40
    std::vector<std::string> steps;
    std::string terminal;
  };
  const std::string wideEraser = ERASER + "\r\n";
  const Case cases[] = {
      {"the eraser", 6, {"frame", "resized", "erase"}, FRAME + wideEraser + END},
      {"a write", 6, {"frame", "resized", "say"}, FRAME + wideEraser + "said\r\n" + END},
      {"a frame due after it",
       6,
       {"frame", "resized", "frame", "erase"},
       FRAME + ERASER + wideEraser + END},
      {"as wide as the frame", 9, {"frame", "resized", "erase"}, FRAME + ERASER + END},
  };
  for (const Case& c : cases) {
    auto probe = Start(c.steps, false, {24, 40});
    ASSERT_TRUE(probe->WaitForOutput(FRAME)) << c.name << ": " << PrintToString(probe->Output());
    probe->Resize({24, c.columns});
    EXPECT_EQ(Finish(*probe), ENDED) << c.name;
    EXPECT_EQ(probe->Output(), c.terminal) << c.name << ": " << PrintToString(probe->Output());
  }
}

// While it turns, a change of the window's width erases the frame at once, and no frame is
// drawn until the size has held, so none can land while the terminal is still rewrapping.
// On a screen narrower than the frame none is drawn at all, since the line it erased has
// rows its "\r" cannot reach; once the screen takes that line and what went a row past it
// on one row again, it is erased again from its start, and then drawn.
TEST_F(StatusLineTest, AResizeWhileItTurnsErasesTheFrameAtOnce) {
  struct Resize {
    unsigned short columns;
    std::string shown;  // drawn after the resize
  };
  struct Case {
    std::string_view name;
    std::vector<Resize> resizes;  // from 40 columns
    std::string terminal;         // each run of frames shown once
  };
  const Case cases[] = {
      {"narrower, still as wide as the frame",
       {{20, ERASER + FRAME}},
       FRAME + ERASER + FRAME + ERASER + END},
      {"narrower than the frame, then wider",
       {{6, ERASER}, {40, ERASER + FRAME}},
       FRAME + ERASER + ERASER + FRAME + ERASER + END},
      {"narrower than the frame until the end",
       {{6, ERASER}},
       FRAME + ERASER + ERASER + "\r\n" + END},
  };
  for (const Case& c : cases) {
    auto probe = Start({"wait", "spin", "erase", "end"}, false, {24, 40});
    ASSERT_TRUE(probe->WaitForOutput(FRAME)) << c.name << ": " << PrintToString(probe->Output());
    for (const Resize& resize : c.resizes) {
      const std::size_t before = probe->Output().size();
      probe->Resize({24, resize.columns});
      ASSERT_TRUE(probe->WaitForOutputFrom(before, resize.shown))
          << c.name << ", at " << resize.columns << ": " << PrintToString(probe->Output());
    }
    Go();
    EXPECT_EQ(Finish(*probe), ENDED) << c.name;
    std::string shown = probe->Output();
    for (std::size_t at = 0; (at = shown.find(FRAME + FRAME, at)) != std::string::npos;)
      shown.erase(at, FRAME.size());
    EXPECT_EQ(shown, c.terminal) << c.name << ": " << PrintToString(probe->Output());
  }
}

// A job in the background of its terminal draws no frame and no eraser there, which would
// land on the shell's prompt and what the person types at it; its dialogue, and its
// results where standard output is the dialogue's terminal, stop it (SIGTTOU) until fg,
// and are written then; results on a pipe go out at once. What is typed meanwhile is the
// shell's, kept for it when the wait ends.
TEST_F(StatusLineTest, InTheBackgroundNothingIsDrawnAndTheDialogueWaitsForFg) {
  struct Case {
    std::string_view name;
    std::vector<std::string> steps;
    PtyStdout stdoutTo;
    bool typed;  // the line the probe reads typed before "go"
    std::string terminal;
    std::string report;
  };
  const std::string stopped = "stopped, echo on\n";
  const Case cases[] = {
      {"the dialogue",
       {"wait", "frame", "say", "frame", "erase", "end"},
       PtyStdout::Terminal,
       false,
       "said\r\n" + FRAME + ERASER + END,
       stopped + ENDED},
      {"a result",
       {"wait", "frame", "out", "end"},
       PtyStdout::Terminal,
       false,
       "out\r\n" + END,
       stopped + ENDED},
      {"a result on a pipe", {"wait", "frame", "out", "end"}, PtyStdout::Pipe, false, END, ENDED},
      {"a notice", {"notice"}, PtyStdout::Terminal, false, "a notice\r\n" + END, stopped + ENDED},
      {"keys typed meanwhile",
       {"wait", "go", "end"},
       PtyStdout::Terminal,
       true,
       NEXT_LINE + "\r\n" + PROMPT,
       ENDED},
  };
  for (const Case& c : cases) {
    auto probe = Start(c.steps, true, {24, 80}, c.stdoutTo);
    if (c.typed) {
      probe->Send(NEXT_LINE + "\n");
      Go();
    }
    EXPECT_EQ(Finish(*probe, c.typed ? NextLine::TypedBefore : NextLine::ToType), c.report)
        << c.name;
    EXPECT_EQ(probe->Output(), c.terminal) << c.name << ": " << PrintToString(probe->Output());
    if (c.stdoutTo == PtyStdout::Pipe) {
      EXPECT_EQ(probe->Stdout(), "out\n") << c.name;
    }
  }
}

// Keys typed while orvex waits are not echoed and answer nothing, whatever ends the wait:
// its end, a fatal error, a signal that ends orvex (sent, or typed as Ctrl-C or Ctrl-\,
// which also erases the status line), or a stop, after which fg hides them again. The
// probe then reads the line typed after, not theirs.
TEST_F(StatusLineTest, WhatIsTypedWhileWaitingIsDiscardedOnEveryWayOut) {
  struct Case {
    std::string_view name;
    std::vector<std::string> steps;
    std::string shown;  // before the keys are typed
    std::string key;    // typed after them; none: "go"
    std::string terminal;
    std::string report;
  };
  const std::string wait = FRAME + ERASER + FRAME;
  const Case cases[] = {
      {"the end", {"wait", "frame", "go", "erase", "end"}, FRAME, "", FRAME + ERASER + END, ENDED},
      {"a fatal error",
       {"wait", "frame", "go", "fail"},
       FRAME,
       "",
       FRAME + END,
       "exit 2\nread: after\n"},
      {"SIGTERM",
       {"wait", "frame", "go", "die"},
       FRAME,
       "",
       FRAME + ERASER + END,
       "signal 15\nread: after\n"},
      {"Ctrl-C",
       {"wait", "frame", "go"},
       FRAME,
       "\x03",
       FRAME + ERASER + END,
       "signal 2\nread: after\n"},
      {"Ctrl-\\",
       {"wait", "frame", "go"},
       FRAME,
       "\x1c",
       FRAME + ERASER + END,
       "signal 3\nread: after\n"},
      {"a stop, then fg",
       {"wait", "frame", "stop", "frame", "go", "erase", "end"},
       wait,
       "",
       wait + ERASER + END,
       "stopped, echo on\n" + ENDED},
  };
  for (const Case& c : cases) {
    auto probe = Start(c.steps);
    ASSERT_TRUE(probe->WaitForOutput(c.shown)) << c.name << ": " << PrintToString(probe->Output());
    probe->Send("typed while waiting\n");
    if (c.key.empty())
      Go();
    else
      probe->Send(c.key);
    EXPECT_EQ(Finish(*probe), c.report) << c.name;
    // The terminal may echo a typed Ctrl-C or Ctrl-\ before or after the eraser.
    std::string shown = probe->Output();
    for (const std::string_view echo : {"^C", "^\\"})
      for (std::size_t at; (at = shown.find(echo)) != std::string::npos;) shown.erase(at, 2);
    EXPECT_EQ(shown, c.terminal) << c.name << ": " << PrintToString(probe->Output());
  }
}

}  // namespace
}  // namespace orvextest
