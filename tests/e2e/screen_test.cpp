// SPDX-License-Identifier: MIT
// The box on a real screen: every row of it within the terminal's width, on a
// pseudo-terminal of a given size and in tmux, which draws what orvex writes as a
// terminal does. The answers only echo, and are never confirmed.

#include <fcntl.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fd.h"
#include "support/harness.h"

namespace orvextest {
namespace {

using namespace std::chrono_literals;
using testing::PrintToString;

const std::vector<std::string> REQUEST = {"show", "the", "box"};
const std::string CONFIRM = "Are you sure you want to execute the command? (Y/n): ";
const std::string TALLER = "The box is taller than the screen";

class ScreenTest : public ServedTest {
protected:
  ScreenTest() : ServedTest("sk-screen-secret") {}

  // Skips the test where tmux is missing, or fails it under ORVEX_TEST_NO_SKIP=1.
  static void RequireTmux();
};

// text's lines ("\r\n" or "\n" ended) from the one holding the box's top corner to the one
// holding its bottom corner; empty when there is no box.
std::vector<std::string> boxRows(std::string_view text) {
  std::vector<std::string> rows;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (rows.empty() && line.find("┌") == std::string_view::npos) continue;
    rows.emplace_back(line);
    if (line.find("┘") != std::string_view::npos) break;
  }
  return rows;
}

// The columns of row, whose characters (ASCII and the frame's) are one column each; the
// reverse video of a form ("\x1b[7m", "\x1b[27m") takes none.
std::size_t narrowColumns(std::string_view row) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\x1b') {
      i = row.find('m', i);
      if (i == std::string_view::npos) break;
      continue;
    }
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

// On a narrow pseudo-terminal tabs stop at the row's end and a code point's form wider
// than a row runs on over the next; a size the terminal reports half of is taken figure
// by figure (0 rows: 24; 0 columns: 80).
TEST_F(ScreenTest, EveryRowOfTheBoxFitsTheTerminalsWidth) {
  const std::string lines = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn\no\np\nq\nr\ns\nt\n";
  std::string hundredLines = "ab";
  for (int i = 1; i < 100; ++i) hundredLines += "\nab";
  struct Case {
    std::string_view name;
    WindowSize window;
    std::string answer;
    std::size_t widest;  // the box's widest row
    bool taller;         // whether the taller line follows
  };
  const Case cases[] = {
      {"tabs and a marked form on 12 columns",
       {24, 12},
       "echo a\tb\tc \xE2\x80\x8B\x1b end",
       12,
       false},
      // On 50 columns the box takes 24 rows and the question 2, more than 24; on 80
      // columns 24 rows in all, more than 20 (and not more than 24).
      {"0 rows of 50 columns", {0, 50}, lines + "echo " + std::string(60, 'a'), 50, true},
      {"20 rows of 0 columns", {20, 0}, lines + "echo " + std::string(60, 'a'), 72, true},
      // A gutter of three digits and the frame leave two columns of text on 10.
      {"100 lines on 10 columns", {120, 10}, hundredLines, 10, false},
  };
  for (const Case& c : cases) {
    server_->SetReply(ChatReply(c.answer));
    auto terminal = StartOrvexOnTerminal(REQUEST, {}, c.window);
    ASSERT_TRUE(terminal->WaitForOutput(CONFIRM))
        << c.name << ": " << PrintToString(terminal->Output());
    terminal->Send("n\n");
    EXPECT_EQ(terminal->Wait(), Exited(0)) << c.name;
    const std::vector<std::string> rows = boxRows(terminal->Output());
    ASSERT_GE(rows.size(), 3U) << c.name << ": " << PrintToString(terminal->Output());
    std::size_t widest = 0;
    for (const std::string& row : rows) widest = std::max(widest, narrowColumns(row));
    EXPECT_EQ(widest, c.widest) << c.name << ": " << PrintToString(terminal->Output());
    EXPECT_EQ(terminal->Output().find(TALLER) != std::string::npos, c.taller) << c.name;
  }
}

// tmux commands to a server of its own, whose socket lies under directory; the server
// (and orvex in its pane) is killed when this goes.
class Tmux {
public:
  static constexpr std::string_view BINARY = "/usr/bin/tmux";

  // Each server gets a socket of its own, name.socket: a new server on the socket of one
  // being killed may meet it still exiting.
  Tmux(const std::string& directory, const std::string& name)
      : socket_(directory + "/" + name + ".socket") {}
  ~Tmux() {
    try {
      static_cast<void>(Run({"kill-server"}));
    } catch (const std::exception& error) {
      ADD_FAILURE() << "tmux kill-server: " << error.what();
    }
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs tmux with args sent to this server.
  [[nodiscard]] RunResult Run(std::vector<std::string> args) const {
    return RunProcess(std::string(BINARY), Command(std::move(args)));
  }

  // The words that start this server with a detached session of columns and rows, whose
  // pane runs the words that follow them.
  [[nodiscard]] std::vector<std::string> Launcher(const std::string& columns,
                                                  const std::string& rows) const {
    std::vector<std::string> words = Command({"new-session", "-d", "-x", columns, "-y", rows});
    words.insert(words.begin(), std::string(BINARY));
    return words;
  }

  // How the pane's rows are read: each as the screen shows it, or those the terminal
  // wrapped joined again into the line they came from, as a wider window would show it.
  enum class Rows { AsShown, Joined };

  // The pane's rows, the scrolled-off ones too, once they hold text, or as they are after
  // 10 s when they do not.
  [[nodiscard]] std::string WaitForPane(std::string_view text, Rows rows = Rows::AsShown) const {
    std::vector<std::string> capture = {"capture-pane", "-p", "-S", "-"};
    if (rows == Rows::Joined) capture.emplace_back("-J");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const RunResult captured = Run(capture);
      if (captured.Stdout.find(text) != std::string::npos ||
          std::chrono::steady_clock::now() > deadline)
        return captured.Stdout;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Waits until the pane's terminal reports columns, as tmux passes a burst of resizes on
  // to it late; false after 10 s.
  [[nodiscard]] bool WaitForTerminalColumns(unsigned short columns) const {
    const RunResult tty = Run({"display-message", "-p", "#{pane_tty}"});
    const std::string path = tty.Stdout.substr(0, tty.Stdout.find('\n'));
    const Fd terminal(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (winsize size{}; terminal.valid() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(20ms))
      if (::ioctl(terminal.get(), TIOCGWINSZ, &size) == 0 && size.ws_col == columns) return true;
    return false;
  }

  // Resizes the window to columns with the pane's program stopped and everything it wrote
  // drawn: a frame written just before a resize and read by tmux after it wraps by
  // itself at the new width, its first row beyond the reach of the spaces that erase it
  // (a race no write can win without escape codes); held still, the program meets the
  // resize as it meets one between frames. The pane's process must be a shell that runs
  // the program as its one child and waits for it, not one that became it: tmux
  // continues a stopped pane's own process at once. false when a step fails.
  [[nodiscard]] bool ResizeWhileStill(const std::string& columns) const {
    const RunResult pane = Run({"display-message", "-p", "#{pane_pid}"});
    const std::string shell = std::to_string(std::strtol(pane.Stdout.c_str(), nullptr, 10));
    std::ifstream children("/proc/" + shell + "/task/" + shell + "/children");
    pid_t pid = 0;
    if (!(children >> pid) || pid <= 1 || ::kill(pid, SIGSTOP) != 0) return false;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; !IsStopped(pid);
         std::this_thread::sleep_for(1ms))
      if (std::chrono::steady_clock::now() > deadline) return false;
    // Each frame differs from the one before, so two captures alike show that tmux has
    // drawn all there was.
    std::string before = WaitForPane("");
    for (std::string now;; before = now) {
      std::this_thread::sleep_for(50ms);
      if ((now = WaitForPane("")) == before) break;
    }
    const RunResult resized = Run({"resize-window", "-x", columns});
    const bool applied = resized.Status == Exited(0) &&
                         WaitForTerminalColumns(static_cast<unsigned short>(std::stoul(columns)));
    return ::kill(pid, SIGCONT) == 0 && applied;
  }

private:
  // tmux's arguments for args sent to this server.
  [[nodiscard]] std::vector<std::string> Command(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-S", socket_, "-f", "/dev/null"});
    return args;
  }

  std::string socket_;
};

void ScreenTest::RequireTmux() {
  if (std::filesystem::exists(Tmux::BINARY)) return;
  if (SkipsAreFailures()) GTEST_FAIL() << "tmux missing";
  GTEST_SKIP() << "tmux missing (Debian package tmux)";
}

// Whether row, a screen row of a box, starts with the gutter (a line number or spaces)
// and the frame, and ends with the frame.
bool framed(std::string_view row) {
  row.remove_prefix(std::min(row.find_first_not_of(" 0123456789"), row.size()));
  return (row.starts_with("┌") && row.ends_with("┐")) ||
         (row.starts_with("└") && row.ends_with("┘")) ||
         (row.starts_with("│ ") && row.ends_with(" │"));
}

std::string repeated(std::string_view text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// tmux draws each character as wide as the C library's wcwidth has it, and the Unicode
// library orvex links counts hexagrams 1 column and spacing marks none; tmux draws a Hangul
// syllable of conjoining jamo in one cell, which the box counts wider; the forms of marked
// characters are in reverse video, and said below the box. At 40 columns every
// screen row of the box still starts with the gutter or the frame and ends with the frame,
// each syllable is whole (one falls at the fold), and a box taller than the window says
// so. orvex runs in the C locale, as a user's may.
TEST_F(ScreenTest, OnARealTerminalEveryScreenRowOfTheBoxIsFramed) {
  RequireTmux();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string hexagrams;  // U+4DC0 and the 29 after it
  for (int last = 0x80; last < 0x80 + 30; ++last)
    hexagrams += std::string("\xE4\xB7") + static_cast<char>(last);
  const std::string syllable = "\u1100\u1161\u11A8";
  // Short lines: clang-format 14, 19 and 21 count the width of non-ASCII text differently.
  std::string answer = "echo " + hexagrams;
  answer += "\necho " + repeated("कि", 20);
  answer += "\necho " + repeated("日本", 12);
  answer += "\necho " + repeated("🚀⌚", 10);
  answer += "\necho xyz" + repeated(syllable, 12);
  answer += "\necho \u2019quoted\u2019 " + repeated("\u200B\u2502", 4);
  server_->SetReply(ChatReply(answer));
  const std::pair<std::string, bool> windows[] = {{"30", false}, {"8", true}};  // rows, taller
  for (const auto& [rows, taller] : windows) {
    const Tmux tmux(WorkDir(), "tmux-" + rows);
    const RunResult started = RunOrvexUnder(tmux.Launcher("40", rows), REQUEST, {});
    ASSERT_EQ(started.Status, Exited(0)) << rows << " rows: " << started.Stderr;
    // The question's end: at 40 columns the terminal wraps the question.
    const std::string pane = tmux.WaitForPane("(Y/n):");
    ASSERT_NE(pane.find("(Y/n):"), std::string::npos) << rows << " rows, no question:\n" << pane;
    const std::vector<std::string> shown = boxRows(pane);
    ASSERT_GE(shown.size(), 3U) << pane;
    for (const std::string& row : shown)
      EXPECT_TRUE(framed(row)) << rows << " rows, this row: " << row << "\n" << pane;
    std::size_t syllables = 0;
    for (std::size_t at = 0; (at = pane.find(syllable, at)) != std::string::npos; ++at) ++syllables;
    EXPECT_EQ(syllables, 12U) << rows << " rows:\n" << pane;
    EXPECT_EQ(pane.find(TALLER) != std::string::npos, taller) << rows << " rows:\n" << pane;
  }
}

// A reply held until frames are on the pane.
Reply heldUntil(const std::shared_ptr<const StopSignal>& framesSeen) {
  Reply held = ChatReply("echo ran");
  held.HeldUntil = framesSeen;
  return held;
}

// On a screen as wide as the spinner's frame, or narrower, it leaves no row behind: the
// frame is cut to leave the row's last column free (on 1 column nothing is drawn), the
// first row is the first of "Completed in", and no "Loading" is left anywhere.
TEST_F(ScreenTest, OnARealTerminalTheSpinnerLeavesNothingBehind) {
  RequireTmux();
  if (IsSkipped() || HasFatalFailure()) return;
  for (const std::string columns : {"9", "8", "1"}) {
    const auto framesSeen = std::make_shared<const StopSignal>();
    server_->SetReply(heldUntil(framesSeen));
    const Tmux tmux(WorkDir(), "tmux-spinner-" + columns);
    const RunResult started = RunOrvexUnder(tmux.Launcher(columns, "40"), REQUEST, {});
    ASSERT_EQ(started.Status, Exited(0)) << columns << " columns: " << started.Stderr;
    const std::string frame = std::string("Loading").substr(0, std::stoul(columns) - 1);
    const std::string drawn = tmux.WaitForPane(frame);
    ASSERT_NE(drawn.find(frame), std::string::npos) << columns << " columns, no frame:\n" << drawn;
    framesSeen->Raise();
    const std::string pane = tmux.WaitForPane("┘");
    ASSERT_NE(pane.find("┘"), std::string::npos) << columns << " columns, no box:\n" << pane;
    EXPECT_TRUE(pane.starts_with(std::string("Completed").substr(0, std::stoul(columns)) + "\n"))
        << columns << " columns:\n"
        << pane;
    EXPECT_EQ(pane.find("Loading"), std::string::npos) << columns << " columns:\n" << pane;
  }
}

// A window made narrower than the spinner's frame while it turns (an edge dragged, a second
// client) has the terminal wrap the frame over two rows, and a burst of resizes reaches
// orvex late: tmux passes at most one size on every 250 ms, so frames drawn meanwhile at
// the size orvex knew would wrap by themselves. The frame is erased at once and none is
// drawn until the size has held, nor while the screen is narrower than the frame; so
// nothing of "Loading" is left between the line above and "Completed in", also with the
// wrapped rows joined again, as a window widened again shows them. A first resize, which
// tmux passes on at once, is made with orvex held still, so that no frame is on its way
// to tmux across it. (A line above stands
// for the shell's. Without one the frame is on the pane's first row, which tmux moves into
// its scrollback when it wraps the frame, out of reach of any write; a window widened
// again while the spinner turns brings it back, and it is erased then.)
TEST_F(ScreenTest, OnARealTerminalANarrowerWindowLeavesNothingOfTheSpinner) {
  RequireTmux();
  if (IsSkipped() || HasFatalFailure()) return;
  // A step: tmux's resize-window -x, the same with orvex held still across it (a first
  // resize, which tmux passes on at once), or a wait, for text on the pane (its rows
  // joined) or for the pane's terminal to report a width.
  struct Step {
    enum { Resize, StillResize, Pane, TerminalColumns } Kind;
    std::string Value;
  };
  struct Case {
    std::string_view name;
    std::string above;  // the line above the frame; none: the pane's first row
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"narrowed, answered at once", "$ orvex", {{Step::StillResize, "6"}}},
      {"narrowed in steps (60 40 20 8)",
       "$ orvex",
       {{Step::Resize, "60"},
        {Step::Resize, "40"},
        {Step::Resize, "20"},
        {Step::Resize, "8"},
        {Step::TerminalColumns, "8"}}},
      {"on the first row, narrowed, then widened again",
       "",
       {{Step::StillResize, "6"},
        {Step::Pane, "Loadin "},
        {Step::Resize, "40"},
        {Step::Pane, "Loading "}}},
  };
  for (const Case& c : cases) {
    const auto framesSeen = std::make_shared<const StopSignal>();
    server_->SetReply(heldUntil(framesSeen));
    const Tmux tmux(WorkDir(), "tmux-narrower-" + std::to_string(&c - cases));
    std::vector<std::string> launcher = tmux.Launcher("40", "20");
    // The shell stays, orvex its child, so that a resize can hold orvex still.
    const std::string echo = c.above.empty() ? "" : "echo '" + c.above + "'; ";
    launcher.insert(launcher.end(), {"/bin/sh", "-c", echo + "\"$@\"; exit \"$?\"", "sh"});
    const RunResult started = RunOrvexUnder(launcher, REQUEST, {});
    ASSERT_EQ(started.Status, Exited(0)) << c.name << ": " << started.Stderr;
    const std::string drawn = tmux.WaitForPane("Loading ");
    ASSERT_NE(drawn.find("Loading "), std::string::npos) << c.name << ", no frame:\n" << drawn;
    for (const Step& step : c.steps) {
      if (step.Kind == Step::Resize) {
        const RunResult resized = tmux.Run({"resize-window", "-x", step.Value});
        ASSERT_EQ(resized.Status, Exited(0)) << c.name << ": " << resized.Stderr;
      } else if (step.Kind == Step::StillResize) {
        ASSERT_TRUE(tmux.ResizeWhileStill(step.Value)) << c.name << ": resize to " << step.Value;
      } else if (step.Kind == Step::Pane) {
        const std::string pane = tmux.WaitForPane(step.Value, Tmux::Rows::Joined);
        ASSERT_NE(pane.find(step.Value), std::string::npos)
            << c.name << ", no " << PrintToString(step.Value) << ":\n"
            << pane;
      } else {
        ASSERT_TRUE(
            tmux.WaitForTerminalColumns(static_cast<unsigned short>(std::stoul(step.Value))))
            << c.name << ": the pane's terminal never had " << step.Value << " columns";
      }
    }
    framesSeen->Raise();
    const std::string pane = tmux.WaitForPane("┘", Tmux::Rows::Joined);
    const std::size_t completed = pane.find("Completed in ");
    const std::string start = c.above.empty() ? "" : c.above + "\n";
    ASSERT_TRUE(pane.starts_with(start) && completed != std::string::npos) << c.name << ":\n"
                                                                           << pane;
    EXPECT_EQ(pane.find_first_not_of(" \n", start.size()), completed) << c.name << ":\n" << pane;
    EXPECT_EQ(pane.find("Load"), std::string::npos) << c.name << ":\n" << pane;
  }
}

// At 55 columns the question takes 53, so a reply of a few characters wraps: "日" after one
// character does not fit in the row's last column and starts the next row, a reply of two
// fills the row. Erased back over the wrap (Backspace, Ctrl-U, Ctrl-W), what tmux shows
// after the question is what the reply holds then, here with "q" typed after the edit (a
// reply that declines). The answer only echoes.
TEST_F(ScreenTest, OnARealTerminalAReplyErasedOverAWrapShowsAsItIs) {
  RequireTmux();
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    std::string_view name;
    std::vector<std::vector<std::string>> keys;  // each send-keys' words: text with -l first
    std::string reply;                           // after the question, "q" typed last
  };
  const Case cases[] = {
      {"Backspace twice after a wide character wrapped early",
       {{"-l", "n日"}, {"BSpace", "BSpace"}},
       "q"},
      {"Ctrl-U", {{"-l", "n日日"}, {"C-u"}}, "q"},
      {"Ctrl-W back to a full row", {{"-l", "y n日"}, {"C-w"}}, "y q"},
  };
  server_->SetReply(ChatReply("echo ran"));
  for (const Case& c : cases) {
    const Tmux tmux(WorkDir(), "tmux-reply-" + std::to_string(&c - cases));
    const RunResult started = RunOrvexUnder(tmux.Launcher("55", "20"), REQUEST, {});
    ASSERT_EQ(started.Status, Exited(0)) << c.name << ": " << started.Stderr;
    const std::string asked = tmux.WaitForPane("(Y/n):");
    ASSERT_NE(asked.find("(Y/n):"), std::string::npos) << c.name << ", no question:\n" << asked;
    std::vector<std::vector<std::string>> keys = c.keys;
    keys.push_back({"-l", "q"});
    for (const std::vector<std::string>& words : keys) {
      std::vector<std::string> sent = {"send-keys"};
      sent.insert(sent.end(), words.begin(), words.end());
      const RunResult typed = tmux.Run(sent);
      ASSERT_EQ(typed.Status, Exited(0)) << c.name << ": " << typed.Stderr;
    }
    const std::string pane = tmux.WaitForPane("q", Tmux::Rows::Joined);
    std::string question = pane.substr(std::min(pane.rfind("Are you sure"), pane.size()));
    question.erase(question.find_last_not_of(" \n") + 1);
    EXPECT_EQ(question, CONFIRM + c.reply) << c.name << ":\n" << pane;
  }
}

}  // namespace
}  // namespace orvextest
