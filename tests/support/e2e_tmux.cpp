#include "support/e2e_tmux.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

namespace e2e {

namespace {

constexpr int kWaitSteps = 200;
constexpr auto kWaitStep = std::chrono::milliseconds(100);

}  // namespace

std::string Quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string TmuxSession::Tmux(const std::string& args) {
  std::string command = "tmux -L " + socket_ + " -f /dev/null " + args + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
  }
  return out;
}

TmuxSession::TmuxSession(const std::filesystem::path& dir, int width, int height) {
  socket_ = "floppyset-test-" + std::to_string(getpid());
  std::string shell = "env HOME=" + Quoted((dir / ".home").string()) +
                      " XDG_DATA_HOME=" + Quoted((dir / ".xdg").string()) +
                      " LANG=C.UTF-8 PS1='$ ' bash --norc --noprofile";
  Tmux("new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) +
       " -c " + Quoted(dir.string()) + " " + Quoted(shell));
  ok_ = Tmux("list-sessions -F '#{session_name}'").find('t') != std::string::npos;
}

TmuxSession::~TmuxSession() {
  Tmux("kill-server");
}

void TmuxSession::Type(const std::string& text, bool enter) {
  Tmux("send-keys -t t -l " + Quoted(text));
  if (enter) Tmux("send-keys -t t Enter");
}

void TmuxSession::Keys(const std::string& names) {
  Tmux("send-keys -t t " + names);
}

std::string TmuxSession::Capture() {
  return Tmux("capture-pane -p -t t");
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
    if (std::filesystem::exists(file, ec) && std::filesystem::file_size(file, ec) > 0) {
      // Give the writer the moment it needs to finish the line.
      std::this_thread::sleep_for(kWaitStep);
      return true;
    }
    std::this_thread::sleep_for(kWaitStep);
  }
  return false;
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
