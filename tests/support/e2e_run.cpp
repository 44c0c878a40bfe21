#include "support/e2e_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/machine.h"

extern char** environ;

namespace e2e {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

namespace {

// StartFloppyset, with the descriptor target (1 or 2) made the write end of
// pipe instead of its file when pipe is not -1, and SIGPIPE at its default
// action in the program whatever this process does with it.
pid_t Start(const std::vector<std::string>& args, const std::filesystem::path& dir,
            const std::filesystem::path& home, const std::filesystem::path& out,
            const std::filesystem::path& err, const std::vector<std::string>& env,
            std::string& error, int pipe, int target) {
  std::vector<std::string> argStrings{FLOPPYSET_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    envStrings.push_back(v);
  }
  envStrings.push_back("HOME=" + (home / ".home").string());
  envStrings.push_back("XDG_DATA_HOME=" + (home / ".xdg").string());
  envStrings.insert(envStrings.end(), env.begin(), env.end());

  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char*> argv = pointers(argStrings);
  std::vector<char*> envp = pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (pipe >= 0) posix_spawn_file_actions_adddup2(&actions, pipe, target);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// Waits for pid; answers its status, with the files out and err read (and
// removed).
RunResult Finished(pid_t pid, const std::filesystem::path& outFile,
                   const std::filesystem::path& errFile) {
  RunResult result;
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  result.status = ExitStatus(wstatus);
  result.out = ReadAll(outFile);
  result.err = ReadAll(errFile);
  std::error_code ec;
  std::filesystem::remove(outFile, ec);
  std::filesystem::remove(errFile, ec);
  return result;
}

}  // namespace

pid_t StartFloppyset(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::filesystem::path& home, const std::filesystem::path& out,
                     const std::filesystem::path& err, const std::vector<std::string>& env,
                     std::string& error) {
  return Start(args, dir, home, out, err, env, error, -1, -1);
}

int ExitStatus(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

RunResult RunFloppyset(const std::vector<std::string>& args, const std::filesystem::path& dir,
                       const std::vector<std::string>& env) {
  const std::filesystem::path outFile = dir / ".floppyset.out";
  const std::filesystem::path errFile = dir / ".floppyset.err";
  RunResult result;
  const pid_t pid = StartFloppyset(args, dir, dir, outFile, errFile, env, result.err);
  if (pid < 0) return result;
  return Finished(pid, outFile, errFile);
}

RunResult RunFloppysetBeside(const std::vector<std::string>& args, const std::filesystem::path& dir,
                             const std::filesystem::path& own) {
  std::error_code ec;
  std::filesystem::create_directories(own, ec);
  RunResult result;
  const pid_t pid =
      StartFloppyset(args, dir, own, own / "out.txt", own / "err.txt", {}, result.err);
  if (pid < 0) return result;
  return Finished(pid, own / "out.txt", own / "err.txt");
}

std::map<std::string, std::string> FilesOf(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadAll(e.path());
  }
  return files;
}

RunResult RunFloppysetIntoClosedPipe(const std::vector<std::string>& args,
                                     const std::filesystem::path& dir, int fd) {
  const std::filesystem::path outFile = dir / ".floppyset.out";
  const std::filesystem::path errFile = dir / ".floppyset.err";
  RunResult result;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.err = std::string("no pipe: ") + std::strerror(errno);
    return result;
  }
  ::close(ends[0]);  // no reader, ever
  const pid_t pid = Start(args, dir, dir, outFile, errFile, {}, result.err, ends[1], fd);
  ::close(ends[1]);
  if (pid < 0) return result;
  return Finished(pid, outFile, errFile);
}

namespace {

std::u32string FromUtf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    char32_t u = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < n && i + static_cast<size_t>(k) < s.size(); ++k) {
      u = (u << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
    }
    out += u;
    i += static_cast<size_t>(n);
  }
  return out;
}

std::string ToUtf8(const std::u32string& s) {
  std::string out;
  for (char32_t u : s) pc::AppendUtf8(out, u);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string Screen::Row(int r) const {
  if (r < 1 || r > static_cast<int>(text.size())) return {};
  return ToUtf8(text[static_cast<size_t>(r - 1)]);
}

std::string Screen::Attr(int r, int c) const {
  if (r < 1 || r > static_cast<int>(attrs.size())) return {};
  const std::string& line = attrs[static_cast<size_t>(r - 1)];
  size_t at = 2 * static_cast<size_t>(c - 1);
  return at + 2 <= line.size() ? line.substr(at, 2) : std::string();
}

bool Screen::Blank() const {
  if (text.empty()) return false;
  for (const std::u32string& line : text) {
    if (line.find_first_not_of(U' ') != std::u32string::npos) return false;
  }
  for (const std::string& line : attrs) {
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
      if (line.compare(i, 2, "07") != 0) return false;
    }
  }
  return true;
}

Screen ReadScreen(const std::filesystem::path& text, const std::filesystem::path& attrs) {
  Screen s;
  for (const std::string& line : Lines(ReadAll(text))) s.text.push_back(FromUtf8(line));
  if (!attrs.empty()) s.attrs = Lines(ReadAll(attrs));
  return s;
}

}  // namespace e2e
