// SPDX-License-Identifier: MIT
// Black-box tests of the key store: the first request's key prompt, --update-key and
// --delete-key through a pipe, the hidden prompt on a terminal, and the errors of the
// key file. The key must never show up in what orvex prints. Requests go to the fake
// API server on api.openai.com:443, which answers "echo hello".

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fd.h"
#include "support/harness.h"

namespace orvextest {
namespace {

using testing::PrintToString;

constexpr std::string_view KEY_PROMPT = "OpenAI API Key: ";
constexpr std::string_view DELETE_PROMPT = "Are you sure you want to delete the API key? (y/N): ";
constexpr std::string_view CONFIRM = "Are you sure you want to execute the command? (Y/n): ";
const std::vector<std::string> REQUEST = {"show", "disk", "usage"};

class KeyStoreTest : public ServedTest {};

// Both streams are free of the key, wherever else the run went.
void expectKeyHidden(const std::string& out, const std::string& err, std::string_view key) {
  EXPECT_EQ(out.find(key), std::string::npos) << "standard output shows the key: " << out;
  EXPECT_EQ(err.find(key), std::string::npos) << "standard error shows the key: " << err;
}

// The longest key that is stored.
const std::string KEY_AT_LIMIT = "sk-" + std::string((8 << 10) - 3, 'k');

constexpr std::string_view NOTHING_TYPED = "Nothing was typed; the stored key is unchanged.\n";

struct UpdateCase {
  std::string_view option;
  std::string typed;
  std::string stored;
  std::string_view said = "";  // what follows the prompt
};

const UpdateCase UPDATE_CASES[] = {
    {"--update-key", "sk-new\n", "sk-new"},
    {"-u", "sk-new\n", "sk-new"},
    {"--update-key", "  sk-new \t\n", "sk-new"},
    {"--update-key", "sk-new sk-other\n", "sk-new"},             // the first word only
    {"--update-key", "sk-new\r\n", "sk-new"},                    // a carriage return is white space
    {"--update-key", "\xC2\xA0sk-new\xE3\x80\x80\n", "sk-new"},  // so are U+00A0 and U+3000
    {"--update-key", "sk-new", "sk-new"},                        // end of input ends the line
    // An empty reply keeps the stored key, as does end of input.
    {"--update-key", "\n", "sk-old\n", NOTHING_TYPED},
    {"--update-key", " \t \n", "sk-old\n", NOTHING_TYPED},
    {"--update-key", "", "sk-old\n", NOTHING_TYPED},
    {"--update-key", KEY_AT_LIMIT + "\n", KEY_AT_LIMIT},
};

TEST_F(KeyStoreTest, UpdateKeyRewritesTheFileWithTheTrimmedFirstWordAndKeepsItsMode) {
  for (const UpdateCase& c : UPDATE_CASES) {
    WriteKeyFile("sk-old\n", 0640);
    const RunResult result = RunOrvex({std::string(c.option)}, std::string(c.typed));
    const std::string name =
        std::string(c.option) + " typed " + PrintToString(std::string(c.typed.substr(0, 40)));
    EXPECT_EQ(result.Status, Exited(0)) << name << ": " << result.Stderr;
    EXPECT_EQ(result.Stdout, std::string(KEY_PROMPT) + std::string(c.said)) << name;
    EXPECT_EQ(result.Stderr, "") << name;
    EXPECT_EQ(ReadKeyFile(), c.stored) << name;
    EXPECT_EQ(KeyFileMode(), 0640u) << name;
  }
}

struct DeleteCase {
  std::string_view option;
  std::string_view typed;
  bool removed;
};

const DeleteCase DELETE_CASES[] = {
    {"--delete-key", "y\n", true},
    {"--delete-key", "Y\n", true},
    {"-d", "y\n", true},
    {"--delete-key", " Y sure\n", true},  // the first word decides
    {"--delete-key", "yes\n", false},
    {"--delete-key", "n\n", false},
    {"--delete-key", "\n", false},
    {"--delete-key", "", false},  // end of input
};

TEST_F(KeyStoreTest, DeleteKeyRemovesTheFileOnlyOnYOrCapitalY) {
  for (const DeleteCase& c : DELETE_CASES) {
    WriteKeyFile("sk-stored", 0600);
    const RunResult result = RunOrvex({std::string(c.option)}, std::string(c.typed));
    const std::string name =
        std::string(c.option) + " typed " + PrintToString(std::string(c.typed));
    EXPECT_EQ(result.Status, Exited(0)) << name << ": " << result.Stderr;
    EXPECT_EQ(result.Stdout, DELETE_PROMPT) << name;
    EXPECT_EQ(result.Stderr, "") << name;
    EXPECT_EQ(ReadKeyFile().has_value(), !c.removed) << name;
  }
}

TEST_F(KeyStoreTest, DeletingAMissingKeyIsSilent) {
  const RunResult result = RunOrvex({"--delete-key"}, "y\n");
  EXPECT_EQ(result.Status, Exited(0));
  EXPECT_EQ(result.Stdout, DELETE_PROMPT);
  EXPECT_EQ(result.Stderr, "");
}

// A key file that is a link: only the link goes, and a line says where the key still is,
// every link on the way resolved and the path with every byte visible.
TEST_F(KeyStoreTest, DeletingALinkSaysWhereTheKeyStillIs) {
  struct Case {
    std::string_view name;
    std::string target;          // what the key file links to; "LINK" names a link to the file
    std::string file;            // the file made with the key, if any
    std::string said;            // after the question
    std::string directory = "";  // made first, and kept
  };
  const std::string key = WorkDir() + "/key";
  const std::string odd = WorkDir() + "/odd\x1b[2J";
  const std::string removed = "Removed the link " + KeyPath() + "; ";
  const Case cases[] = {
      {"an absolute link", key, key, removed + "the key itself is still in " + key + ".\n"},
      {"a relative link through another link", "LINK", key,
       removed + "the key itself is still in " + key + ".\n"},
      {"a target with an escape in its name", odd, odd,
       removed + "the key itself is still in " + WorkDir() + "/odd^[[2J.\n"},
      {"a dangling link", key, "", removed + "it named no file.\n"},
      {"a link to a directory", WorkDir() + "/keys", "",
       removed + "it named " + WorkDir() + "/keys, which is not a key file.\n",
       WorkDir() + "/keys"},
  };
  const std::string between = Home() + "/between";
  for (const Case& c : cases) {
    std::filesystem::remove(KeyPath());
    std::filesystem::remove(between);
    if (c.target == "LINK") {
      std::filesystem::create_symlink(c.file, between);
      std::filesystem::create_symlink("between", KeyPath());
    } else {
      std::filesystem::create_symlink(c.target, KeyPath());
    }
    if (!c.directory.empty()) std::filesystem::create_directory(c.directory);
    if (!c.file.empty()) {
      const Fd file(::open(c.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      ASSERT_TRUE(file.valid() && writeAll(file.get(), "sk-kept")) << std::strerror(errno);
    }
    const RunResult result = RunOrvex({"--delete-key"}, "y\n");
    EXPECT_EQ(result.Status, Exited(0)) << c.name << ": " << result.Stderr;
    EXPECT_EQ(result.Stdout, std::string(DELETE_PROMPT) + c.said) << c.name;
    EXPECT_EQ(result.Stderr, "") << c.name;
    EXPECT_FALSE(std::filesystem::is_symlink(KeyPath())) << c.name;
    if (!c.file.empty()) {
      const Fd file(::open(c.file.c_str(), O_RDONLY | O_CLOEXEC));
      EXPECT_EQ(readToEnd(file.get()), "sk-kept") << c.name;
      std::filesystem::remove(c.file);
    }
    if (!c.directory.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(c.directory)) << c.name;
      std::filesystem::remove(c.directory);
    }
  }

  // On a terminal the line is folded between words; the path, longer than a row, has one
  // of its own.
  std::filesystem::create_symlink(key, KeyPath());
  const std::unique_ptr<PtyProcess> terminal = StartOrvexOnTerminal({"--delete-key"}, {}, {24, 30});
  ASSERT_TRUE(terminal->WaitForOutput(DELETE_PROMPT)) << PrintToString(terminal->Output());
  terminal->Send("y\n");
  EXPECT_EQ(terminal->Wait(), Exited(0)) << terminal->Stderr();
  EXPECT_EQ(
      TerminalScreen(terminal->Output()),
      std::string(DELETE_PROMPT) + "y\nRemoved the link\n" + KeyPath() + ";\nit named no file.\n");
}

// The key file as the case leaves it before orvex runs.
enum class KeyFile { Missing, Directory };

struct FailureCase {
  KeyFile keyFile;
  std::vector<std::string> args;
  std::string_view typed;
  std::string_view prompt;
  std::string_view operation;
  std::string_view reason;
};

const FailureCase FAILURE_CASES[] = {
    // --update-key never creates the file.
    {KeyFile::Missing,
     {"--update-key"},
     "sk-new\n",
     KEY_PROMPT,
     "open",
     "No such file or directory (no key is stored yet: the first request asks for one and "
     "stores it)"},
    {KeyFile::Directory, {"--update-key"}, "sk-new\n", KEY_PROMPT, "open", "Is a directory"},
    {KeyFile::Directory, {"--delete-key"}, "y\n", DELETE_PROMPT, "remove", "Is a directory"},
    // A key file that cannot be read counts as missing: the reply is asked for, then storing it
    // fails.
    {KeyFile::Directory, REQUEST, "sk-new\n", KEY_PROMPT, "open", "Is a directory"},
};

TEST_F(KeyStoreTest, KeyFileFailuresAreFatalAndNameThePath) {
  for (const FailureCase& c : FAILURE_CASES) {
    std::filesystem::remove_all(KeyPath());
    if (c.keyFile == KeyFile::Directory) std::filesystem::create_directory(KeyPath());
    const RunResult result = RunOrvex(c.args, std::string(c.typed));
    const std::string name = PrintToString(c.args) + " with the key file " +
                             (c.keyFile == KeyFile::Missing ? "missing" : "a directory");
    EXPECT_EQ(result.Status, Exited(2)) << name;
    EXPECT_EQ(result.Stdout, c.prompt) << name;
    EXPECT_EQ(result.Stderr, "orvex: " + std::string(c.operation) + " " + KeyPath() + ": " +
                                 std::string(c.reason) + "\n")
        << name;
    EXPECT_EQ(std::filesystem::exists(KeyPath()), c.keyFile == KeyFile::Directory) << name;
  }
}

// What a request shows after the key prompt, if any, when the answer is "echo hello".
const std::string ANSWERED =
    "\rCompleted in N seconds\n"
    "┌────────────┐\n│ echo hello │\n└────────────┘\n" +
    std::string(CONFIRM);

struct FirstRunCase {
  std::optional<std::string> stored;  // the key file before the request; nullopt: none
  std::string_view typed;             // the key, when asked for, then the confirmation
  std::string screen;                 // standard output, through Screen()
  std::optional<std::string> kept;    // the key file after the request
  std::string_view authorization;     // the header the request went out with
};

// With no key file the request asks for the key before the spinner starts and stores
// the trimmed first word with mode 0600; an empty reply stores nothing, so the next
// request asks again. A key file, even an empty one, is used as it is, asking nothing.
const FirstRunCase FIRST_RUN_CASES[] = {
    {std::nullopt, " \tsk-first  \nn\n", std::string(KEY_PROMPT) + ANSWERED, "sk-first",
     "Bearer sk-first"},
    {std::nullopt, "\nn\n", std::string(KEY_PROMPT) + ANSWERED, std::nullopt, "Bearer"},
    {std::nullopt, "  \t\nn\n", std::string(KEY_PROMPT) + ANSWERED, std::nullopt, "Bearer"},
    // End of input: no key, and the confirmation's default, yes.
    {std::nullopt, "", std::string(KEY_PROMPT) + ANSWERED + "hello\n\n", std::nullopt, "Bearer"},
    {"", "sk-other\n", ANSWERED, "", "Bearer"},
    {"sk-stored\n", "sk-other\n", ANSWERED, "sk-stored\n", "Bearer sk-stored"},
};

TEST_F(KeyStoreTest, TheFirstRequestAsksForTheKeyAndStoresItPrivately) {
  for (const FirstRunCase& c : FIRST_RUN_CASES) {
    std::filesystem::remove(KeyPath());
    if (c.stored) WriteKeyFile(*c.stored, 0600);
    const std::string name =
        "stored " + PrintToString(c.stored) + ", typed " + PrintToString(std::string(c.typed));
    const std::size_t before = server_->Requests().size();
    const RunResult result = RunOrvex(REQUEST, std::string(c.typed));
    EXPECT_EQ(result.Status, Exited(0)) << name << ": " << result.Stderr;
    EXPECT_EQ(Screen(result.Stdout), c.screen) << name << ": " << PrintToString(result.Stdout);
    EXPECT_EQ(result.Stderr, "") << name;
    EXPECT_EQ(ReadKeyFile(), c.kept) << name;
    if (c.kept) {
      EXPECT_EQ(KeyFileMode(), 0600u) << name;
    }
    const std::vector<RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), before + 1) << name;
    EXPECT_EQ(requests.back().Header("Authorization"), c.authorization) << name;
  }
}

// The lines that say a typed key was kept for this run only.
std::string notStored(const std::string& shownPath) {
  return "The key was not stored: " + shownPath +
         " is not a regular file orvex can use; it is used for this run only.\n";
}
std::string tooLarge(const std::string& shownPath) {
  return "The key was not stored: " + shownPath +
         " is larger than a key file can be (64 KiB); it is used for this run only.\n";
}

// Only a regular file of at most 64 KiB is used as the key file. Anything else is never
// read or written: the request asks for the key, says it was not stored and uses it
// once, --update-key fails with the same reason and leaves the file as it is, and
// nothing blocks or fills memory on the way.
TEST_F(KeyStoreTest, AKeyFileIsUsedOnlyWhenItIsARegularFileOfAtMost64KiB) {
  struct Case {
    std::string_view name;
    std::function<void(const std::string& path)> make;
    bool update;         // --update-key; else the first request
    std::string screen;  // standard output, through Screen()
    std::string errors;
    std::optional<std::string> authorization;  // the header sent, if a request went out
  };
  const std::string asked = std::string(KEY_PROMPT) + notStored(KeyPath()) + ANSWERED;
  // --update-key makes no request: the key not stored is its failure.
  const std::string notUpdated =
      "orvex: the key was not stored: " + KeyPath() + " is not a regular file orvex can use\n";
  const auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); };
  const auto linkToNull = [](const std::string& path) {
    std::filesystem::create_symlink("/dev/null", path);
  };
  const auto overLimit = [this](const std::string&) {
    WriteKeyFile(std::string((64 << 10) + 1, 'k'));
  };
  const Case cases[] = {
      {"a link to /dev/zero",
       [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }, false,
       asked, "", "Bearer sk-typed"},
      {"a FIFO", fifo, false, asked, "", "Bearer sk-typed"},
      {"a link to /dev/null", linkToNull, false, asked, "", "Bearer sk-typed"},
      {"a file of 64 KiB and one byte", overLimit, false,
       std::string(KEY_PROMPT) + tooLarge(KeyPath()) + ANSWERED, "", "Bearer sk-typed"},
      {"--update-key over a FIFO", fifo, true, std::string(KEY_PROMPT), notUpdated, std::nullopt},
      {"--update-key over a link to /dev/null", linkToNull, true, std::string(KEY_PROMPT),
       notUpdated, std::nullopt},
      {"--update-key over a file of 64 KiB and one byte", overLimit, true, std::string(KEY_PROMPT),
       "orvex: the key was not stored: " + KeyPath() +
           " is larger than a key file can be (64 KiB)\n",
       std::nullopt},
      // Read, and then far too long to send.
      {"a file of 64 KiB", [this](const std::string&) { WriteKeyFile(std::string(64 << 10, 'k')); },
       false, "\r",
       "orvex: POST https://api.openai.com/v1/chat/completions: the API key in " + KeyPath() +
           " is longer than 8 KiB; replace it with orvex --update-key\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(KeyPath());
    c.make(KeyPath());
    struct stat was = {};
    ASSERT_EQ(::lstat(KeyPath().c_str(), &was), 0) << c.name;
    const std::size_t before = server_->Requests().size();
    const RunResult result =
        RunOrvex(c.update ? std::vector<std::string>{"--update-key"} : REQUEST, "sk-typed\nn\n");
    EXPECT_EQ(Screen(result.Stdout), c.screen) << c.name << ": " << PrintToString(result.Stdout);
    EXPECT_EQ(result.Stderr, c.errors) << c.name;
    EXPECT_EQ(result.Status, Exited(c.errors.empty() ? 0 : 2)) << c.name;
    const std::vector<RecordedRequest> requests = server_->Requests();
    ASSERT_EQ(requests.size(), before + (c.authorization ? 1 : 0)) << c.name;
    if (c.authorization) {
      EXPECT_EQ(requests.back().Header("Authorization"), *c.authorization) << c.name;
    }
    struct stat is = {};
    ASSERT_EQ(::lstat(KeyPath().c_str(), &is), 0) << c.name;
    EXPECT_TRUE(is.st_ino == was.st_ino && is.st_mode == was.st_mode && is.st_size == was.st_size)
        << c.name << ": the key file changed";
  }
}

// The path comes from the user database, so the not-stored line and a fatal error show
// it with every byte visible.
TEST_F(KeyStoreTest, MessagesShowTheKeyPathWithEveryByteVisible) {
  const std::string home = SandboxRoot() + "/home/odd\x1b[2J\tname";
  const std::string shown = SandboxRoot() + "/home/odd^[[2J^Iname/.openai_api_key";
  std::filesystem::create_directory(home);
  WritePasswd(PasswdEntry(home));
  ASSERT_EQ(::mkfifo((home + "/.openai_api_key").c_str(), 0600), 0) << std::strerror(errno);
  const RunResult notStoredRun = RunOrvex(REQUEST, "sk-typed\nn\n");
  EXPECT_EQ(notStoredRun.Status, Exited(0)) << notStoredRun.Stderr;
  EXPECT_EQ(Screen(notStoredRun.Stdout), std::string(KEY_PROMPT) + notStored(shown) + ANSWERED);

  std::filesystem::remove(home + "/.openai_api_key");
  const RunResult fatal = RunOrvex({"--update-key"}, "sk-typed\n");
  EXPECT_EQ(fatal.Status, Exited(2));
  EXPECT_EQ(fatal.Stderr, "orvex: open " + shown +
                              ": No such file or directory (no key is stored yet: the first "
                              "request asks for one and stores it)\n");
  std::filesystem::remove_all(home);
}

// A home on a file system with no room left, as a tmpfs of two pages that a filler
// file takes up. Writing a key then fails with ENOSPC.
class FullDiskTest : public KeyStoreTest {
protected:
  void SetUp() override {
    KeyStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(
        ::mount("orvex-full", Home().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8k,mode=0700"),
        0)
        << "mount a tmpfs on " << Home() << ": " << std::strerror(errno);
  }
  void TearDown() override {
    ::umount2(Home().c_str(), MNT_DETACH);
    KeyStoreTest::TearDown();
  }

  // Fills what room is left with a file of its own.
  void Fill() const {
    const Fd filler(
        ::open((Home() + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    ASSERT_TRUE(filler.valid()) << std::strerror(errno);
    const std::string page(4096, 'f');
    while (::write(filler.get(), page.data(), page.size()) > 0) {
    }
    ASSERT_EQ(errno, ENOSPC);
  }
  void Unfill() const { std::filesystem::remove(Home() + "/filler"); }
};

// The first request's store removes the file it could not write, so the next request
// asks again instead of sending an empty key for ever.
TEST_F(FullDiskTest, AKeyThatCannotBeStoredLeavesNoKeyFile) {
  Fill();
  const RunResult full = RunOrvex(REQUEST, "sk-first\nn\n");
  EXPECT_EQ(full.Status, Exited(2));
  EXPECT_EQ(full.Stdout, KEY_PROMPT);
  EXPECT_EQ(full.Stderr, "orvex: write " + KeyPath() + ": No space left on device\n");
  EXPECT_EQ(ReadKeyFile(), std::nullopt);
  Unfill();
  const RunResult next = RunOrvex(REQUEST, "sk-first\nn\n");
  EXPECT_EQ(Screen(next.Stdout), std::string(KEY_PROMPT) + ANSWERED) << next.Stderr;
  EXPECT_EQ(ReadKeyFile(), "sk-first");
}

// --update-key rewrites the file in place; when the new key does not fit, the old one
// goes back into the same file, mode and inode unchanged.
TEST_F(FullDiskTest, AFailedUpdateKeepsTheOldKey) {
  WriteKeyFile("sk-old", 0640);
  Fill();
  struct stat before = {};
  ASSERT_EQ(::stat(KeyPath().c_str(), &before), 0);
  // Two pages' worth: the first is the old key's, written over; the second finds no room.
  const RunResult result = RunOrvex({"--update-key"}, "sk-" + std::string(6000, 'n') + "\n");
  EXPECT_EQ(result.Status, Exited(2));
  EXPECT_EQ(result.Stderr, "orvex: write " + KeyPath() + ": No space left on device\n");
  EXPECT_EQ(ReadKeyFile(), "sk-old");
  EXPECT_EQ(KeyFileMode(), 0640u);
  struct stat after = {};
  ASSERT_EQ(::stat(KeyPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// Under a file-size limit a write fails with EFBIG (orvex ignores SIGXFSZ meanwhile). The
// limit may cut a write short in the middle of the key; what it wrote over the old key
// lies below the limit, so writing the old bytes back succeeds.
TEST_F(KeyStoreTest, ASizeLimitLeavesTheOldKeyOrNoKeyFile) {
  struct Case {
    std::string_view name;
    std::optional<std::string> stored;  // the key file before; nullopt: none, a first store
    std::string typed;
    rlim_t limit;
  };
  // Longer than the limit of 16 bytes the middle rows set.
  const std::string longOld = "sk-OLD-OLD-OLD-OLD-OLD-OLD-OLD";
  const std::string longNew = "sk-new-new-new-new-new-new-new-new";
  const Case cases[] = {
      {"an update under ulimit -f 0", "sk-old", "sk-new", 0},
      {"an update cut in the middle of the key", "sk-old", longNew, 16},
      {"an update over a longer key cut in the middle", longOld, longNew, 16},
      {"a first store under ulimit -f 0", std::nullopt, "sk-new", 0},
      {"a first store cut in the middle of the key", std::nullopt, longNew, 16},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(KeyPath());
    struct stat before = {};
    if (c.stored) {
      WriteKeyFile(*c.stored, 0640);
      ASSERT_EQ(::stat(KeyPath().c_str(), &before), 0);
    }
    RunOptions options;
    options.Stdin = c.typed + "\nn\n";
    options.FileSizeLimit = c.limit;
    const RunResult result = RunOrvexWith(
        c.stored ? std::vector<std::string>{"--update-key"} : REQUEST, std::move(options));
    EXPECT_EQ(result.Status, Exited(2)) << c.name;
    EXPECT_EQ(result.Stdout, KEY_PROMPT) << c.name;
    EXPECT_EQ(result.Stderr, "orvex: write " + KeyPath() + ": " + std::strerror(EFBIG) + "\n")
        << c.name;
    EXPECT_EQ(ReadKeyFile(), c.stored) << c.name;
    if (c.stored) {
      EXPECT_EQ(KeyFileMode(), 0640u) << c.name;
      struct stat after = {};
      ASSERT_EQ(::stat(KeyPath().c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    }
  }
}

// A key file that is a link stays one: the key goes into the file it leads to, and a
// first store that fails removes the file it created there, leaving the link as it was.
TEST_F(KeyStoreTest, AKeyFileThatIsALinkStaysALink) {
  struct Case {
    std::string_view name;
    std::optional<std::string> target;  // what the link leads to before; nullopt: nothing
    std::vector<std::string> args;
    std::optional<rlim_t> limit;
    std::optional<std::string> kept;  // what it leads to after
  };
  const Case cases[] = {
      {"an update", "sk-old", {"--update-key"}, std::nullopt, "sk-typed"},
      {"a first store", std::nullopt, REQUEST, std::nullopt, "sk-typed"},
      {"a first store under ulimit -f 0", std::nullopt, REQUEST, 0, std::nullopt},
  };
  const std::string target = WorkDir() + "/key";
  for (const Case& c : cases) {
    std::filesystem::remove(KeyPath());
    std::filesystem::remove(target);
    std::filesystem::create_symlink(target, KeyPath());
    if (c.target) {
      const Fd file(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_TRUE(file.valid() && writeAll(file.get(), *c.target)) << std::strerror(errno);
    }
    RunOptions options;
    options.Stdin = "sk-typed\nn\n";
    options.FileSizeLimit = c.limit;
    const RunResult result = RunOrvexWith(c.args, std::move(options));
    EXPECT_EQ(result.Status, Exited(c.kept ? 0 : 2)) << c.name << ": " << result.Stderr;
    EXPECT_TRUE(std::filesystem::is_symlink(KeyPath())) << c.name;
    EXPECT_EQ(ReadKeyFile(), c.kept) << c.name;
  }
}

constexpr std::string_view WAITING = "Waiting for another orvex to release the key file.";

// Another process holds the key file's lock, as a run changing it would, when the typed
// key is to be stored. orvex waits, says so once after a second, and Ctrl-C, TERM or HUP
// end the wait at once with the file as it was; once the lock is let go, a waiting
// update stores its key.
TEST_F(KeyStoreTest, AWaitForTheKeyFileSaysSoAndASignalEndsIt) {
  struct Case {
    std::string_view name;
    bool update;                 // --update-key over "sk-old"; else the first request
    std::string_view interrupt;  // typed at the terminal
    int signal;                  // sent to orvex; 0: none
    ExitStatus ended;
    std::string kept;
  };
  const Case cases[] = {
      {"Ctrl-C while an update waits", true, "\x03", 0, KilledBy(SIGINT), "sk-old"},
      {"TERM while an update waits", true, "", SIGTERM, KilledBy(SIGTERM), "sk-old"},
      {"HUP while an update waits", true, "", SIGHUP, KilledBy(SIGHUP), "sk-old"},
      // The other run's file is there but empty: it is still writing it.
      {"Ctrl-C while a first store waits", false, "\x03", 0, KilledBy(SIGINT), ""},
      {"an update whose wait ends", true, "", 0, Exited(0), "sk-typed"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(KeyPath());
    if (c.update) WriteKeyFile("sk-old", 0600);
    const std::unique_ptr<PtyProcess> orvex =
        StartOrvexOnTerminal(c.update ? std::vector<std::string>{"--update-key"} : REQUEST);
    ASSERT_TRUE(orvex->WaitForOutput(KEY_PROMPT)) << c.name << ": " << orvex->Output();
    // A first store's key file appears only now, made by the other run.
    const Fd other(::open(KeyPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(other.valid()) << std::strerror(errno);
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0) << std::strerror(errno);
    orvex->Send("sk-typed\n");
    ASSERT_TRUE(orvex->WaitForOutput(WAITING)) << c.name << ": " << PrintToString(orvex->Output());
    ASSERT_TRUE(orvex->WaitUntilBlockedIn(SYS_flock)) << c.name << ": orvex did not wait";
    if (!c.interrupt.empty()) orvex->Send(c.interrupt);
    if (c.signal != 0) orvex->Signal(c.signal);
    if (c.ended == Exited(0)) {
      ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
    }
    // The signal rows end while the lock is still held.
    EXPECT_EQ(orvex->Wait(), c.ended) << c.name << ": " << orvex->Stderr();
    EXPECT_EQ(ReadKeyFile(), c.kept) << c.name;
    const std::string& shown = orvex->Output();
    EXPECT_TRUE(shown.starts_with(std::string(KEY_PROMPT) + "\r\n" + std::string(WAITING) + "\r\n"))
        << c.name << ": " << PrintToString(shown);
    EXPECT_EQ(shown.find(WAITING), shown.rfind(WAITING)) << c.name << ": said more than once";
  }
}

// Started with standard output closed (orvex --update-key >&-), orvex opens nothing in
// its place: the key file, opened while another run holds its lock, never gets the
// words that say orvex waits, which would have taken the key's place; a TERM that ends
// the wait leaves the key as it was.
TEST_F(KeyStoreTest, AClosedStandardOutputIsNoFileOfOrvexs) {
  WriteKeyFile("sk-old", 0600);
  const Fd other(::open(KeyPath().c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(other.valid()) << std::strerror(errno);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0) << std::strerror(errno);
  PtyProcess orvex("/bin/sh",
                   {"-c", "exec " + OrvexShellWords() + " --update-key >&- <<EOF\nsk-typed\nEOF"},
                   {}, WorkDir());
  ASSERT_TRUE(orvex.WaitUntilBlockedIn(SYS_flock)) << "orvex did not wait: " << orvex.Stderr();
  orvex.Signal(SIGTERM);
  EXPECT_EQ(orvex.Wait(), KilledBy(SIGTERM)) << orvex.Stderr();
  EXPECT_EQ(ReadKeyFile(), "sk-old");
  EXPECT_EQ(orvex.Output(), "");
}

// strace sends orvex a signal on entering a system call of the test's choice, the way a
// kill may land at any step; SIGKILL ends orvex before the call is made. A run killed
// while the key file changes leaves the old key or the new one whole (an update's new
// key may still carry the spaces that every reader trims), or (first store) no key file.
// A signal that can be held back is, and ends orvex once the file is whole. -P picks
// only the calls on the key file's path or descriptor: strace learns a descriptor's file
// from /proc, which orvex, not dumpable, opens only to a tracer (RunOptions::Tracer).
TEST_F(KeyStoreTest, AKillAtAnyStepLeavesOneWholeKey) {
  const std::string strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) {
    if (SkipsAreFailures()) GTEST_FAIL() << strace << " missing";
    GTEST_SKIP() << strace << " missing (Debian package strace)";
  }
  enum class Store { Update, FirstStore, FirstStoreWithoutUnnamedFiles };
  struct Case {
    std::string_view name;
    Store store;
    std::string_view at;  // the system call, as strace names it
    bool onKeyFile;       // only calls on the key file's path or descriptor count
    int signal;
    std::optional<std::string> kept;  // the key file afterwards
  };
  const std::string oldKey = "sk-old-and-longer";
  const std::string newKey = "sk-new";
  // The new key as the write leaves it, before the cut.
  const std::string padded = newKey + std::string(oldKey.size() - newKey.size(), ' ');
  const Case cases[] = {
      {"an update killed at the lock", Store::Update, "flock", true, SIGKILL, oldKey},
      {"an update killed reading the old key", Store::Update, "pread64", true, SIGKILL, oldKey},
      {"an update killed at the write", Store::Update, "pwrite64", true, SIGKILL, oldKey},
      {"an update killed at the cut", Store::Update, "ftruncate", true, SIGKILL, padded},
      {"an update killed at the sync", Store::Update, "fsync", true, SIGKILL, newKey},
      // Other signals come once the call is made: not held back at the lock, held back
      // from the write on.
      {"an update given TERM at the lock", Store::Update, "flock", true, SIGTERM, oldKey},
      {"an update given TERM at the write", Store::Update, "pwrite64", true, SIGTERM, newKey},
      {"an update given USR1 at the write", Store::Update, "pwrite64", true, SIGUSR1, newKey},
      {"a first store killed at the write", Store::FirstStore, "pwrite64", false, SIGKILL,
       std::nullopt},
      {"a first store killed at the sync", Store::FirstStore, "fsync", false, SIGKILL,
       std::nullopt},
      {"a first store killed at the link", Store::FirstStore, "linkat", false, SIGKILL,
       std::nullopt},
      {"a first store given TERM at the write", Store::FirstStore, "pwrite64", false, SIGTERM,
       newKey},
      {"a first store in a named file killed at the write", Store::FirstStoreWithoutUnnamedFiles,
       "pwrite64", false, SIGKILL, std::nullopt},
      // link and unlink as x86-64 names them; arm64 has only linkat and unlinkat.
      {"a first store in a named file killed at the link", Store::FirstStoreWithoutUnnamedFiles,
       "link,linkat", false, SIGKILL, std::nullopt},
      {"a first store in a named file killed removing that name",
       Store::FirstStoreWithoutUnnamedFiles, "unlink,unlinkat", false, SIGKILL, newKey},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(KeyPath());
    if (c.store == Store::Update) WriteKeyFile(oldKey, 0600);
    std::vector<std::string> launcher = {strace, "-qq", "-o", "/dev/null"};
    if (c.onKeyFile) launcher.insert(launcher.end(), {"-P", KeyPath()});
    launcher.insert(launcher.end(),
                    {"-e", "inject=" + std::string(c.at) + ":signal=" + std::to_string(c.signal)});
    RunOptions options;
    options.Stdin = newKey + "\nn\n";
    options.Tracer = true;
    const std::vector<std::string> args =
        c.store == Store::Update ? std::vector<std::string>{"--update-key"} : REQUEST;
    RunResult result;
    const auto run = [&] { result = RunOrvexUnder(launcher, args, options); };
    if (c.store == Store::FirstStoreWithoutUnnamedFiles) {
      RunWithoutUnnamedFiles(run);
    } else {
      run();
    }
    EXPECT_EQ(result.Status, KilledBy(c.signal)) << c.name << ": " << result.Stderr;
    // Not by a call of the same name made while orvex starts.
    EXPECT_TRUE(result.Stdout.starts_with(KEY_PROMPT)) << c.name << ": " << result.Stdout;
    const std::optional<std::string> kept = ReadKeyFile();
    EXPECT_EQ(kept, c.kept) << c.name;
    if (kept) {
      EXPECT_EQ(KeyFileMode(), 0600u) << c.name;
    }
  }
}

// Twenty first requests, each with a key of a different length, meet at the key file:
// another run holds its lock until all of them wait for it, then fails its own store
// and lets go, so they all store at once. The file ends with one of their keys whole,
// and each run sends the key typed into it.
TEST_F(KeyStoreTest, ParallelFirstStoresLeaveOneWholeKey) {
  std::vector<std::string> keys;
  std::vector<std::unique_ptr<PtyProcess>> runs;
  for (int i = 0; i < 20; ++i) {
    keys.push_back(
        "sk-" + std::string(static_cast<std::size_t>(100 * (i + 1)), static_cast<char>('a' + i)));
    runs.push_back(StartOrvexOnTerminal(REQUEST));
  }
  for (const auto& run : runs) ASSERT_TRUE(run->WaitForOutput(KEY_PROMPT)) << run->Output();
  const Fd other(::open(KeyPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(other.valid()) << std::strerror(errno);
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0) << std::strerror(errno);
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i]->Send(keys[i] + "\n");
  for (const auto& run : runs)
    ASSERT_TRUE(run->WaitUntilBlockedIn(SYS_flock)) << "a run did not wait for the lock";
  ASSERT_EQ(::unlink(KeyPath().c_str()), 0);
  ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
  // The question discards what was typed before it, so each answer waits for it.
  for (const auto& run : runs) {
    ASSERT_TRUE(run->WaitForOutput(CONFIRM)) << run->Output();
    run->Send("n\n");
  }
  for (const auto& run : runs) EXPECT_EQ(run->Wait(), Exited(0)) << run->Stderr();
  const std::optional<std::string> stored = ReadKeyFile();
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(std::find(keys.begin(), keys.end(), *stored), keys.end())
      << "the key file holds " << stored->size() << " bytes starting " << stored->substr(0, 8);
  EXPECT_EQ(KeyFileMode(), 0600u);
  std::set<std::string> sent;
  for (const RecordedRequest& request : server_->Requests())
    sent.insert(request.Header("Authorization").value_or(""));
  std::set<std::string> typed;
  for (const std::string& key : keys) typed.insert("Bearer " + key);
  EXPECT_EQ(sent, typed);
}

// A typed key that can never be sent is refused before the key file is touched, and the
// message names what is wrong, never the key.
TEST_F(KeyStoreTest, ATypedKeyThatCanNeverWorkIsNotStored) {
  const std::string arrowKey = "sk-abc\x1b[D";
  const std::string longKey = "sk-" + std::string(9 << 10, 'k');
  const std::string control =
      "orvex: the typed key holds a control character (an arrow key?); nothing was stored\n";
  const std::string tooLong = "orvex: the typed key is longer than 8 KiB; nothing was stored\n";
  struct Case {
    bool update;  // --update-key over "sk-old"; else the first request
    std::string typed;
    std::string errors;
  };
  const Case cases[] = {
      {true, arrowKey, control},           {false, arrowKey, control},
      {true, "sk-ab\x7f", control},  // DEL
      {true, KEY_AT_LIMIT + "k", tooLong}, {false, longKey, tooLong},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(KeyPath());
    if (c.update) WriteKeyFile("sk-old", 0640);
    const std::string name = std::string(c.update ? "--update-key" : "the first request") +
                             " typed " + PrintToString(c.typed.substr(0, 12));
    const std::size_t before = server_->Requests().size();
    const RunResult result =
        RunOrvex(c.update ? std::vector<std::string>{"--update-key"} : REQUEST, c.typed + "\nn\n");
    EXPECT_EQ(result.Status, Exited(2)) << name;
    EXPECT_EQ(result.Stdout, KEY_PROMPT) << name;
    EXPECT_EQ(result.Stderr, c.errors) << name;
    EXPECT_EQ(ReadKeyFile(), c.update ? std::optional<std::string>("sk-old") : std::nullopt)
        << name;
    EXPECT_EQ(server_->Requests().size(), before) << name;
    expectKeyHidden(result.Stdout, result.Stderr, c.typed.substr(0, 6 + 1));
  }
}

TEST_F(KeyStoreTest, TheKeyFileIsInTheUserDatabaseHomeNotInHOME) {
  const std::string decoy = SandboxRoot() + "/home/decoy";
  std::filesystem::create_directories(decoy);
  WriteKeyFile("sk-real", 0600);
  const std::string decoyKey = decoy + "/.openai_api_key";
  std::filesystem::copy_file(KeyPath(), decoyKey,
                             std::filesystem::copy_options::overwrite_existing);
  const RunResult result = RunOrvex({"--delete-key"}, "y\n", {{"HOME", decoy}});
  EXPECT_EQ(result.Status, Exited(0)) << result.Stderr;
  EXPECT_EQ(ReadKeyFile(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(decoyKey));
}

struct TerminalCase {
  std::vector<std::string> args;
  bool keyStored;
  std::string_view shownFirst;  // how the terminal's output starts
};

// On a terminal the key is typed without echo; orvex itself ends the line, so what comes
// next starts on a line of its own, and echo is back once the reply is read. After a
// first request's key comes the status line: the spinner's first frame, or only its
// eraser where the reply came before the spinner's thread drew anything.
const TerminalCase TERMINAL_CASES[] = {
    {{"--update-key"}, true, "OpenAI API Key: \r\n"},
    {REQUEST, false, "OpenAI API Key: \r\n\r"},
};

TEST_F(KeyStoreTest, OnATerminalTheTypedKeyIsNotEchoed) {
  for (const TerminalCase& c : TERMINAL_CASES) {
    if (c.keyStored) WriteKeyFile("sk-old", 0600);
    const std::unique_ptr<PtyProcess> orvex = StartOrvexOnTerminal(c.args);
    ASSERT_TRUE(orvex->WaitForOutput(KEY_PROMPT))
        << PrintToString(c.args) << " printed " << orvex->Output();
    EXPECT_EQ(orvex->Terminal().c_lflag & ECHO, 0u)
        << PrintToString(c.args) << ": echo is on at the prompt";
    orvex->Send("sk-typed-secret\n");
    if (!c.keyStored) {
      ASSERT_TRUE(orvex->WaitForOutput(CONFIRM)) << PrintToString(orvex->Output());
      orvex->Send("n");
      EXPECT_TRUE(orvex->WaitForOutput(std::string(CONFIRM) + "n"))
          << "the reply is hidden at the confirmation";
      orvex->Send("\n");
    }
    EXPECT_EQ(orvex->Wait(), Exited(0)) << PrintToString(c.args);
    EXPECT_TRUE(orvex->Output().starts_with(c.shownFirst)) << PrintToString(orvex->Output());
    EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u) << PrintToString(c.args) << ": echo stays off";
    EXPECT_EQ(ReadKeyFile(), "sk-typed-secret") << PrintToString(c.args);
    expectKeyHidden(orvex->Output(), orvex->Stderr(), "sk-typed-secret");
    std::filesystem::remove(KeyPath());
  }
}

// Ctrl-C, or any signal whose default action ends orvex, at the key prompt finds the
// terminal as it was before orvex dies by it, and nothing stored; one row per kind of
// signal.
TEST_F(KeyStoreTest, ASignalThatEndsOrvexAtTheKeyPromptRestoresTheTerminal) {
  struct Case {
    std::string_view name;
    int signal;
    bool typed;  // Ctrl-C at the terminal; else sent to orvex
    std::optional<std::string>
        stored;  // the key file before and after; nullopt: none, a first request
  };
  const Case cases[] = {
      {"Ctrl-C at the first request", SIGINT, true, std::nullopt},
      {"SIGUSR1", SIGUSR1, false, "sk-old"},
      {"SIGALRM", SIGALRM, false, "sk-old"},
      {"SIGXCPU", SIGXCPU, false, "sk-old"},
      {"SIGPIPE", SIGPIPE, false, "sk-old"},
      {"SIGPWR", SIGPWR, false, "sk-old"},
      {"SIGRTMIN", SIGRTMIN, false, "sk-old"},
  };
  for (const Case& c : cases) {
    // qemu-user gives the binary it runs the host's real-time signals under other
    // numbers: a SIGRTMIN sent to it reaches orvex as another signal.
    if (c.signal == SIGRTMIN && std::getenv("ORVEX_TEST_EMULATOR") != nullptr) continue;
    std::filesystem::remove(KeyPath());
    if (c.stored) WriteKeyFile(*c.stored, 0600);
    const std::unique_ptr<PtyProcess> orvex =
        StartOrvexOnTerminal(c.stored ? std::vector<std::string>{"--update-key"} : REQUEST);
    ASSERT_TRUE(orvex->WaitForOutput(KEY_PROMPT)) << c.name << ": " << orvex->Output();
    ASSERT_EQ(orvex->Terminal().c_lflag & ECHO, 0u) << c.name;
    orvex->Send("sk-half");
    if (c.typed) {
      orvex->Send("\x03");
    } else {
      orvex->Signal(c.signal);
    }
    EXPECT_EQ(orvex->Wait(), KilledBy(c.signal)) << c.name;
    EXPECT_EQ(orvex->Output(), std::string(KEY_PROMPT) + "\r\n") << c.name;
    EXPECT_EQ(orvex->Stderr(), "") << c.name;
    EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u) << c.name << ": echo stays off";
    EXPECT_EQ(ReadKeyFile(), c.stored) << c.name;
  }
}

// Where echo cannot be turned off, orvex stops before it prompts, so no key is ever typed
// in the clear.
TEST_F(KeyStoreTest, EchoThatCannotBeTurnedOffIsFatal) {
  WriteKeyFile("sk-old", 0600);
  RunWithoutTerminalFlush([&] {
    const std::unique_ptr<PtyProcess> orvex = StartOrvexOnTerminal({"--update-key"});
    EXPECT_EQ(orvex->Wait(), Exited(2));
    EXPECT_EQ(orvex->Output(), "");
    EXPECT_EQ(orvex->Stderr(),
              "orvex: cannot hide the typed key: " + std::string(std::strerror(EIO)) + "\n");
    EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u);
  });
  EXPECT_EQ(ReadKeyFile(), "sk-old");
}

// Ctrl-Z at the prompt gives the terminal back while orvex is stopped, and fg hides the
// input again. The child leads its own session, an orphaned process group in which the
// kernel discards a stop by default action, so the signal goes to it directly: orvex's
// handler restores the terminal, raises SIGTSTP again, which returns at once as it
// would after fg, and must hide the input before the key is typed.
TEST_F(KeyStoreTest, AfterCtrlZAndFgTheKeyPromptIsDrawnAgainAndHidesTheInput) {
  WriteKeyFile("sk-old", 0600);
  const std::unique_ptr<PtyProcess> orvex = StartOrvexOnTerminal({"--update-key"});
  ASSERT_TRUE(orvex->WaitForOutput(KEY_PROMPT)) << orvex->Output();
  ASSERT_TRUE(orvex->SignalWhileReading(SIGTSTP)) << "the stop was not handled";
  ASSERT_TRUE(orvex->SignalWhileReading(SIGCONT)) << "orvex did not go on reading";
  EXPECT_EQ(orvex->Terminal().c_lflag & ECHO, 0u) << "echo is on at the prompt after fg";
  orvex->Send("sk-after-stop\n");
  EXPECT_EQ(orvex->Wait(), Exited(0));
  // The prompt is drawn again after fg, since the shell has written over the line.
  EXPECT_EQ(orvex->Output(), std::string(KEY_PROMPT) + std::string(KEY_PROMPT) + "\r\n");
  EXPECT_EQ(orvex->Stderr(), "");
  EXPECT_EQ(ReadKeyFile(), "sk-after-stop");
  EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u);
}

}  // namespace
}  // namespace orvextest
