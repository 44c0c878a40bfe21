// A whole emulated PC for tests of the runs: a working directory as drive
// C:, a tray of images as drive A:, the built message file, and a scripted
// front end; the program is started with a command tail and its end caught.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace testing_support {

// One step of a test's script: a key typed, or something done to the
// machine (a disk change), at a blocking wait, or at the n-th keyboard poll
// from the previous step when polls > 0.
struct Step {
  pc::Key key{};
  std::function<void()> action;  // instead of a key when set
  int polls = 0;
};

struct Outcome {
  enum class Kind { Ended, Fatal, KeysRanOut } kind = Kind::Ended;
  int code = 0;
  std::string message;  // the fatal error, or what an incomplete end left undone
  int waits = 0;        // blocking key waits seen
  // The working files the run left unfinished, each told where its bytes are.
  std::vector<std::string> settled;
};

class RunFixture {
 public:
  // images: how many blank images of the format the tray starts with.
  explicit RunFixture(int images = 0, const std::string& diskSize = "1.44M",
                      pc::MachineConfig config = {});
  ~RunFixture();

  const std::filesystem::path& work() const { return work_; }
  const std::filesystem::path& tray() const { return tray_; }
  pc::Machine& machine() { return *machine_; }

  void WriteFile(const std::string& name, const std::string& bytes);
  std::string ReadFile(const std::string& name) const;
  // The tray's images in name order.
  std::vector<std::filesystem::path> Images() const;

  // Puts a message file in the working directory whose message n reads
  // "MESSAGE n ~ ^" (message 2 also quotes "Y"), so tests see which
  // message each wait showed.
  void UseTestMessages();
  // The numbers of the messages on the screens of the blocking waits, in order.
  std::vector<int> MessagesShown() const;

  // Script helpers.
  void Key(char ch);
  void Keys(const std::string& chars);
  void CtrlC(int polls = 0);
  void Next(int polls = 0);  // next disk of drive A:
  void Do(std::function<void()> action, int polls = 0);

  // Starts the program with the command tail and runs it to its end.
  Outcome Run(const std::string& tail);

  // Row r (from 1) of the screen as its 80 characters (code page 437 bytes).
  std::string Row(int r) const;
  uint8_t Attr(int row, int col) const;
  // Every screen seen at a blocking wait, as 25 rows joined by '\n'.
  const std::vector<std::string>& Screens() const { return screens_; }
  std::string ScreenText() const;

 private:
  class ScriptFrontEnd;
  e2e::TempDir root_;  // removed after the machine, which holds files in it
  std::filesystem::path work_, tray_;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<ScriptFrontEnd> frontEnd_;
  std::vector<Step> steps_;
  std::vector<std::string> screens_;
};

// mtools and dosfstools on an image.
// Formats img with mformat (sizeK 360, 720, 1440, 2880); label may be empty.
void Mformat(const std::filesystem::path& img, int sizeK, const std::string& label = "");
// Copies bytes onto the image's root as name (mcopy).
void Mput(const std::filesystem::path& img, const std::string& name, const std::string& bytes);
// The bytes of a file of the image (mtype), or nullopt when it has none.
std::optional<std::string> Mget(const std::filesystem::path& img, const std::string& name);
// The names in the image's root, as mdir -b gives them, upper case (the
// letters of code page 437 too), in the order of their code page bytes.
std::vector<std::string> Mnames(const std::filesystem::path& img);
// The volume label (mlabel -s), "" when none.
std::string Mlabel(const std::filesystem::path& img);
// True when fsck.fat -n finds nothing to mend; out gets its report.
bool FsckClean(const std::filesystem::path& img, std::string* out = nullptr);
// Deterministic bytes.
std::string Bytes(size_t n, uint32_t seed);

}  // namespace testing_support
