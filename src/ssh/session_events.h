#pragma once
// What one SSH session shows the page: its terminal output, notices, the
// connected and exit events, all for its id and only while its generation is
// live (a replaced session never reaches the new one's terminal).
#include <memory>
#include <string>
#include <string_view>

#include "main/app_handle.h"
#include "ssh/session_generation.h"

namespace velnorix::ssh {

enum class NoticeColour { Red = 31, Yellow = 33 };

// "\r\n\x1b[{colour}m[{text}]\x1b[0m\r\n": a notice framed as terminal text.
std::string notice_text(NoticeColour colour, std::string_view text);

class SessionEvents {
 public:
  SessionEvents(AppHandle& app, std::string id, GenerationPtr generation)
      : app_(&app), id_(std::move(id)), generation_(std::move(generation)) {}

  void output(std::string_view text) const;  // "pty-output"; nothing for ""
  void notice(NoticeColour colour, std::string_view text) const { output(notice_text(colour, text)); }
  void connected() const;                    // "ssh-connected" with empty data
  void exit(std::string_view message) const;  // "pty-exit"
  // Any event of this session; false when it could not be delivered (or the
  // session has been replaced).
  bool emit(std::string_view name, std::string payload) const;

  AppHandle& app() const { return *app_; }
  const std::string& id() const { return id_; }
  const SessionGeneration& generation() const { return *generation_; }
  const GenerationPtr& generation_ptr() const { return generation_; }
  bool live() const { return generation_->live(); }

 private:
  AppHandle* app_;
  std::string id_;
  GenerationPtr generation_;
};

// The application as a connection attempt of one generation sees it: the
// same runtime, data folder and states, but events pass only while the
// generation is live (a replaced attempt's questions and host-key notices
// never reach the new session's view). Lives as long as the attempt.
class GenerationApp final : public AppHandle {
 public:
  GenerationApp(AppHandle& inner, GenerationPtr generation);

  void wait_for_output_room() override { inner_.wait_for_output_room(); }
  bool output_backlogged() const override { return inner_.output_backlogged(); }
  void run_on_main(std::function<void()> fn) override { inner_.run_on_main(std::move(fn)); }
  void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    inner_.run_on_main_after(delay, std::move(fn));
  }
  Result<std::filesystem::path> data_directory() const override { return inner_.data_directory(); }
  void exit(int code) override { inner_.exit(code); }
  Runtime& runtime() override { return inner_.runtime(); }

 protected:
  Status deliver(std::string_view event, std::string payload_json) override;
  Status deliver_output(std::string_view id, std::string_view text) override;

 private:
  AppHandle& inner_;
  GenerationPtr generation_;
};

}  // namespace velnorix::ssh
