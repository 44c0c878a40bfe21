#include "support/dos_memory_drive.h"

#include <algorithm>

namespace testsupport {

using pc::DirEntry;
using pc::Name83;
namespace attr = pc::attr;
namespace doserr = pc::doserr;

struct MemoryDrive::Node {
  DirEntry entry;
  std::string data;  // what the device holds
  std::unique_ptr<Dir> children;
};

struct MemoryDrive::Dir {
  std::vector<std::shared_ptr<Node>> entries;
  std::shared_ptr<Node> Find(const Name83& name) const {
    for (const auto& n : entries) {
      if (!(n->entry.attributes & attr::kVolume) && n->entry.name == name) return n;
    }
    return nullptr;
  }
};

namespace {

class MemoryFile : public pc::DriveFile {
 public:
  MemoryFile(MemoryDrive& drive, std::shared_ptr<MemoryDrive::Node> node)
      : drive_(drive), node_(std::move(node)), working_(node_->data) {}

  uint16_t Read(uint32_t pos, void* buf, uint32_t n, uint32_t& done) override {
    drive_.Touch(MemoryDrive::Op::kRead);
    done = pos >= working_.size() ? 0 : std::min<uint32_t>(n, working_.size() - pos);
    std::copy_n(working_.data() + (done ? pos : 0), done, static_cast<char*>(buf));
    return doserr::kOk;
  }
  uint16_t Write(uint32_t pos, const void* buf, uint32_t n, uint32_t& done) override {
    drive_.Touch(MemoryDrive::Op::kWrite);
    uint32_t used = drive_.Used(node_.get());
    uint32_t room = used >= drive_.capacity() ? 0 : drive_.capacity() - used;
    done = pos >= room ? 0 : std::min<uint32_t>(n, room - pos);
    if (working_.size() < pos + done) working_.resize(pos + done, '\0');
    std::copy_n(static_cast<const char*>(buf), done, working_.begin() + pos);
    return doserr::kOk;
  }
  uint32_t Length() const override {
    drive_.Touch(MemoryDrive::Op::kLength);
    return static_cast<uint32_t>(working_.size());
  }
  uint16_t SetLength(uint32_t length) override {
    drive_.Touch(MemoryDrive::Op::kSetLength);
    working_.resize(length, '\0');
    return doserr::kOk;
  }
  uint16_t Commit() override {
    drive_.Touch(MemoryDrive::Op::kCommit);
    node_->data = working_;
    node_->entry.size = static_cast<uint32_t>(working_.size());
    return doserr::kOk;
  }

 private:
  MemoryDrive& drive_;
  std::shared_ptr<MemoryDrive::Node> node_;
  std::string working_;
};

std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string Text(const Name83& name) {
  std::string base(name.begin(), name.begin() + 8), ext(name.begin() + 8, name.end());
  base.erase(base.find_last_not_of(' ') + 1);
  ext.erase(ext.find_last_not_of(' ') + 1);
  return ext.empty() ? base : base + "." + ext;
}

}  // namespace

Name83 ToName83(const std::string& text) {
  Name83 out;
  out.fill(' ');
  size_t point = text.find('.');
  std::string base = text.substr(0, point);
  std::string ext = point == std::string::npos ? "" : text.substr(point + 1);
  std::copy_n(base.begin(), std::min<size_t>(base.size(), 8), out.begin());
  std::copy_n(ext.begin(), std::min<size_t>(ext.size(), 3), out.begin() + 8);
  return out;
}

MemoryDrive::MemoryDrive(size_t rootEntries, uint32_t capacity)
    : root_(std::make_unique<Dir>()), rootEntries_(rootEntries), capacity_(capacity) {}

MemoryDrive::~MemoryDrive() = default;

MemoryDrive::Dir* MemoryDrive::FindDir(const pc::DirPath& dir) const {
  Dir* d = root_.get();
  for (const Name83& part : dir) {
    auto n = d->Find(part);
    if (!n || !n->children) return nullptr;
    d = n->children.get();
  }
  return d;
}

MemoryDrive::Dir* MemoryDrive::FindDirText(const std::string& path, std::string& last) const {
  std::vector<std::string> parts = Split(path);
  last = parts.back();
  parts.pop_back();
  pc::DirPath dir;
  for (const auto& p : parts) dir.push_back(ToName83(p));
  return FindDir(dir);
}

void MemoryDrive::AddFile(const std::string& path, const std::string& data, uint8_t attributes,
                          uint8_t caseFlags) {
  std::string last;
  Dir* d = FindDirText(path, last);
  auto n = std::make_shared<Node>();
  n->entry.name = ToName83(last);
  n->entry.attributes = attributes;
  n->entry.caseFlags = caseFlags;
  n->entry.size = static_cast<uint32_t>(data.size());
  n->data = data;
  d->entries.push_back(std::move(n));
}

void MemoryDrive::AddDir(const std::string& path, uint8_t attributes) {
  std::string last;
  Dir* d = FindDirText(path, last);
  auto n = std::make_shared<Node>();
  n->entry.name = ToName83(last);
  n->entry.attributes = attributes | attr::kDirectory;
  n->children = std::make_unique<Dir>();
  d->entries.push_back(std::move(n));
}

void MemoryDrive::AddLabel(const std::string& label) {
  auto n = std::make_shared<Node>();
  n->entry.name.fill(' ');
  std::copy_n(label.begin(), std::min<size_t>(label.size(), 11), n->entry.name.begin());
  n->entry.attributes = attr::kVolume;
  root_->entries.push_back(std::move(n));
}

std::optional<std::string> MemoryDrive::Stored(const std::string& path) const {
  std::string last;
  Dir* d = FindDirText(path, last);
  auto n = d ? d->Find(ToName83(last)) : nullptr;
  if (!n) return std::nullopt;
  return n->data;
}

std::optional<DirEntry> MemoryDrive::EntryOf(const std::string& path) const {
  std::string last;
  Dir* d = FindDirText(path, last);
  auto n = d ? d->Find(ToName83(last)) : nullptr;
  if (!n) return std::nullopt;
  return n->entry;
}

std::vector<std::string> MemoryDrive::Names(const std::string& dir) const {
  std::vector<std::string> out;
  std::string last;
  Dir* d = dir.empty() ? root_.get() : FindDirText(dir + "\\X", last);
  if (!d) return out;
  for (const auto& n : d->entries) out.push_back(Text(n->entry.name));
  return out;
}

void MemoryDrive::FailNext(pc::CriticalError fault, int times, std::optional<Op> only) {
  fault_ = std::move(fault);
  faultsLeft_ = times;
  faultOp_ = only;
}

int MemoryDrive::Calls(Op op) const {
  auto it = calls_.find(op);
  return it == calls_.end() ? 0 : it->second;
}

int MemoryDrive::TotalCalls() const {
  int total = 0;
  for (const auto& [op, n] : calls_) total += n;
  return total;
}

void MemoryDrive::Touch(Op op) {
  ++calls_[op];
  if (faultsLeft_ > 0 && (!faultOp_ || *faultOp_ == op)) {
    --faultsLeft_;
    throw *fault_;
  }
}

uint32_t MemoryDrive::Used(const Node* except) const {
  uint32_t used = 0;
  std::vector<const Dir*> pending = {root_.get()};
  while (!pending.empty()) {
    const Dir* d = pending.back();
    pending.pop_back();
    for (const auto& n : d->entries) {
      if (n.get() != except) used += static_cast<uint32_t>(n->data.size());
      if (n->children) pending.push_back(n->children.get());
    }
  }
  return used;
}

uint16_t MemoryDrive::List(const pc::DirPath& dir, std::vector<DirEntry>& out) {
  Touch(Op::kList);
  out.clear();
  Dir* d = FindDir(dir);
  if (!d) return doserr::kPathNotFound;
  if (!dir.empty()) {
    for (const char* dots : {".", ".."}) {
      DirEntry e;
      e.name.fill(' ');
      std::copy_n(dots, std::char_traits<char>::length(dots), e.name.begin());
      e.attributes = attr::kDirectory;
      out.push_back(e);
    }
  }
  for (const auto& n : d->entries) out.push_back(n->entry);
  return doserr::kOk;
}

uint16_t MemoryDrive::Create(const pc::DirPath& dir, const Name83& name, uint8_t attributes,
                             uint8_t caseFlags, std::unique_ptr<pc::DriveFile>& out) {
  Touch(Op::kCreate);
  Dir* d = FindDir(dir);
  if (!d) return doserr::kPathNotFound;
  auto n = d->Find(name);
  if (n) {
    if (!pc::CreateMayEmpty(n->entry.attributes, attributes)) return doserr::kAccessDenied;
    n->data.clear();
    n->entry.size = 0;
    n->entry.attributes = attributes;
  } else {
    if (d == root_.get() && d->entries.size() >= rootEntries_) return doserr::kAccessDenied;
    n = std::make_shared<Node>();
    n->entry.name = name;
    n->entry.attributes = attributes;
    n->entry.caseFlags = caseFlags;
    d->entries.push_back(n);
  }
  out = std::make_unique<MemoryFile>(*this, n);
  return doserr::kOk;
}

uint16_t MemoryDrive::Open(const pc::DirPath& dir, const Name83& name, bool write,
                           std::unique_ptr<pc::DriveFile>& out) {
  Touch(Op::kOpen);
  Dir* d = FindDir(dir);
  if (!d) return doserr::kPathNotFound;
  auto n = d->Find(name);
  if (!n) return doserr::kFileNotFound;
  if (n->children || (write && (n->entry.attributes & attr::kReadOnly))) {
    return doserr::kAccessDenied;
  }
  out = std::make_unique<MemoryFile>(*this, n);
  return doserr::kOk;
}

uint16_t MemoryDrive::Delete(const pc::DirPath& dir, const Name83& name) {
  Touch(Op::kDelete);
  Dir* d = FindDir(dir);
  if (!d) return doserr::kPathNotFound;
  auto n = d->Find(name);
  if (!n) return doserr::kFileNotFound;
  if (n->children || (n->entry.attributes & attr::kReadOnly)) return doserr::kAccessDenied;
  d->entries.erase(std::find(d->entries.begin(), d->entries.end(), n));
  return doserr::kOk;
}

uint16_t MemoryDrive::SetAttributes(const pc::DirPath& dir, const Name83& name,
                                    uint8_t attributes) {
  Touch(Op::kSetAttributes);
  Dir* d = FindDir(dir);
  if (!d) return doserr::kPathNotFound;
  auto n = d->Find(name);
  if (!n) return doserr::kFileNotFound;
  n->entry.attributes = static_cast<uint8_t>(attributes | (n->entry.attributes & attr::kDirectory));
  return doserr::kOk;
}

uint16_t MemoryDrive::FreeSpace(pc::DriveFreeSpace& out) {
  Touch(Op::kFreeSpace);
  out.bytesPerSector = 512;
  out.sectorsPerCluster = 1;
  out.totalClusters = static_cast<uint16_t>(capacity_ / 512);
  out.freeClusters = static_cast<uint16_t>((capacity_ - Used(nullptr)) / 512);
  return doserr::kOk;
}

uint16_t MemoryDrive::GetLabel(std::optional<Name83>& label) {
  Touch(Op::kGetLabel);
  label.reset();
  for (const auto& n : root_->entries) {
    if (n->entry.attributes == attr::kVolume) label = n->entry.name;
  }
  return doserr::kOk;
}

uint16_t MemoryDrive::CreateLabel(const Name83& label) {
  Touch(Op::kCreateLabel);
  if (root_->entries.size() >= rootEntries_) return doserr::kAccessDenied;
  auto n = std::make_shared<Node>();
  n->entry.name = label;
  n->entry.attributes = attr::kVolume;
  root_->entries.push_back(std::move(n));
  return doserr::kOk;
}

uint16_t MemoryDrive::RenameLabel(const Name83& label) {
  Touch(Op::kRenameLabel);
  for (const auto& n : root_->entries) {
    if (n->entry.attributes == attr::kVolume) {
      n->entry.name = label;
      return doserr::kOk;
    }
  }
  return doserr::kFileNotFound;
}

uint16_t MemoryDrive::Flush() {
  Touch(Op::kFlush);
  return doserr::kOk;
}

}  // namespace testsupport
