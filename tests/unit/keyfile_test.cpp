// SPDX-License-Identifier: MIT
// The key file's unit in-process, in a directory of its own from mkdtemp: what each
// operation finds at the path, what it leaves there, and its fatal errors. Kills and
// signals in the middle of a change, and the named-file fallback, are the end-to-end
// tests' (keystore_test.cpp).

#include "apiclient/keyfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/fd.h"

namespace {

namespace fs = std::filesystem;

class KeyFileTest : public testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/orvex-keyfile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    home_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  // Empties the directory for the next case.
  void clear() const {
    for (const auto& entry : fs::directory_iterator(home_)) fs::remove_all(entry.path());
  }

  [[nodiscard]] std::string path() const { return home_ + "/.openai_api_key"; }
  [[nodiscard]] std::string beside(const std::string& name) const { return home_ + "/" + name; }

  // Makes a file at where with content and mode.
  static void write(const std::string& where, const std::string& content, mode_t mode = 0600) {
    const Fd file(::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    ASSERT_TRUE(file.valid() && writeAll(file.get(), content))
        << where << ": " << std::strerror(errno);
    ASSERT_EQ(::fchmod(file.get(), mode), 0);
  }

  // The content of the file at where, through links; nullopt when there is none.
  static std::optional<std::string> content(const std::string& where) {
    const Fd file(::open(where.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    return readToEnd(file.get());
  }

  // The names in the directory, sorted.
  [[nodiscard]] std::string listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home_)) names.insert(entry.path().filename());
    std::string out;
    for (const std::string& name : names) out += name + " ";
    return out;
  }

  std::string home_;
};

const std::string OVER_LIMIT((64 << 10) + 1, 'k');

// What fn throws as a FatalError, or the empty text.
std::string fatal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const FatalError& error) {
    return error.what();
  }
  return {};
}

TEST_F(KeyFileTest, ReadsOnlyARegularFileOfAtMost64KiBThroughAnyLinks) {
  struct Case {
    std::string_view name;
    std::function<void()> make;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"nothing there", [] {}, std::nullopt},
      {"a key and a newline", [&] { write(path(), "sk-a\n"); }, "sk-a\n"},
      {"an empty file", [&] { write(path(), ""); }, ""},
      {"64 KiB", [&] { write(path(), std::string(64 << 10, 'k')); }, std::string(64 << 10, 'k')},
      {"64 KiB and a byte", [&] { write(path(), OVER_LIMIT); }, std::nullopt},
      {"a FIFO, never waited on", [&] { ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); },
       std::nullopt},
      {"a directory", [&] { fs::create_directory(path()); }, std::nullopt},
      {"a link to a link to the file",
       [&] {
         write(beside("key"), "sk-linked");
         fs::create_symlink("key", beside("between"));
         fs::create_symlink(beside("between"), path());
       },
       "sk-linked"},
      {"a dangling link", [&] { fs::create_symlink("missing", path()); }, std::nullopt},
  };
  for (const Case& c : cases) {
    clear();
    c.make();
    EXPECT_EQ(readKeyFile(path()), c.read) << c.name;
  }
}

TEST_F(KeyFileTest, AFirstStoreMakesTheFileWholeOrKeepsWhatIsThere) {
  struct Case {
    std::string_view name;
    std::function<void()> make;
    KeyFileResult result;
    std::string at;                   // where the key is looked for afterwards
    std::optional<std::string> kept;  // nullopt: not looked at
    std::string listing;              // what the directory holds afterwards
  };
  const Case cases[] = {
      {"nothing there", [] {}, KeyFileResult::Stored, path(), "sk-new", ".openai_api_key "},
      {"a dangling link: made where it leads", [&] { fs::create_symlink("key", path()); },
       KeyFileResult::Stored, beside("key"), "sk-new", ".openai_api_key key "},
      {"another run's key", [&] { write(path(), "sk-other"); }, KeyFileResult::AnotherCameFirst,
       path(), "sk-other", ".openai_api_key "},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); }, KeyFileResult::NotUsable,
       path(), std::nullopt, ".openai_api_key "},
      {"a file over 64 KiB", [&] { write(path(), OVER_LIMIT); }, KeyFileResult::TooLarge, path(),
       OVER_LIMIT, ".openai_api_key "},
  };
  for (const Case& c : cases) {
    clear();
    c.make();
    EXPECT_EQ(storeKeyFile(path(), "sk-new"), c.result) << c.name;
    if (c.kept) {
      EXPECT_EQ(content(c.at), c.kept) << c.name;
    }
    EXPECT_EQ(listing(), c.listing) << c.name;
  }
  clear();
  ASSERT_EQ(storeKeyFile(path(), "sk-new"), KeyFileResult::Stored);
  struct stat status = {};
  ASSERT_EQ(::stat(path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(KeyFileTest, ARewriteChangesTheFileInPlaceAndCutsItToTheKey) {
  const std::pair<std::string, std::string> cases[] = {
      {"sk-old-and-much-longer", "sk-new"},
      {"sk-o", "sk-new-and-longer"},
      {"sk-old", "sk-new"},
  };
  for (const auto& [old, key] : cases) {
    write(path(), old, 0640);
    struct stat before = {};
    ASSERT_EQ(::stat(path().c_str(), &before), 0);
    EXPECT_EQ(rewriteKeyFile(path(), key), KeyFileResult::Stored) << old;
    EXPECT_EQ(content(path()), key) << old;
    struct stat after = {};
    ASSERT_EQ(::stat(path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << old;
    EXPECT_EQ(after.st_mode & 07777, 0640u) << old;
  }
  fs::remove(path());
  write(beside("key"), "sk-old");
  fs::create_symlink("key", path());
  EXPECT_EQ(rewriteKeyFile(path(), "sk-new"), KeyFileResult::Stored);
  EXPECT_TRUE(fs::is_symlink(path()));
  EXPECT_EQ(content(beside("key")), "sk-new");
}

TEST_F(KeyFileTest, ARewriteTouchesNoFileItCannotUse) {
  const std::pair<std::function<void()>, KeyFileResult> cases[] = {
      {[&] { ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0); }, KeyFileResult::NotUsable},
      {[&] { write(path(), OVER_LIMIT); }, KeyFileResult::TooLarge},
  };
  for (const auto& [make, result] : cases) {
    fs::remove(path());
    make();
    EXPECT_EQ(rewriteKeyFile(path(), "sk-new"), result);
  }
  EXPECT_EQ(content(path()), OVER_LIMIT);
}

// A write that fails (here under a file-size limit) puts the old key back before the
// fatal error; a first store that fails leaves no file.
TEST_F(KeyFileTest, AFailedWriteLeavesTheOldKeyOrNone) {
  write(path(), "sk-old");
  rlimit saved = {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limit = saved;
  limit.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string update = fatal([&] { (void)rewriteKeyFile(path(), "sk-new-and-longer"); });
  const std::optional<std::string> kept = content(path());
  fs::remove(path());
  const std::string store = fatal([&] { (void)storeKeyFile(path(), "sk-new-and-longer"); });
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  const std::string tooLarge = "write " + path() + ": " + std::strerror(EFBIG);
  EXPECT_EQ(update, tooLarge);
  EXPECT_EQ(kept, "sk-old");
  EXPECT_EQ(store, tooLarge);
  EXPECT_EQ(listing(), "");
}

TEST_F(KeyFileTest, FatalErrorsNameTheStepAndThePath) {
  const std::string missing = beside("no-such-directory/.openai_api_key");
  EXPECT_EQ(fatal([&] { (void)storeKeyFile(missing, "sk-new"); }),
            "open " + missing + ": " + std::strerror(ENOENT));
  EXPECT_EQ(fatal([&] { (void)rewriteKeyFile(path(), "sk-new"); }),
            "open " + path() + ": " + std::strerror(ENOENT) +
                " (no key is stored yet: the first request asks for one and stores it)");
  fs::create_directory(path());
  EXPECT_EQ(fatal([&] { (void)rewriteKeyFile(path(), "sk-new"); }),
            "open " + path() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(fatal([&] { (void)removeKeyFile(path()); }),
            "remove " + path() + ": " + std::strerror(EISDIR));
}

TEST_F(KeyFileTest, RemovalTakesTheFileOrTheLinkAlone) {
  struct Case {
    std::string_view name;
    std::function<void()> make;
    bool link;
    std::optional<std::string> target;
  };
  const std::string key = fs::canonical(home_).string() + "/key";
  const Case cases[] = {
      {"nothing there", [] {}, false, std::nullopt},
      {"a file", [&] { write(path(), "sk-stored"); }, false, std::nullopt},
      {"a link, through a relative one",
       [&] {
         write(beside("key"), "sk-stored");
         fs::create_symlink("key", beside("between"));
         fs::create_symlink("between", path());
       },
       true, key},
      {"a dangling link", [&] { fs::create_symlink("missing", path()); }, true, std::nullopt},
  };
  for (const Case& c : cases) {
    clear();
    c.make();
    const KeyFileRemoval removal = removeKeyFile(path());
    EXPECT_EQ(removal.Link, c.link) << c.name;
    EXPECT_EQ(removal.Target, c.target) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path()))) << c.name;
    if (c.target) {
      EXPECT_EQ(content(*c.target), "sk-stored") << c.name;
    }
  }
}

// The system call a thread of this process sleeps in, from /proc; -1 when it runs.
long blockedIn(pid_t thread) {
  std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  file >> number;
  return number;
}

// A rewrite waits while another holds the lock, and changes nothing meanwhile.
TEST_F(KeyFileTest, ARewriteWaitsForTheLockAndThenStores) {
  write(path(), "sk-old");
  const Fd other(::open(path().c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_SH), 0);
  std::atomic<pid_t> waiter = 0;
  KeyFileResult result = KeyFileResult::NotUsable;
  std::thread rewrite([&] {
    waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    result = rewriteKeyFile(path(), "sk-new");
  });
  // Polls for a second first, then sleeps in flock(2).
  while (waiter == 0 || blockedIn(waiter) != SYS_flock)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(content(path()), "sk-old");
  ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
  rewrite.join();
  EXPECT_EQ(result, KeyFileResult::Stored);
  EXPECT_EQ(content(path()), "sk-new");
}

}  // namespace
