// The secrets of saved connections through velnorix-headless and the run's
// real Secret Service: which save a secret belongs to after the program is
// killed in the middle of a save, entries of earlier versions, and memory
// over many reads.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "headless_client.h"
#include "platform/credential_store.h"
#include "temp_dir.h"

namespace velnorix {
namespace {

using testing::HeadlessClient;
using testing::HostReply;
using testing::quote;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SecretsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = platform::load_credentials();
    if (!probe && probe.err().service_missing && !std::getenv("VELNORIX_TEST_SESSION"))
      GTEST_SKIP() << "no Secret Service here; scripts/test.sh starts one";
    ASSERT_TRUE(probe.ok()) << probe.err().text;
    prefix_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
              std::to_string(::getpid()) + "-";
  }
  void TearDown() override {
    host_.reset();
    for (const auto& id : ids_)
      for (const char* f : {"password", "privateKey"}) (void)platform::remove_credential(id, f);
  }

  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    extra.push_back("HOME=" + (dir_.path() / "home").string());
    extra.push_back("XDG_CONFIG_HOME=" + (dir_.path() / "config").string());
    return extra;
  }
  fs::path data_dir() const { return dir_.path() / "config" / "com.brindlex.velnorix"; }
  HeadlessClient& host() {
    if (!host_) host_ = std::make_unique<HeadlessClient>(env());
    return *host_;
  }
  std::string id(const std::string& suffix) {
    ids_.push_back(prefix_ + suffix);
    return ids_.back();
  }
  static std::string save_args(const std::string& id, const std::string& host, const std::string& extra) {
    return "{\"connection\":{\"id\":" + quote(id) + ",\"name\":\"n\",\"host\":" + quote(host) + ",\"createdAt\":1" +
           (extra.empty() ? "" : "," + extra) + "}}";
  }
  // The record of `id` as get_connections answers it, as compact JSON
  // members host and password only ("" when there is none).
  std::pair<std::string, std::string> listed(const std::string& id) {
    HostReply r = host().call("get_connections");
    EXPECT_TRUE(r.ok) << r.error();
    if (!r.ok) return {};
    for (const auto& c : r.value.as_array()) {
      if (c.find("id")->as_string() != id) continue;
      const json::Value* pw = c.find("password");
      return {c.find("host")->as_string(), pw ? pw->as_string() : ""};
    }
    return {};
  }
  std::vector<platform::CredentialEntry> entries_of(const std::string& id) {
    auto all = platform::load_credentials();
    EXPECT_TRUE(all.ok()) << all.err().text;
    std::vector<platform::CredentialEntry> out;
    if (all)
      for (auto& e : *all)
        if (e.connection_id == id) out.push_back(std::move(e));
    return out;
  }

  testing::TempDir dir_;
  std::unique_ptr<HeadlessClient> host_;
  std::string prefix_;
  std::vector<std::string> ids_;
};

// Where in a save the program is killed. The markers are the file system's
// own: the temporary file appears once every secret of the save is stored,
// and connections.json is renamed into place before the older secrets go.
enum class KillAt { RandomMoment, TemporaryCreated, FileInPlace };

bool wait_for_name(int inotify_fd, std::string_view prefix) {
  char buffer[4096] __attribute__((aligned(alignof(inotify_event))));
  pollfd p{inotify_fd, POLLIN, 0};
  while (::poll(&p, 1, 10000) == 1) {
    const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0 && std::string_view(e->name).starts_with(prefix)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return false;
}

// A bookmark saved with host old.example and password A, then saved again
// with new.example and B, the program killed meanwhile: after the restart
// the bookmark must read as old.example with A or new.example with B, never
// one host with the other's password.
TEST_F(SecretsHost, AKillDuringASaveNeverPairsARecordWithAnotherSavesSecret) {
  const std::string x = id("x");
  const int rounds = std::getenv("VELNORIX_KILL_ROUNDS") ? std::atoi(std::getenv("VELNORIX_KILL_ROUNDS")) : 30;
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  std::chrono::microseconds save_time{20000};
  int old_seen = 0, new_seen = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string a = "A-" + std::to_string(round), b = "B-" + std::to_string(round);
    const auto before = std::chrono::steady_clock::now();
    HostReply first = host().call("save_connection", save_args(x, "old.example", "\"password\":" + quote(a)));
    ASSERT_TRUE(first.ok) << first.error();
    save_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before);

    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(::inotify_add_watch(watch, data_dir().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const auto kill_at = static_cast<KillAt>(round % 3);
    host().send("save_connection", save_args(x, "new.example", "\"password\":" + quote(b)));
    if (kill_at == KillAt::RandomMoment)
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (save_time.count() + 1)));
    else
      EXPECT_TRUE(wait_for_name(watch, kill_at == KillAt::TemporaryCreated ? ".connections.json.tmp-" : "connections.json"));
    ::kill(host().pid(), SIGKILL);
    ::close(watch);
    host().finish();
    host_.reset();

    const auto [host_name, password] = listed(x);
    if (host_name == "old.example") {
      EXPECT_EQ(password, a);
      ++old_seen;
    } else {
      EXPECT_EQ(host_name, "new.example");
      EXPECT_EQ(password, b);
      ++new_seen;
    }
  }
  // Both outcomes came up, so the kills did land inside the saves.
  if (rounds >= 9) {
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
  }
  // A save that completes leaves the file alone in its folder and the one
  // generation it stored in the credential store.
  ASSERT_TRUE(host().call("save_connection", save_args(x, "last.example", "\"password\":\"L\"")).ok);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(data_dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"connections.json"});
  const auto left = entries_of(x);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().secret, "L");
}

TEST_F(SecretsHost, EntriesOfEarlierVersionsAreReadAndTheirRecordKeepsThem) {
  const std::string x = id("x"), y = id("y");
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "connections.json")
      << "[{\"id\":" + quote(x) + ",\"name\":\"n\",\"host\":\"h\",\"createdAt\":1}," +
             "{\"id\":" + quote(y) + ",\"name\":\"n\",\"host\":\"h\",\"createdAt\":1}]";
  ASSERT_TRUE(platform::put_credential(x, "password", "earlier").ok());
  // What a save of some other record of y left when it was cut short.
  ASSERT_TRUE(platform::put_tagged_credential(y, "password", {"0123abcd", "0001", "password"}, "stray").ok());
  EXPECT_EQ(listed(x), (std::pair<std::string, std::string>{"h", "earlier"}));
  EXPECT_EQ(listed(y), (std::pair<std::string, std::string>{"h", ""}));

  // A touch changes the record: the secret moves to the new record's
  // generation, and the untagged entry is gone.
  ASSERT_TRUE(host().call("touch_connection", "{\"id\":" + quote(x) + ",\"timestamp\":9}").ok);
  EXPECT_EQ(listed(x), (std::pair<std::string, std::string>{"h", "earlier"}));
  auto entries = entries_of(x);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries.front().tags.generation.empty());

  // Saved without a password: no entry of either kind is left.
  ASSERT_TRUE(host().call("save_connection", save_args(x, "h2", "")).ok);
  EXPECT_EQ(listed(x), (std::pair<std::string, std::string>{"h2", ""}));
  EXPECT_TRUE(entries_of(x).empty());
}

long rss_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Reading the secrets on every command must not cost memory for good.
// VELNORIX_KEYRING_READS sets the number of reads (10000 for the full run).
TEST_F(SecretsHost, MemoryStaysFlatOverManyReads) {
  const int reads = std::getenv("VELNORIX_KEYRING_READS") ? std::atoi(std::getenv("VELNORIX_KEYRING_READS")) : 400;
  // Under AddressSanitizer freed memory waits in a quarantine first.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  host_ = std::make_unique<HeadlessClient>(env({"ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") +
                                                "quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}));
  for (int i = 0; i < 40; ++i) {
    const std::string c = id(std::to_string(i));
    ASSERT_TRUE(host().call("save_connection", save_args(c, "h", "\"password\":" + quote("pw-" + std::to_string(i)))).ok);
  }
  auto read_many = [&](int count) {
    for (int done = 0; done < count;) {
      int last = 0;
      const int batch = std::min(100, count - done);
      for (int i = 0; i < batch; ++i) last = host().send("get_connections");
      HostReply r = host().reply(last, 60s);
      ASSERT_TRUE(r.ok) << r.error();
      ASSERT_EQ(r.value.as_array().size(), 40u);
      done += batch;
    }
  };
  read_many(50);
  const long start = rss_kib(host().pid());
  read_many(reads);
  const long end = rss_kib(host().pid());
  EXPECT_LT(end - start, 4 * 1024) << "RSS grew from " << start << " KiB to " << end << " KiB over " << reads
                                   << " reads";
}

}  // namespace
}  // namespace velnorix
