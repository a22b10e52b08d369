// Black-box tests of the key store: the first-run key prompt, --update-key and
// --delete-key through a pipe, the hidden prompt on a terminal, and the errors of the
// key file. The key must never show up in what orvex prints.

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

using KeyStoreTest = SandboxTest;
using testing::PrintToString;

constexpr std::string_view KEY_PROMPT = "OpenAI API Key: ";
constexpr std::string_view DELETE_PROMPT = "Are you sure you want to delete the API key? (y/N): ";
const std::vector<std::string> REQUEST = {"show", "disk", "usage"};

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
    const RunResult result = RunOrvex({std::string(c.option)}, StdinBytes(std::string(c.typed)));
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
    const RunResult result = RunOrvex({std::string(c.option)}, StdinBytes(std::string(c.typed)));
    const std::string name =
        std::string(c.option) + " typed " + PrintToString(std::string(c.typed));
    EXPECT_EQ(result.Status, Exited(0)) << name << ": " << result.Stderr;
    EXPECT_EQ(result.Stdout, DELETE_PROMPT) << name;
    EXPECT_EQ(result.Stderr, "") << name;
    EXPECT_EQ(ReadKeyFile().has_value(), !c.removed) << name;
  }
}

TEST_F(KeyStoreTest, DeletingAMissingKeyIsSilent) {
  const RunResult result = RunOrvex({"--delete-key"}, StdinBytes("y\n"));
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
    const RunResult result = RunOrvex(c.args, StdinBytes(std::string(c.typed)));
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

TEST_F(KeyStoreTest, TheFirstRequestStoresTheTypedKeyTrimmedAndPrivate) {
  const RunResult result = RunOrvex(REQUEST, StdinBytes(" \tsk-first  \n"));
  EXPECT_TRUE(result.Stdout.starts_with(KEY_PROMPT)) << result.Stdout;
  EXPECT_EQ(ReadKeyFile(), "sk-first");
  EXPECT_EQ(KeyFileMode(), 0600u);
  expectKeyHidden(result.Stdout, result.Stderr, "sk-first");
}

TEST_F(KeyStoreTest, AnEmptyReplyStoresNothingAndTheNextRequestAsksAgain) {
  for (const std::string_view typed : {"\n", "  \t\n", ""}) {
    const RunResult first = RunOrvex(REQUEST, StdinBytes(std::string(typed)));
    EXPECT_TRUE(first.Stdout.starts_with(KEY_PROMPT)) << first.Stdout;
    EXPECT_EQ(ReadKeyFile(), std::nullopt) << PrintToString(std::string(typed));
    const RunResult next = RunOrvex(REQUEST, StdinBytes("sk-later\n"));
    EXPECT_TRUE(next.Stdout.starts_with(KEY_PROMPT)) << next.Stdout;
    EXPECT_EQ(ReadKeyFile(), "sk-later");
    std::filesystem::remove(KeyPath());
  }
}

TEST_F(KeyStoreTest, AStoredKeyIsNotAskedForEvenWhenEmpty) {
  for (const std::string_view stored : {"", "sk-stored\n"}) {
    WriteKeyFile(stored, 0600);
    const RunResult result = RunOrvex(REQUEST, StdinBytes("sk-other\n"));
    EXPECT_EQ(result.Stdout.find(KEY_PROMPT), std::string::npos) << result.Stdout;
    EXPECT_EQ(ReadKeyFile(), stored);
    expectKeyHidden(result.Stdout, result.Stderr, "sk-stored");
  }
}

TEST_F(KeyStoreTest, TheKeyFileIsInTheUserDatabaseHomeNotInHOME) {
  const std::string decoy = SandboxRoot() + "/home/decoy";
  std::filesystem::create_directories(decoy);
  WriteKeyFile("sk-real", 0600);
  const std::string decoyKey = decoy + "/.openai_api_key";
  std::filesystem::copy_file(KeyPath(), decoyKey,
                             std::filesystem::copy_options::overwrite_existing);
  const RunResult result = RunOrvex({"--delete-key"}, StdinBytes("y\n"), {{"HOME", decoy}});
  EXPECT_EQ(result.Status, Exited(0)) << result.Stderr;
  EXPECT_EQ(ReadKeyFile(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(decoyKey));
}

struct TerminalCase {
  std::vector<std::string> args;
  bool keyStored;
};

// On a terminal the key is typed without echo; orvex itself ends the line, and echo is
// back once the reply is read.
const TerminalCase TERMINAL_CASES[] = {
    {{"--update-key"}, true},
    {REQUEST, false},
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
    orvex->Wait();
    EXPECT_TRUE(orvex->Output().starts_with(std::string(KEY_PROMPT) + "\r\n")) << orvex->Output();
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

}  // namespace
}  // namespace orvextest
