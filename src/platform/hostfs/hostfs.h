// The working directory seen as a DOS drive (drive C:). Host names in UTF-8
// that are valid 8.3 names in code page 437 appear in it, upper-cased, with
// the lower-case flags of a part that is all lower case; every other host
// name is invisible. Nothing outside the working directory can be reached:
// names come only from what the directory lists, and a link whose target
// lies outside is invisible.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "platform/hostfs/host_name.h"

namespace pc {

struct IndexedName;
class NameIndex;

// Each call answers a DOS error code, as the calls of every Drive do.
class HostDrive : public Drive {
 public:
  // root: the working directory.
  explicit HostDrive(std::filesystem::path root);
  ~HostDrive() override;

  // Entries sorted by host name; a subdirectory starts with "." and "..".
  uint16_t List(const DirPath& dir, std::vector<DirEntry>& out) override;
  // A file of the name in any case is used (emptied); a new file takes its
  // case from caseFlags. Hidden and system attributes are not kept.
  uint16_t Create(const DirPath& dir, const Name83& name, uint8_t attributes, uint8_t caseFlags,
                  std::unique_ptr<DriveFile>& out) override;
  uint16_t Open(const DirPath& dir, const Name83& name, bool write,
                std::unique_ptr<DriveFile>& out) override;
  uint16_t Delete(const DirPath& dir, const Name83& name) override;
  // Read-only maps to the host write permission; hidden and system answer 5.
  uint16_t SetAttributes(const DirPath& dir, const Name83& name, uint8_t attributes) override;
  // From statvfs: 512-byte sectors, 64 to a cluster, counts cut to 16 bits.
  uint16_t FreeSpace(DriveFreeSpace& out) override;
  // The working directory has no label; labels cannot be made (5).
  uint16_t GetLabel(std::optional<Name83>& label) override;
  uint16_t CreateLabel(const Name83& label) override;
  uint16_t RenameLabel(const Name83& label) override;
  uint16_t Flush() override;
  // Syncs the folders of the replacements put in place since the last
  // sync, before the user may change disks.
  void AtKeyWait() override;
  bool IsHost() const override { return true; }
  // Lookup's entry, if any.
  std::optional<uint16_t> LookUpName(const DirPath& dir, const Name83& name,
                                     std::vector<DirEntry>& out) override;
  bool KeepsListing() const override { return true; }
  // RootSpellings when dir is the working directory.
  std::optional<std::vector<std::string>> HostSpellings(const std::filesystem::path& dir,
                                                        const std::string& name) const override;

  // The visible entry of name in dir, as List would give it, without
  // listing the directory: 0 (out empty when there is no such entry), 3
  // when dir does not exist.
  uint16_t Lookup(const DirPath& dir, const Name83& name, std::optional<DirEntry>& out);

  // The host names in dir that DOS cannot see, sorted: names that are no
  // valid 8.3 name, a second spelling of a visible name, files that are
  // neither regular files nor directories, files of 4 GiB or more, links
  // leading outside the working directory. Empty when dir does not exist.
  std::vector<std::string> InvisibleNames(const DirPath& dir);
  const std::filesystem::path& root() const { return root_; }

  // The working file's replacement, written under temporary::NameFor of its
  // host name in the working directory and renamed over it once complete
  // (after an fsync), so that a link is broken, never written through. It
  // takes the old file's permission bits, else those of a new file. A name
  // that is a disk in a drive is a fatal error. Each answers as Drive's does.
  uint16_t CreateReplacement(const Name83& name, uint8_t caseFlags,
                             std::unique_ptr<DriveFile>& out) override;
  uint16_t OpenReplacement(const Name83& name, std::unique_ptr<DriveFile>& out) override;
  uint16_t FinishReplacement(const Name83& name) override;
  uint16_t PlaceReplacements(Name83& failed) override;
  bool DropReplacement(const Name83& name) override;
  uint16_t MarkIncomplete(const Name83& name) override;
  // The host path of name in dir (the name it would be made under when
  // there is none), and the cause of the last refusal when it was of name.
  std::optional<HostNote> NoteOf(const DirPath& dir, const Name83& name) const override;
  // Puts each unfinished replacement where its bytes stay, for the end of
  // a run that stopped before finishing them: where no file of its name
  // stood, under that name; else beside the old file, kept as it was, under
  // its name and ".incomplete" (no 8.3 name). One marked incomplete always
  // goes beside. Answers one line for each, and for each marked one that
  // FinishReplacement put beside in the run, telling where its bytes are.
  std::vector<std::string> SettleReplacements();
  // True when a replacement of name was put in place, or settled, in this run.
  bool Replaced(const Name83& name) const { return replaced_.count(name) != 0; }
  // Removes the temporaries of replacements in the working directory whose
  // writer is dead (killed before it settled them). Returns nothing.
  void RemoveLeftovers();
  // Stops watching the working directory (lookups read it from then on),
  // so that the drive's end need not wait for the kernel's release of the
  // watch; for the end of a run.
  void StopWatching();

 private:
  // The host names of the working directory that spell hostName in any
  // letter case (dosname::FoldedUtf8), sorted; nullopt when they are not
  // known without reading the directory.
  std::optional<std::vector<std::string>> RootSpellings(const std::string& hostName) const;
  struct Entry;
  // A directory's host path: the working directory's own, or one built.
  struct HostDir {
    const std::filesystem::path* path = nullptr;
    std::filesystem::path built;
    const std::filesystem::path& operator*() const { return *path; }
  };
  // Host path of dir; 3 when it does not exist. fresh (if given) is set
  // when the events of the name index were taken on the way.
  uint16_t ResolveDir(const DirPath& dir, HostDir& out, bool* fresh = nullptr) const;
  // The name index when dir is the watched working directory, its events
  // taken (unless fresh: taken just before); null for any other directory.
  NameIndex* Index(const std::filesystem::path& dir, bool fresh) const;
  // The entry of one host name in dir, the one place entries are made (an
  // lstat of it each time); nullopt when DOS cannot see it.
  std::optional<Entry> Look(const std::filesystem::path& dir, const std::string& name) const;
  // The visible entries of dir in host name order, and the names of the
  // invisible ones. fresh: the events of the name index were taken just before.
  void Listing(const std::filesystem::path& dir, bool fresh, std::vector<Entry>& visible,
               std::vector<std::string>* invisible) const;
  // The visible entry of a DOS name in dir (its first spelling in host name
  // order that DOS can see); nullopt when there is none.
  std::optional<Entry> LookupOne(const std::filesystem::path& dir, const Name83& name,
                                 bool fresh) const;
  // The visible entry of name in dir: 0, 2 when missing, 3 when dir is missing.
  uint16_t Find(const DirPath& dir, const Name83& name, HostDir& dirPath,
                std::optional<Entry>& found) const;

  std::filesystem::path root_;       // as given
  std::filesystem::path canonical_;  // with links resolved, for the inside test
  // The names of the working directory (NameIndex: what keeps it right and
  // when it is dropped).
  mutable std::unique_ptr<NameIndex> index_;
  // Keeps why name in dir (at host path) was refused, for NoteOf; answers 5.
  uint16_t Refuse(const DirPath& dir, const Name83& name, const std::string& path,
                  std::string cause);
  struct Refused {
    DirPath dir;
    Name83 name{};
    std::string path;
    std::string cause;
  };
  std::optional<Refused> refused_;  // the last refusal that Refuse kept
  // Notes path as refused for writing when errno says the host refused it.
  void NoteRefusal(const std::string& path);
  // The host path of the last file the host refused to open for writing:
  // no answer kept, only where a lookup asks the kernel (access) whether
  // the file may be written, as the owner's write bit cannot tell there.
  std::string refusedWrite_;
  // The writes of the files open on the drive, counted: the read ahead of
  // an open file is good while this stands still.
  std::shared_ptr<uint64_t> writes_ = std::make_shared<uint64_t>(0);
  // The replacements not yet put in place, by DOS name.
  struct Replacement {
    std::string target;       // the host path it replaces
    std::string temporary;    // the host path it is written under
    bool existed = false;     // a file stood at target when it was created
    bool incomplete = false;  // MarkIncomplete: its first bytes are not in it
    bool finished = false;    // FinishReplacement: whole, to be put in place
  };
  // Renames r's temporary over its target (its bytes on the medium
  // already): 0, or the host's refusal (5, the cause noted).
  uint16_t PutInPlace(const Name83& name, const Replacement& r);
  // Renames r's temporary beside its target as "NAME.incomplete" (or
  // "NAME.incomplete-2" ... when that is taken); answers the host path, or
  // empty when no such name was free.
  static std::string PutBeside(const Replacement& r);
  // The line telling where the bytes of r stand when they did not take its
  // name: beside (empty: still under its temporary); stopped: the run ended
  // before its last part.
  static std::string ToldBeside(const Replacement& r, const std::string& beside, bool stopped);
  std::map<Name83, Replacement> replacements_;
  std::vector<std::string> setAside_;  // lines of the marked replacements finished
  std::set<Name83> replaced_;          // Replaced
  // The folders that hold a rename not yet synced (SyncFolders): a folder is
  // synced once before a key wait, a flush or the drive's end, not once a
  // file, since the files' own bytes were synced before their renames.
  std::set<std::string> unsyncedFolders_;
  void SyncFolders();
};

}  // namespace pc
