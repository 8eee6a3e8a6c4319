// Commands that write files (the log appends) run on one worker of their
// own: in the order they were invoked, answered only once the body has
// returned, never on the thread that delivers invocations, and with a
// bounded number waiting there.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "gated_worker.h"
#include "json/writer.h"

namespace velnorix {
namespace {

namespace fs = std::filesystem;
using testing::add_item;
using testing::list_items;

class FileWorker : public testing::GatedWorkerTest {};

TEST_F(FileWorker, RunsInInvocationOrderOffTheDeliveringThread) {
  const CommandRow write = file_command<&add_item>("write_item", {"item"});
  const CommandRow list = file_command<&list_items>("list_items");
  // All handed over while the first write is held up: none may overtake it,
  // and nothing is answered before its body has run.
  for (const char* item : {"a", "b", "c"}) run(write, std::string(R"({"item":")") + item + "\"}");
  run(list);
  run(write, R"({"item":7})");  // an argument error keeps its place too
  run(write, R"({"item":"d"})");
  run(list);
  EXPECT_TRUE(answers().empty());
  open_gate();
  auto got = wait_for(7);
  EXPECT_EQ(got[3].json, R"("a,b,c")");
  EXPECT_FALSE(got[4].ok);
  EXPECT_EQ(got[4].json,
            json::json_string("invalid args `item` for command `write_item`: invalid type: integer `7`, expected a string")
                .text);
  EXPECT_EQ(got[6].json, R"("a,b,c,d")");
  for (const auto& a : got) {
    EXPECT_EQ(a.thread, got[0].thread);
    EXPECT_NE(a.thread, std::this_thread::get_id());
  }
}

// What waits on the worker is bounded: with the worker held up, the room is
// used up after kFileBacklog invocations (the next one would wait for it),
// and every place comes back once they have been answered.
TEST_F(FileWorker, TheBacklogIsBounded) {
  const CommandRow write = file_command<&add_item>("write_item", {"item"});
  for (int i = 0; i < Runtime::kFileBacklog; ++i) run(write, R"({"item":"x"})");
  auto& room = app_.runtime().file_room();
  EXPECT_FALSE(room.try_acquire());
  open_gate();
  wait_for(Runtime::kFileBacklog);
  // Each place comes back just after its answer has gone out: all of them
  // can be taken again (this waits for the last one).
  for (int i = 0; i < Runtime::kFileBacklog; ++i) room.acquire();
  EXPECT_FALSE(room.try_acquire());
  for (int i = 0; i < Runtime::kFileBacklog; ++i) room.release();
}

// The log append is such a row. Several deliverers, each appending chunks
// of its own to two shared logs: each log holds every chunk, each
// deliverer's in the order it sent them, and every append was answered
// from the worker, the failing ones with the system's text.
TEST_F(FileWorker, LogAppendsFromSeveralThreadsKeepEveryByteInOrderPerFile) {
  const CommandRow* append = find_command("append_to_log");
  ASSERT_NE(append, nullptr);
  EXPECT_EQ(append->run, Run::FileWorker);
  open_gate();
  app_.runtime();  // made here, before the threads that use it
  const fs::path dir = fs::temp_directory_path() / ("velnorix-file-worker-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const std::string logs[] = {(dir / "one.log").string(), (dir / "sub" / "two.log").string()};
  constexpr int kThreads = 4, kChunks = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChunks; ++i) {
        // Lines "<thread> <chunk> <filler>\n" of varying length, with some
        // multi-byte text.
        std::string chunk = std::to_string(t) + " " + std::to_string(i) + " caf\u00e9 ";
        chunk.append(static_cast<std::size_t>((i * 37 + t * 11) % 2000), static_cast<char>('a' + t));
        chunk += '\n';
        std::string args;
        json::Writer w(args);
        w.begin_object();
        w.key("path");
        w.string(logs[(i + t) % 2]);
        w.key("content");
        w.string(chunk);
        w.end_object();
        run(*append, args);
        if (i % 100 == 50) run(*append, R"({"path":"","content":"x"})");
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto got = wait_for(expected_);
  std::size_t failed = 0;
  for (const auto& a : got) {
    EXPECT_NE(a.thread, std::this_thread::get_id());
    if (!a.ok) {
      ++failed;
      EXPECT_EQ(a.json, json::json_string("No such file or directory (os error 2)").text);
    }
  }
  EXPECT_EQ(failed, static_cast<std::size_t>(kThreads * 3));
  std::map<int, int> next;  // per thread, the chunk expected next
  std::size_t lines = 0;
  for (const auto& log : logs) {
    std::ifstream in(log, std::ios::binary);
    std::map<int, int> last;
    for (std::string line; std::getline(in, line); ++lines) {
      std::istringstream fields(line);
      int t = -1, i = -1;
      std::string word, filler;
      fields >> t >> i >> word;
      std::getline(fields, filler);
      ASSERT_GE(t, 0);
      ASSERT_LT(t, kThreads);
      EXPECT_EQ(word, "caf\u00e9");
      EXPECT_EQ(filler, " " + std::string(static_cast<std::size_t>((i * 37 + t * 11) % 2000), static_cast<char>('a' + t)));
      EXPECT_EQ((i + t) % 2, &log == &logs[0] ? 0 : 1);
      if (last.count(t)) {
        EXPECT_EQ(i, last[t] + 2) << log;
      }
      last[t] = i;
      ++next[t];
    }
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kChunks));
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kChunks);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velnorix
