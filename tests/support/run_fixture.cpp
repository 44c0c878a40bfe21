#include "support/run_fixture.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "backup/prepare.h"
#include "control/startup.h"
#include "disk/guard.h"
#include "disk/queries.h"
#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_names.h"
#include "platform/drive.h"
#include "platform/drives/floppy.h"
#include "platform/hostfs/hostfs.h"
#include "screen/video.h"

namespace testing_support {

namespace fs = std::filesystem;

class RunFixture::ScriptFrontEnd : public pc::FrontEnd {
 public:
  ScriptFrontEnd(std::vector<Step>& steps, std::vector<std::string>& screens, RunFixture& owner)
      : steps_(steps), screens_(screens), owner_(owner) {}

  void Poll(pc::Machine& m) override {
    if (next_ >= steps_.size() || steps_[next_].polls == 0) return;
    if (++polls_ < steps_[next_].polls) return;
    polls_ = 0;
    Apply(m, steps_[next_++]);
  }

  void WaitForKey(pc::Machine& m) override {
    ++waits;
    screens_.push_back(owner_.ScreenText());
    polls_ = 0;
    while (next_ < steps_.size()) {
      const Step& s = steps_[next_++];
      Apply(m, s);
      if (!s.action) return;
    }
    throw pc::KeysExhausted{};
  }

  void TimedWait(pc::Machine&, int) override {}

  int waits = 0;

 private:
  static void Apply(pc::Machine& m, const Step& s) {
    if (s.action)
      s.action();
    else
      m.PushKey(s.key);
  }

  std::vector<Step>& steps_;
  std::vector<std::string>& screens_;
  RunFixture& owner_;
  size_t next_ = 0;
  int polls_ = 0;
};

RunFixture::RunFixture(int images, const std::string& diskSize, pc::MachineConfig config) {
  work_ = root_ / "work";
  tray_ = root_ / "tray";
  fs::create_directories(work_);
  fs::create_directories(tray_);
  auto format = pc::ParseDiskSize(diskSize);
  if (!format) throw std::runtime_error("bad disk size " + diskSize);
  config.workDir = work_;
  config.dataDirs = {fs::path(FLOPPYSET_BUILD_DIR) / "data"};
  machine_ = std::make_unique<pc::Machine>(config);
  {
    // Blank disks made the way the tray makes them.
    pc::FloppyDrive maker('A', {tray_}, pc::FloppyOptions{.blankFormat = *format});
    for (int i = 0; i < images; ++i) maker.Next();
  }
  pc::MountDrive('A', std::make_unique<pc::FloppyDrive>('A', std::vector<fs::path>{tray_},
                                                        pc::FloppyOptions{.blankFormat = *format}));
  pc::MountDrive('C', std::make_unique<pc::HostDrive>(work_));
  frontEnd_ = std::make_unique<ScriptFrontEnd>(steps_, screens_, *this);
  machine_->SetFrontEnd(frontEnd_.get());
}

RunFixture::~RunFixture() {
  machine_.reset();
}

void RunFixture::WriteFile(const std::string& name, const std::string& bytes) {
  std::ofstream(work_ / name, std::ios::binary) << bytes;
}

std::string RunFixture::ReadFile(const std::string& name) const {
  std::ifstream in(work_ / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> RunFixture::Images() const {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(tray_)) {
    if (e.path().extension() == ".img") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void RunFixture::UseTestMessages() {
  // Each body: the colour line, the text, and an empty last line (the row
  // of "Press Ctrl-C to abort.").
  std::vector<std::string> records(13 + 3 * 12 + 3);
  for (int m = 1; m <= 12; ++m) {
    int body = 13 + 3 * (m - 1);
    char header[16];
    std::snprintf(header, sizeof header, "  2%3d", body + 1);
    records[m] = header;
    records[body + 1] = "7";
    records[body + 2] = "MESSAGE " + std::to_string(m) + " ~ ^" + (m == 2 ? " \"Y\"" : "");
  }
  std::ofstream out(work_ / "WARN.MES", std::ios::binary);
  for (size_t k = 1; k < records.size(); ++k) {
    std::string rec(82, '\0');
    rec[0] = static_cast<char>(records[k].size());
    rec.replace(2, records[k].size(), records[k]);
    out << rec;
  }
}

std::vector<int> RunFixture::MessagesShown() const {
  std::vector<int> shown;
  for (const std::string& screen : screens_) {
    size_t at = screen.rfind("MESSAGE ");
    if (at == std::string::npos) {
      shown.push_back(0);
      continue;
    }
    shown.push_back(std::atoi(screen.c_str() + at + 8));
  }
  return shown;
}

void RunFixture::Key(char ch) {
  uint8_t c = static_cast<uint8_t>(ch);
  steps_.push_back(Step{pc::Key{c, 0}, nullptr, 0});
}

void RunFixture::Keys(const std::string& chars) {
  for (char c : chars) Key(c);
}

void RunFixture::CtrlC(int polls) {
  steps_.push_back(Step{pc::Key{3, 0x2E}, nullptr, polls});
}

void RunFixture::Next(int polls) {
  Do([] { dynamic_cast<pc::FloppyDrive*>(pc::GetDrive('A'))->Next(); }, polls);
}

void RunFixture::Do(std::function<void()> action, int polls) {
  steps_.push_back(Step{pc::Key{}, std::move(action), polls});
}

Outcome RunFixture::Run(const std::string& tail) {
  ResetVideoState();
  ResetStartUp();
  ResetDiskServices();
  ResetQueries();
  ResetBackup();
  machine_->SetCommandTail(tail);
  Outcome out;
  try {
    ProgramEntry();
  } catch (const pc::ProgramEnd& e) {
    out.kind = Outcome::Kind::Ended;
    out.code = e.code;
    out.message = e.incomplete;
  } catch (const pc::FatalError& e) {
    out.kind = Outcome::Kind::Fatal;
    out.message = e.what();
  } catch (const pc::KeysExhausted&) {
    out.kind = Outcome::Kind::KeysRanOut;
  }
  // As the runner does at the end of a run: the files closed, and the
  // working files a stopped restore left unfinished put where they stay.
  try {
    pc::files::CloseAll();
  } catch (const pc::FatalError&) {
  }
  if (auto* host = dynamic_cast<pc::HostDrive*>(pc::GetDrive('C'))) {
    out.settled = host->SettleReplacements();
  }
  out.waits = frontEnd_->waits;
  return out;
}

std::string RunFixture::Row(int r) const {
  std::string row;
  for (int c = 1; c <= machine_->Columns(); ++c) {
    row += static_cast<char>(machine_->Cell(r, c) & 0xFF);
  }
  return row;
}

uint8_t RunFixture::Attr(int row, int col) const {
  return static_cast<uint8_t>(machine_->Cell(row, col) >> 8);
}

std::string RunFixture::ScreenText() const {
  std::string s;
  for (int r = 1; r <= pc::Machine::kRows; ++r) s += Row(r) + "\n";
  return s;
}

namespace {

using fattest::Quote;

// Runs an mtools or dosfstools line; answers its exit status, its output in out.
int RunTool(const std::string& command, std::string& out) {
  fattest::CommandResult r = fattest::Shell(command);
  out = std::move(r.output);
  return r.status;
}

}  // namespace

void Mformat(const fs::path& img, int sizeK, const std::string& label) {
  std::string cmd = "mformat -C -f " + std::to_string(sizeK) + " -i " + Quote(img) + " ";
  if (!label.empty()) cmd += "-v " + Quote(label) + " ";
  std::string out;
  if (RunTool(cmd + "::", out) != 0) throw std::runtime_error("mformat: " + out);
}

void Mput(const fs::path& img, const std::string& name, const std::string& bytes) {
  char tmpl[] = "/tmp/floppyset-mput-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  std::ofstream(tmpl, std::ios::binary) << bytes;
  std::string out;
  int rc = RunTool("mcopy -o -i " + Quote(img) + " " + Quote(tmpl) + " " + Quote("::" + name), out);
  fs::remove(tmpl);
  if (rc != 0) throw std::runtime_error("mcopy: " + out);
}

std::optional<std::string> Mget(const fs::path& img, const std::string& name) {
  char tmpl[] = "/tmp/floppyset-mget-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  std::string out;
  int rc =
      RunTool("mcopy -o -n -i " + Quote(img) + " " + Quote("::" + name) + " " + Quote(tmpl), out);
  std::optional<std::string> bytes;
  if (rc == 0) {
    std::ifstream in(tmpl, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
  fs::remove(tmpl);
  return bytes;
}

std::vector<std::string> Mnames(const fs::path& img) {
  std::string out;
  RunTool("mdir -b -i " + Quote(img) + " ::", out);
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("::/", 0) != 0) continue;
    names.push_back(pc::dosname::FoldedUtf8(line.substr(3)));
  }
  // The order of the code page bytes, which is a set's order of files.
  auto bytes = [](const std::string& n) { return pc::cp437::FromUtf8(n).value_or(n); };
  std::sort(names.begin(), names.end(),
            [&](const std::string& a, const std::string& b) { return bytes(a) < bytes(b); });
  return names;
}

std::string Mlabel(const fs::path& img) {
  std::string out;
  RunTool("mlabel -s -i " + Quote(img) + " ::", out);
  const std::string prefix = " Volume label is ";
  size_t at = out.find(prefix);
  if (at == std::string::npos) return "";
  std::string label = out.substr(at + prefix.size());
  label.erase(label.find_last_not_of(" \n") + 1);
  return label;
}

bool FsckClean(const fs::path& img, std::string* out) {
  const fattest::CommandResult r = fattest::Shell("fsck.fat -n " + Quote(img));
  if (out) *out = r.output;
  return r.status == 0;
}

std::string Bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

}  // namespace testing_support
