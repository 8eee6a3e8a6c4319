// Where the files live and how they are read and replaced.
#include "platform/data_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace velnorix::platform {
namespace {

namespace fs = std::filesystem;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDirectory, XdgConfigHomeElseHomeDotConfig) {
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/cfg");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(data_directory().value(), fs::path("/cfg/com.brindlex.velnorix"));
  }
  for (const char* ignored : {"", "relative/cfg"}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(data_directory().value(), fs::path("/home/u/.config/com.brindlex.velnorix"));
  }
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("velnorix-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static unsigned mode(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  fs::path dir_;
};

TEST_F(Files, OnlyAMissingFileOrParentReadsAsAbsent) {
  EXPECT_FALSE(read_file_if_exists(dir_ / "none.json").value());
  EXPECT_FALSE(read_file_if_exists(dir_ / "no" / "such" / "f.json").value());
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_EQ(read_file_if_exists(dir_ / "plain" / "f.json").err().text, "Not a directory (os error 20)");
  EXPECT_EQ(read_file_if_exists(dir_).err().text, "Is a directory (os error 21)");
  EXPECT_EQ(read_file_if_exists(dir_ / "plain").value(), "x");
}

TEST_F(Files, ReplaceCreatesPrivateFoldersAndFilesAndLeavesNoTemporaryFile) {
  const fs::path file = dir_ / "a" / "b" / "settings.json";
  ASSERT_TRUE(replace_file_atomically(file, "first").ok());
  ASSERT_TRUE(replace_file_atomically(file, std::string("se\0cond", 7)).ok());
  EXPECT_EQ(slurp(file), std::string("se\0cond", 7));
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(dir_ / "a"), 0700u);
  EXPECT_EQ(mode(dir_ / "a" / "b"), 0700u);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// What replace_file_atomically answers when an ordinary user calls it (root
// may write any file): "" for success, else the error text.
std::string replace_as_unprivileged(const fs::path& file, const std::string& content) {
  constexpr uid_t kUser = 65534;
  int answer[2];
  if (::pipe(answer) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(1);
    auto replaced = replace_file_atomically(file, content);
    const std::string text = replaced ? "" : replaced.err().text;
    (void)!::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "the child failed";
}

TEST_F(Files, AFileTheUserMayNotWriteIsNotReplaced) {
  struct Case {
    unsigned mode;
    std::string answer;
    std::string content_after;
  };
  const std::vector<Case> cases = {
      {0444, "Permission denied (os error 13)", "locked"},
      {0400, "Permission denied (os error 13)", "locked"},
      {0644, "", "new"},
  };
  const fs::path folder = dir_ / "data";
  fs::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path file = folder / "settings.json";
    // As an ordinary user, and as this test's own user (root, who may write
    // any file: a file locked by its owner stays locked for root too).
    for (bool unprivileged : {true, false}) {
      SCOPED_TRACE(unprivileged ? "unprivileged" : "own user");
      std::ofstream(file) << "locked";
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
      std::string answer;
      if (unprivileged) {
        answer = replace_as_unprivileged(file, "new");
      } else if (auto done = replace_file_atomically(file, "new"); !done) {
        answer = done.err().text;
      }
      EXPECT_EQ(answer, c.answer);
      EXPECT_EQ(slurp(file), c.content_after);
      if (!c.answer.empty()) EXPECT_EQ(mode(file), c.mode);
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
      EXPECT_EQ(entries, 1u);
      fs::remove(file);
    }
  }
}

TEST_F(Files, ReplaceKeepsALinkedFileLinked) {
  const fs::path target = dir_ / "dotfiles" / "settings.json";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "old";
  fs::create_directories(dir_ / "data");
  fs::create_symlink(target, dir_ / "data" / "settings.json");
  ASSERT_TRUE(replace_file_atomically(dir_ / "data" / "settings.json", "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir_ / "data" / "settings.json"));
  EXPECT_EQ(slurp(target), "new");
}

TEST_F(Files, ReplaceFailsWithTheSystemTextWhenTheFolderCannotBeMade) {
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_EQ(replace_file_atomically(dir_ / "plain" / "f.json", "x").err().text, "Not a directory (os error 20)");
  fs::create_directories(dir_ / "taken.json");
  EXPECT_EQ(replace_file_atomically(dir_ / "taken.json", "x").err().text, "Is a directory (os error 21)");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file stays behind
}

}  // namespace
}  // namespace velnorix::platform
