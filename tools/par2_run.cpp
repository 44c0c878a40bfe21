#include "par2_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sstream>

namespace par2run {

namespace {

// Reads everything from fd until its end into out.
void ReadAllFrom(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// The number that starts at text[at], 0 when none; at moves past it.
uint64_t NumberAt(const std::string& text, size_t& at) {
  uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + text.size(), n);
  if (ec != std::errc{}) return 0;
  at = static_cast<size_t>(ptr - text.data());
  return n;
}

// The number after the words prefix at the start of line; 0 when the line
// has another start.
uint64_t NumberAfter(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0) return 0;
  size_t at = prefix.size();
  return NumberAt(line, at);
}

// The text between the quotes that follow from, "" when there are none;
// from moves past the closing quote.
std::string Quoted(const std::string& line, size_t& from) {
  const size_t open = line.find('"', from);
  if (open == std::string::npos) return "";
  const size_t close = line.find("\" - ", open + 1);
  const size_t end = close != std::string::npos ? close : line.rfind('"');
  if (end == std::string::npos || end <= open) return "";
  from = end + 1;
  return line.substr(open + 1, end - open - 1);
}

}  // namespace

Ran RunPar2(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  Ran ran;
  int out[2], report[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ran.output = std::string("cannot run par2: ") + std::strerror(errno);
    return ran;
  }
  if (pipe2(report, O_CLOEXEC) != 0) {
    ran.output = std::string("cannot run par2: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return ran;
  }
  std::vector<std::string> words{"par2", args.empty() ? "" : args[0], "-t1"};
  words.insert(words.end(), args.begin() + (args.empty() ? 0 : 1), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string where = dir.string();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: only calls that are safe after fork.
    int failure = 0;
    if (chdir(where.c_str()) != 0) {
      failure = errno;
    } else {
      dup2(out[1], 1);
      dup2(out[1], 2);
      execvp("par2", argv.data());
      failure = errno;
    }
    (void)!write(report[1], &failure, sizeof failure);
    _exit(127);
  }
  close(out[1]);
  close(report[1]);
  if (pid < 0) {
    ran.output = std::string("cannot run par2: ") + std::strerror(errno);
    close(out[0]);
    close(report[0]);
    return ran;
  }
  ReadAllFrom(out[0], ran.output);
  close(out[0]);
  int failure = 0;
  ssize_t got;
  do {
    got = read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof failure)) {
    ran.output = failure == ENOENT ? "par2 is not installed: apt install par2"
                                   : std::string("cannot run par2: ") + std::strerror(failure);
    return ran;
  }
  ran.started = true;
  ran.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return ran;
}

Verified ParseVerify(const std::string& output) {
  Verified v;
  std::string text = output;
  for (char& c : text)
    if (c == '\r') c = '\n';
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (uint64_t n = NumberAfter(line, "The block size used was "); n) v.blockSize = n;
    if (uint64_t n = NumberAfter(line, "There are a total of "); n) v.dataBlocks = n;
    if (uint64_t n = NumberAfter(line, "You have "); n) {
      if (line.find(" recovery blocks available") != std::string::npos) {
        v.recoveryBlocks = n;
      } else if (line.find(" data blocks available") != std::string::npos) {
        v.availableBlocks = n;
      }
    }
    if (uint64_t n = NumberAfter(line, "You need "); n) v.moreNeeded = n;
    if (line.rfind("All files are correct", 0) == 0) v.allCorrect = v.possible = true;
    if (line.rfind("Repair is possible", 0) == 0) v.possible = true;
    if (line.rfind("Target: ", 0) == 0) {
      size_t at = 0;
      const std::string name = Quoted(line, at);
      // Repair lists the targets again as it verifies what it rebuilt.
      if (!name.empty() && std::find(v.targets.begin(), v.targets.end(), name) == v.targets.end())
        v.targets.push_back(name);
    }
    if (line.rfind("File: ", 0) == 0) {
      size_t at = 0;
      const std::string path = Quoted(line, at);
      if (path.empty()) continue;
      Scanned s;
      const std::string rest = line.substr(at);
      if (rest.rfind(" - is a match for ", 0) == 0) {
        s.kind = Scanned::Kind::kMatch;
        size_t from = 0;
        s.target = Quoted(rest, from);
      } else if (rest.rfind(" - found ", 0) == 0) {
        size_t from = 9;
        s.found = NumberAt(rest, from);
        if (rest.compare(from, 4, " of ") == 0) {
          from += 4;
          s.kind = Scanned::Kind::kPart;
          s.blocks = NumberAt(rest, from);
          s.target = Quoted(rest, from);
        } else {
          s.kind = Scanned::Kind::kSeveral;
        }
      }
      v.scanned[path] = s;
    }
  }
  return v;
}

}  // namespace par2run
