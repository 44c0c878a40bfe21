// Running the real floppyset program in a test: in a folder of its own,
// without a terminal, its output and the screen files it writes read back.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

struct RunResult {
  int status = -1;  // exit status; 128 + n when killed by signal n
  std::string out;
  std::string err;
};

// Starts the program with args in dir, in a session of its own so that it
// has no terminal at all (not even the one the tests run from): standard
// input from /dev/null, output and errors into the files out and err, HOME
// and XDG_DATA_HOME inside home (so the default trays are made there), plus
// env ("NAME=value") on top. Answers the process id; -1 when it could not be
// started, with error telling why.
pid_t StartFloppyset(const std::vector<std::string>& args, const std::filesystem::path& dir,
                     const std::filesystem::path& home, const std::filesystem::path& out,
                     const std::filesystem::path& err, const std::vector<std::string>& env,
                     std::string& error);
// Answers the status of a wait: the exit status, 128 + n when killed by
// signal n, else -1.
int ExitStatus(int wstatus);

// Runs the program with args in dir as StartFloppyset starts it, home in
// dir, and waits for its end; the output and errors are captured.
RunResult RunFloppyset(const std::vector<std::string>& args, const std::filesystem::path& dir,
                       const std::vector<std::string>& env = {});
// Runs the program with args in dir as RunFloppyset does, but with HOME and
// its output in own (a folder of this run alone, made when missing), so
// that nothing of the run's own stands in dir.
RunResult RunFloppysetBeside(const std::vector<std::string>& args, const std::filesystem::path& dir,
                             const std::filesystem::path& own);

// Runs the program as RunFloppyset does, but with its descriptor fd (1,
// standard output, or 2, standard error) the write end of a pipe that no
// one reads: every write there fails, and raises SIGPIPE, whose action the
// program starts with at its default (death). out or err of the result,
// for that descriptor, is empty.
RunResult RunFloppysetIntoClosedPipe(const std::vector<std::string>& args,
                                     const std::filesystem::path& dir, int fd);

// A screen as --screen and --screen-attrs write it.
struct Screen {
  std::vector<std::u32string> text;  // 25 lines of characters
  std::vector<std::string> attrs;    // 25 lines of two hex digits per column
  // Row r (from 1) as UTF-8.
  std::string Row(int r) const;
  // The attribute of (r, c), both from 1: "07".
  std::string Attr(int r, int c) const;
  // True when every cell is a blank in attribute 07.
  bool Blank() const;
};

// Reads the two files; attrs may be empty (then no attributes). Answers an
// empty screen when a file is missing.
Screen ReadScreen(const std::filesystem::path& text, const std::filesystem::path& attrs = {});
// The bytes of a file; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& file);
// Every regular file directly in dir, by name, with its bytes.
std::map<std::string, std::string> FilesOf(const std::filesystem::path& dir);
// Writes bytes as the whole file (made or emptied); nothing tells when it
// cannot be written: a test finds that out from what it reads back.
void WriteFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace e2e
