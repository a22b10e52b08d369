// Black-box tests of the key store: the first request's key prompt, --update-key and
// --delete-key through a pipe, the hidden prompt on a terminal, and the errors of the
// key file. The key must never show up in what orvex prints. Requests go to the fake
// API server on api.openai.com:443, which answers "echo hello".

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/harness.h"

namespace orvextest {
namespace {

using testing::PrintToString;

constexpr std::string_view KEY_PROMPT = "OpenAI API Key: ";
constexpr std::string_view DELETE_PROMPT = "Are you sure you want to delete the API key? (y/N): ";
constexpr std::string_view CONFIRM = "Are you sure you want to execute the command? (Y/n): ";
const std::vector<std::string> REQUEST = {"show", "disk", "usage"};

class KeyStoreTest : public SandboxTest {
protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    server_.emplace(Transport::Tls);
  }

  std::optional<FakeApiServer> server_;
};

// Both streams are free of the key, wherever else the run went.
void expectKeyHidden(const std::string& out, const std::string& err, std::string_view key) {
  EXPECT_EQ(out.find(key), std::string::npos) << "standard output shows the key: " << out;
  EXPECT_EQ(err.find(key), std::string::npos) << "standard error shows the key: " << err;
}

struct UpdateCase {
  std::string_view option;
  std::string_view typed;
  std::string_view stored;
};

const UpdateCase UPDATE_CASES[] = {
    {"--update-key", "sk-new\n", "sk-new"},
    {"-u", "sk-new\n", "sk-new"},
    {"--update-key", "  sk-new \t\n", "sk-new"},
    {"--update-key", "sk-new sk-other\n", "sk-new"},             // the first word only
    {"--update-key", "sk-new\r\n", "sk-new"},                    // a carriage return is white space
    {"--update-key", "\xC2\xA0sk-new\xE3\x80\x80\n", "sk-new"},  // so are U+00A0 and U+3000
    {"--update-key", "sk-new", "sk-new"},                        // end of input ends the line
    {"--update-key", "\n", ""},                                  // an empty reply empties the file
    {"--update-key", " \t \n", ""},
    {"--update-key", "", ""},  // so does end of input
};

TEST_F(KeyStoreTest, UpdateKeyRewritesTheFileWithTheTrimmedFirstWordAndKeepsItsMode) {
  for (const UpdateCase& c : UPDATE_CASES) {
    WriteKeyFile("sk-old\n", 0640);
    const RunResult result = RunOrvex({std::string(c.option)}, std::string(c.typed));
    const std::string name =
        std::string(c.option) + " typed " + PrintToString(std::string(c.typed));
    EXPECT_EQ(result.Status, Exited(0)) << name << ": " << result.Stderr;
    EXPECT_EQ(result.Stdout, KEY_PROMPT) << name;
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
     "No such file or directory"},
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
// next starts on a line of its own, and echo is back once the reply is read.
const TerminalCase TERMINAL_CASES[] = {
    {{"--update-key"}, true, "OpenAI API Key: \r\n"},
    {REQUEST, false, "OpenAI API Key: \r\n\rLoading -"},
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
      EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u) << "echo is off at the confirmation";
      orvex->Send("n\n");
    }
    EXPECT_EQ(orvex->Wait(), Exited(0)) << PrintToString(c.args);
    EXPECT_TRUE(orvex->Output().starts_with(c.shownFirst)) << PrintToString(orvex->Output());
    EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u) << PrintToString(c.args) << ": echo stays off";
    EXPECT_EQ(ReadKeyFile(), "sk-typed-secret") << PrintToString(c.args);
    expectKeyHidden(orvex->Output(), orvex->Stderr(), "sk-typed-secret");
    std::filesystem::remove(KeyPath());
  }
}

TEST_F(KeyStoreTest, CtrlCAtTheKeyPromptRestoresTheTerminalAndEndsOrvexBySigint) {
  const std::unique_ptr<PtyProcess> orvex = StartOrvexOnTerminal(REQUEST);
  ASSERT_TRUE(orvex->WaitForOutput(KEY_PROMPT)) << orvex->Output();
  orvex->Send("sk-half");
  orvex->Send("\x03");
  EXPECT_EQ(orvex->Wait(), KilledBy(SIGINT));
  EXPECT_EQ(orvex->Output(), std::string(KEY_PROMPT) + "\r\n");
  EXPECT_EQ(orvex->Stderr(), "");
  EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u);
  EXPECT_EQ(ReadKeyFile(), std::nullopt);
}

// Ctrl-Z at the prompt gives the terminal back while orvex is stopped, and fg hides the
// input again. The child leads its own session, an orphaned process group in which the
// kernel discards a stop by default action, so the signal goes to it directly: orvex's
// handler restores the terminal, raises SIGTSTP again, which returns at once as it
// would after fg, and must hide the input before the key is typed.
TEST_F(KeyStoreTest, AfterCtrlZAndFgTheKeyPromptHidesTheInputAgain) {
  WriteKeyFile("sk-old", 0600);
  const std::unique_ptr<PtyProcess> orvex = StartOrvexOnTerminal({"--update-key"});
  ASSERT_TRUE(orvex->WaitForOutput(KEY_PROMPT)) << orvex->Output();
  ASSERT_TRUE(orvex->SignalWhileReading(SIGTSTP)) << "the stop was not handled";
  ASSERT_TRUE(orvex->SignalWhileReading(SIGCONT)) << "orvex did not go on reading";
  EXPECT_EQ(orvex->Terminal().c_lflag & ECHO, 0u) << "echo is on at the prompt after fg";
  orvex->Send("sk-after-stop\n");
  EXPECT_EQ(orvex->Wait(), Exited(0));
  EXPECT_EQ(orvex->Output(), std::string(KEY_PROMPT) + "\r\n");
  EXPECT_EQ(orvex->Stderr(), "");
  EXPECT_EQ(ReadKeyFile(), "sk-after-stop");
  EXPECT_NE(orvex->Terminal().c_lflag & ECHO, 0u);
}

}  // namespace
}  // namespace orvextest
