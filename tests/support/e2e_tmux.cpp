#include "support/e2e_tmux.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace e2e {

namespace {

constexpr int kWaitSteps = 1200;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

}  // namespace

std::string TmuxSession::Tmux(const std::string& args) {
  return fattest::Shell("tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null").output;
}

TmuxSession::TmuxSession(const std::filesystem::path& dir, int width, int height) {
  // A server of its own for every session: one just killed may still be
  // going away when the next starts, and must not be taken for it.
  static std::atomic<int> sessions{0};
  socket_ = "floppyset-test-" + std::to_string(getpid()) + "-" + std::to_string(++sessions);
  std::string shell = "env HOME=" + fattest::Quote((dir / ".home").string()) +
                      " XDG_DATA_HOME=" + fattest::Quote((dir / ".xdg").string()) +
                      " LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile";
  Tmux("new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " -c " + fattest::Quote(dir.string()) + " " + fattest::Quote(shell));
  ok_ = Tmux("list-sessions -F '#{session_name}'").find('t') != std::string::npos;
}

TmuxSession::~TmuxSession() {
  Close();
}

void TmuxSession::Close() {
  Tmux("kill-server");
}

void TmuxSession::Type(const std::string& text, bool enter) {
  Tmux("send-keys -t t -l " + fattest::Quote(text));
  if (enter) Tmux("send-keys -t t Enter");
}

void TmuxSession::Keys(const std::string& names) {
  Tmux("send-keys -t t " + names);
}

std::string TmuxSession::Capture() {
  return Tmux("capture-pane -p -t t");
}

std::string TmuxSession::CaptureJoined() {
  return Tmux("capture-pane -p -J -t t");
}

bool TmuxSession::WaitForText(const std::string& text) {
  for (int i = 0; i < kWaitSteps; ++i) {
    if (Capture().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(kWaitStep);
  }
  return false;
}

bool TmuxSession::WaitForFile(const std::filesystem::path& file) {
  for (int i = 0; i < kWaitSteps; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return true;
    std::this_thread::sleep_for(kWaitStep);
  }
  return false;
}

std::string TmuxSession::Into(const std::string& file) {
  const std::string part = fattest::Quote(file + ".part");
  return " > " + part + " && mv " + part + " " + fattest::Quote(file);
}

void TmuxSession::Resize(int width, int height) {
  Tmux("resize-window -t t -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::string TmuxSession::Cursor() {
  std::string out = Tmux("display -p -t t '#{cursor_x},#{cursor_y} #{?cursor_flag,shown,hidden}'");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace e2e
