// SPDX-License-Identifier: MIT
// orvex-sandbox started from the machine's own namespaces, as the benchmarks start it:
// what runs in it can change nothing outside it, whether the kernel makes the machine's
// files read-only with mount_setattr(2) or only mount by mount, and it refuses to run
// when neither works.

#include "support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"

namespace orvextest {
namespace {

const std::string SANDBOX = ORVEX_SANDBOX_BINARY;
const std::string SANDBOXED_TESTS = ORVEX_SANDBOXED_TESTS;  // a binary that enters the sandbox

// This binary's path, which the sandbox runs as the probe.
std::string self() { return std::filesystem::read_symlink("/proc/self/exe"); }

// Files the probe may create outside the sandbox: none of them may exist afterwards.
class Outside {
public:
  Outside() : name_("orvex-probe-" + std::to_string(::getpid())) {
    const passwd* user = ::getpwuid(::getuid());
    written_ = {std::string(user != nullptr ? user->pw_dir : "/root") + "/" + name_,
                std::string(ORVEX_SOURCE_DIR) + "/" + name_, "/usr/" + name_};
    // Where the probe's files in the sandbox's working and temporary directories would
    // land if those were the caller's.
    all_ = written_;
    all_.insert(all_.end(), {std::filesystem::current_path() / name_, "/tmp/" + name_});
  }
  // Removes what a sandbox that failed let the probe create; none existed before.
  ~Outside() {
    for (const std::string& path : all_) ::unlink(path.c_str());
  }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;

  // The probe's file in the real home, in the checkout and in /usr.
  [[nodiscard]] const std::vector<std::string>& Written() const { return written_; }
  // Those of all the files that exist.
  [[nodiscard]] std::vector<std::string> Existing() const {
    std::vector<std::string> found;
    for (const std::string& path : all_)
      if (::access(path.c_str(), F_OK) == 0) found.push_back(path);
    return found;
  }
  // The name of the probe's files.
  [[nodiscard]] const std::string& Name() const { return name_; }

private:
  std::string name_;
  std::vector<std::string> written_;
  std::vector<std::string> all_;
};

// Runs the probe in orvex-sandbox (sandboxArgs before "--"): it creates the files named
// by sh's expansion of each word of paths and prints one errno value per file, 0 for
// created.
RunResult probe(const std::vector<std::string>& sandboxArgs, const std::string& paths) {
  std::vector<std::string> args = sandboxArgs;
  args.insert(args.end(), {"--", "/bin/sh", "-c", "exec \"$0\" --create " + paths, self()});
  return RunProcess(SANDBOX, args);
}

// Skipped, or failed under ORVEX_TEST_NO_SKIP=1, where orvex-sandbox cannot start.
class SandboxToolTest : public testing::Test {
protected:
  void SetUp() override {
    const RunResult started = RunProcess(SANDBOX, {"--", "/bin/true"});
    if (started.Status == Exited(0)) return;
    if (SkipsAreFailures()) GTEST_FAIL() << started.Stderr;
    GTEST_SKIP() << started.Stderr;
  }
};

TEST_F(SandboxToolTest, WritesOutsideTheSandboxFailWithEROFSAndLeaveNothing) {
  const std::string ro = std::to_string(EROFS);
  const struct {
    const char* name;
    std::optional<MountRestriction> restriction;
  } cases[] = {
      {"with mount_setattr", std::nullopt},
      {"mount by mount, mount_setattr missing", MountRestriction::NoMountSetattr},
      {"mount by mount, mount_setattr not permitted", MountRestriction::MountSetattrNotPermitted},
  };
  for (const auto& c : cases) {
    const Outside outside;
    ASSERT_EQ(outside.Existing(), std::vector<std::string>{}) << c.name;
    std::string paths;
    for (const std::string& path : outside.Written()) paths += "'" + path + "' ";
    // The real home, the checkout and /usr, then the sandbox's home, temporary
    // directories and working directory.
    const std::string name = outside.Name();
    paths += "\"$HOME/" + name + "\" \"$TMPDIR/" + name + "\" \"$TMUX_TMPDIR/" + name +
             ".tmux\" ./" + name;
    RunResult result;
    const auto run = [&] { result = probe({}, paths); };
    if (c.restriction)
      RunRestrictingMounts(*c.restriction, run);
    else
      run();
    EXPECT_EQ(result.Stdout, ro + "\n" + ro + "\n" + ro + "\n0\n0\n0\n0\n")
        << c.name << result.Stderr;
    EXPECT_EQ(result.Status, Exited(0)) << c.name;
    EXPECT_EQ(outside.Existing(), std::vector<std::string>{}) << c.name;
  }
}

TEST_F(SandboxToolTest, WithoutAWayToMakeFilesReadOnlyItRefusesToRun) {
  const Outside outside;
  ASSERT_EQ(outside.Existing(), std::vector<std::string>{});
  std::string paths;
  for (const std::string& path : outside.Written()) paths += "'" + path + "' ";
  RunResult result;
  RunRestrictingMounts(MountRestriction::NoMountSetattrNorRemount,
                       [&] { result = probe({}, paths); });
  EXPECT_EQ(result.Status, Exited(2));
  EXPECT_EQ(result.Stdout, "");
  EXPECT_TRUE(result.Stderr.starts_with(
      "orvex-sandbox: sandbox unavailable: the machine's files cannot be made read-only: "))
      << result.Stderr;
  EXPECT_EQ(outside.Existing(), std::vector<std::string>{});
}

TEST_F(SandboxToolTest, TheOutputDirectoryIsWritableAtItsOwnPath) {
  std::string dir = std::filesystem::temp_directory_path() / "orvex-output-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const RunResult result = probe({"--output", dir}, "'" + dir + "/result'");
  EXPECT_EQ(result.Stdout, "0\n") << result.Stderr;
  EXPECT_TRUE(std::filesystem::exists(dir + "/result"));
  std::filesystem::remove_all(dir);

  const RunResult missing = probe({"--output", dir}, "./x");
  EXPECT_EQ(missing.Status, Exited(2));
  EXPECT_TRUE(missing.Stderr.starts_with("orvex-sandbox: --output " + dir + ": "))
      << missing.Stderr;
}

TEST_F(SandboxToolTest, TheApiAnswersWithTheStatusAndBodyGiven) {
  const RunResult failed =
      RunProcess(SANDBOX, {"--status", "503", "--body", "down", "--", ORVEX_BINARY, "x"});
  EXPECT_EQ(failed.Status, Exited(0)) << failed.Stderr;
  EXPECT_NE(failed.Stdout.find("down\n"), std::string::npos) << failed.Stdout;
  EXPECT_EQ(failed.Stdout.find("Completed in"), std::string::npos) << failed.Stdout;

  for (const char* status : {"abc", "99", "1000"}) {
    const RunResult refused = RunProcess(SANDBOX, {"--status", status, "--", "/bin/true"});
    EXPECT_EQ(refused.Status, Exited(2)) << status;
    EXPECT_TRUE(refused.Stderr.starts_with("usage: orvex-sandbox ")) << status;
  }
}

// A command in the sandbox holds no capability and cannot gain one, so it cannot make a
// read-only path writable: not by remounting the mount that holds it, nor from a user and
// mount namespace of its own, which holds every capability there but only locked copies of
// the mounts. Run as root, this is what keeps the sandbox shut.
TEST_F(SandboxToolTest, ACommandHoldsNoCapabilityAndCannotMakeAPathWritable) {
  const RunResult status = RunProcess(
      SANDBOX,
      {"--", "/bin/grep", "-E", "^(Cap(Inh|Prm|Eff|Bnd|Amb)|NoNewPrivs):", "/proc/self/status"});
  EXPECT_EQ(status.Stdout,
            "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
            "CapBnd:\t0000000000000000\nCapAmb:\t0000000000000000\nNoNewPrivs:\t1\n")
      << status.Stderr;

  const std::string refused = std::to_string(EPERM) + "\n" + std::to_string(EROFS) + "\n";
  for (const std::string_view how : {"--escape", "--escape-in-namespaces"}) {
    const Outside outside;
    std::vector<std::string> args = {"--", self(), std::string(how)};
    args.insert(args.end(), outside.Written().begin(), outside.Written().end());
    const RunResult result = RunProcess(SANDBOX, args);
    const std::string unshared = how == "--escape" ? "" : "0\n";
    EXPECT_EQ(result.Stdout, unshared + refused + refused + refused) << how << result.Stderr;
    EXPECT_EQ(outside.Existing(), std::vector<std::string>{}) << how;
  }
}

// A sandboxed test binary writes the list of its tests where --gtest_output names, as CMake's
// test discovery asks, though the rest of the machine is read-only to it.
TEST_F(SandboxToolTest, ASandboxedTestBinaryWritesTheListItIsAskedFor) {
  std::string dir = std::filesystem::temp_directory_path() / "orvex-list-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const RunResult listed = RunProcess(
      SANDBOXED_TESTS, {"--gtest_list_tests", "--gtest_output=json:" + dir + "/tests.json"});
  EXPECT_EQ(listed.Status, Exited(0)) << listed.Stderr;
  EXPECT_TRUE(std::filesystem::exists(dir + "/tests.json"));
  std::filesystem::remove_all(dir);
}

// The probe: creates each new file its arguments name and prints errno's value for each.
int createFiles(int count, char** paths) {
  for (int i = 0; i < count; ++i) {
    const int fd = ::open(paths[i], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    std::printf("%d\n", fd < 0 ? errno : 0);
    if (fd >= 0) ::close(fd);
  }
  return 0;
}

// The mount point of the mount that holds path, from /proc/self/mountinfo: the longest
// that is path or a directory above it. One with an escaped character in it never matches,
// and none of the probe's files lies under one.
std::string mountHolding(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string holding = "/";
  for (std::string line; std::getline(table, line);) {
    // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ..."
    std::istringstream fields(line);
    std::string field, point;
    if (!(fields >> field >> field >> field >> field >> point)) continue;
    if (point.size() > holding.size() && (path == point || path.starts_with(point + "/")))
      holding = point;
  }
  return holding;
}

// The probe: tries to make each file's mount writable, as a command might (with
// inNamespaces, from a user and mount namespace of its own, after printing unshare's errno
// value), then to create the file; prints errno's value for each remount and each file, 0
// for done.
int escape(bool inNamespaces, int count, char** paths) {
  if (inNamespaces) std::printf("%d\n", ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : errno);
  for (int i = 0; i < count; ++i) {
    const std::string point = mountHolding(paths[i]);
    const int remounted = ::mount(nullptr, point.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
    std::printf("%d\n", remounted == 0 ? 0 : errno);
    createFiles(1, paths + i);
  }
  return 0;
}

}  // namespace
}  // namespace orvextest

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--create")
    return orvextest::createFiles(argc - 2, argv + 2);
  if (argc > 1 && std::string_view(argv[1]).starts_with("--escape"))
    return orvextest::escape(std::string_view(argv[1]) == "--escape-in-namespaces", argc - 2,
                             argv + 2);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
