#include "runner/options.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <system_error>

#include "frontend/picture/picture.h"
#include "frontend/shared/home_folder.h"
#include "frontend/shared/keys.h"
#include "platform/cp437.h"
#include "platform/version.h"
#include "runner/report.h"

namespace pc {

namespace {

// Each option's getopt_long value: past every character, so that none is
// taken for a short option.
enum class Opt {
  kDrive = 256,
  kDiskSize,
  kAdapter,
  kPointer,
  kDosVersion,
  kHeadless,
  kKeys,
  kKeysFile,
  kScreen,
  kScreenAttrs,
  kScreens,
  kScreenshot,
  kScreenshots,
  kColumns,
  kVerify,
  kFirstDisk,
  kSkipUnmatched,
  kHelp,
  kVersion
};

constexpr option kOptions[] = {
    {"drive", required_argument, nullptr, static_cast<int>(Opt::kDrive)},
    {"disk-size", required_argument, nullptr, static_cast<int>(Opt::kDiskSize)},
    {"adapter", required_argument, nullptr, static_cast<int>(Opt::kAdapter)},
    {"pointer", required_argument, nullptr, static_cast<int>(Opt::kPointer)},
    {"dos-version", required_argument, nullptr, static_cast<int>(Opt::kDosVersion)},
    {"headless", no_argument, nullptr, static_cast<int>(Opt::kHeadless)},
    {"keys", required_argument, nullptr, static_cast<int>(Opt::kKeys)},
    {"keys-file", required_argument, nullptr, static_cast<int>(Opt::kKeysFile)},
    {"screen", required_argument, nullptr, static_cast<int>(Opt::kScreen)},
    {"screen-attrs", required_argument, nullptr, static_cast<int>(Opt::kScreenAttrs)},
    {"screens", required_argument, nullptr, static_cast<int>(Opt::kScreens)},
    {"screenshot", required_argument, nullptr, static_cast<int>(Opt::kScreenshot)},
    {"screenshots", required_argument, nullptr, static_cast<int>(Opt::kScreenshots)},
    {"columns", required_argument, nullptr, static_cast<int>(Opt::kColumns)},
    {"verify", no_argument, nullptr, static_cast<int>(Opt::kVerify)},
    {"first-disk", required_argument, nullptr, static_cast<int>(Opt::kFirstDisk)},
    {"skip-unmatched", no_argument, nullptr, static_cast<int>(Opt::kSkipUnmatched)},
    {"help", no_argument, nullptr, static_cast<int>(Opt::kHelp)},
    {"version", no_argument, nullptr, static_cast<int>(Opt::kVersion)},
    {nullptr, 0, nullptr, 0},
};
// "-": the words come back in order as arguments of value 1 (whatever
// POSIXLY_CORRECT says), so options may stand among them; ":": a missing
// value is told apart and nothing is printed; h: -h.
constexpr const char* kShortOptions = "-:h";
constexpr int kWord = 1;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Answers why getopt_long refused the long option arg ("--name[=value]"):
// unknown, ambiguous (naming the candidates) or given a value it does not take.
std::string RefusedLongOption(const std::string& arg) {
  std::string body = arg.rfind("--", 0) == 0 ? arg.substr(2) : arg;
  size_t eq = body.find('=');
  std::string name = body.substr(0, eq);
  std::vector<const option*> found;
  for (const option* o = kOptions; o->name; ++o) {
    if (name == o->name) {
      found = {o};
      break;
    }
    if (!name.empty() && std::string_view(o->name).substr(0, name.size()) == name)
      found.push_back(o);
  }
  if (found.empty()) return "unknown option '--" + name + "'";
  if (found.size() > 1) {
    std::string candidates;
    for (const option* o : found)
      candidates += std::string(candidates.empty() ? "" : ", ") + "--" + o->name;
    return "option '--" + name + "' is ambiguous: " + candidates;
  }
  return "option '--" + std::string(found[0]->name) + "' takes no value";
}

// Answers the option's name as the user's argument gave it, for messages.
std::string OptionName(int value) {
  for (const option* o = kOptions; o->name; ++o) {
    if (o->val == value) return o->name;
  }
  return "?";
}

int WholeNumber(const std::string& option, const std::string& value, int low, int high) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || ec != std::errc{} || end != value.data() + value.size() || n < low ||
      n > high) {
    throw UsageError("--" + option + "=" + value + ": give a whole number from " +
                     std::to_string(low) + " to " + std::to_string(high));
  }
  return n;
}

DriveOption ParseDrive(const std::string& value) {
  if (value.size() < 3 || value[1] != ':' || !std::isalpha(static_cast<unsigned char>(value[0]))) {
    throw UsageError("--drive=" + value +
                     ": write the drive as L:PATH[,PATH...], for example --drive=A:/tmp/tray");
  }
  DriveOption d;
  d.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  if (d.letter == 'C') {
    throw UsageError("--drive=" + value +
                     ": C: is the working directory and holds no floppy disks");
  }
  std::string rest = value.substr(2);
  size_t start = 0;
  while (true) {
    size_t comma = rest.find(',', start);
    std::string part =
        rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part.empty()) throw UsageError("--drive=" + value + ": an empty path in the list");
    d.paths.emplace_back(InHomeFolder(part));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return d;
}

}  // namespace

std::string ShellQuote(const std::string& word) {
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_./:-+=,@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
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

namespace {

bool IsMonoSwitch(const std::string& word) {
  return word == "/B" || word == "/b";
}

// Answers whether the process has a terminal anywhere: on one of its
// standard descriptors, or as its controlling terminal.
bool HasTerminal() {
  if (isatty(STDIN_FILENO) || isatty(STDOUT_FILENO) || isatty(STDERR_FILENO)) return true;
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  close(tty);
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  std::set<char> letters;
  // getopt_long reads a writable argv of its own; program name first.
  std::vector<std::string> copies;
  copies.reserve(args.size() + 1);
  copies.emplace_back("floppyset");
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  optind = 0;  // a fresh scan (0, not 1: also forgets a half-read cluster)
  opterr = 0;
  int taken = 1;  // the arguments before this one are accounted for
  while (true) {
    const int got = getopt_long(argc, argv.data(), kShortOptions, kOptions, nullptr);
    if (got == -1) break;
    const std::string value = optarg ? optarg : "";
    if (got == kWord) {
      cl.words.push_back(value);
      taken = optind;
      continue;
    }
    if (got == '?') {
      // optopt holds the character of a short option (a char, so maybe
      // negative), 0 or the value of a long one.
      if (optopt != 0 && optopt < static_cast<int>(Opt::kDrive)) {
        throw UsageError("unknown option '-" + std::string(1, static_cast<char>(optopt)) +
                         "' (the machine options are long options, --name)");
      }
      // A refused long option has been stepped over: it stands just before optind.
      throw UsageError(RefusedLongOption(copies[static_cast<size_t>(optind - 1)]));
    }
    if (got == ':') throw UsageError("option '--" + OptionName(optopt) + "' needs a value");
    for (; taken < optind; ++taken) cl.options.push_back(copies[static_cast<size_t>(taken)]);
    if (got == 'h') {
      cl.help = true;
      continue;
    }
    const Opt opt = static_cast<Opt>(got);
    const std::string full = OptionName(got);
    switch (opt) {
      case Opt::kDrive: {
        DriveOption d = ParseDrive(value);
        if (!letters.insert(d.letter).second) {
          throw UsageError("--drive: drive " + std::string(1, d.letter) + ": is given twice");
        }
        cl.drives.push_back(std::move(d));
        break;
      }
      case Opt::kDiskSize:
        cl.diskSize = value;
        break;
      case Opt::kAdapter:
        cl.adapter = AdapterByName(Lower(value));
        if (cl.adapter == 0) {
          std::string names;
          for (const AdapterHardware& hw : Adapters())
            names += std::string(names.empty() ? "" : ", ") + hw.name;
          throw UsageError("--adapter=" + value +
                           ": unknown adapter; give a code from 1 to 11 or one of " + names);
        }
        break;
      case Opt::kPointer: {
        std::string v = Lower(value);
        if (v == "none") {
          cl.pointer = PointerKind::None;
        } else if (v == "driver") {
          cl.pointer = PointerKind::Driver;
        } else if (v == "mute") {
          cl.pointer = PointerKind::Mute;
        } else {
          throw UsageError("--pointer=" + value + ": give none, driver or mute");
        }
        break;
      }
      case Opt::kDosVersion:
        cl.dosVersion = WholeNumber(full, value, 2, 255);
        break;
      case Opt::kHeadless:
        cl.headless = true;
        break;
      case Opt::kKeys:
        cl.haveKeys = true;
        cl.keys = value;
        break;
      case Opt::kKeysFile:
        if (value.empty()) throw UsageError("--keys-file: name the file");
        cl.keysFile = value;
        break;
      case Opt::kScreen:
      case Opt::kScreenAttrs:
      case Opt::kScreens:
        if (value.empty()) throw UsageError("--" + full + ": name the file");
        (opt == Opt::kScreen        ? cl.screen
         : opt == Opt::kScreenAttrs ? cl.screenAttrs
                                    : cl.screens) = value;
        break;
      case Opt::kScreenshot:
        if (value.empty()) throw UsageError("--screenshot: name the PNG file");
        cl.screenshot = value;
        break;
      case Opt::kScreenshots:
        if (value.empty()) throw UsageError("--screenshots: name the folder");
        cl.screenshots = value;
        break;
      case Opt::kColumns:
        cl.columns = WholeNumber(full, value, 40, 80);
        if (cl.columns != 40 && cl.columns != 80) throw UsageError("--columns: give 40 or 80");
        break;
      case Opt::kVerify:
        cl.verify = true;
        break;
      case Opt::kFirstDisk:
        cl.firstDisk = WholeNumber(full, value, 1, kMaxDiskNumber);
        break;
      case Opt::kSkipUnmatched:
        cl.skipUnmatched = true;
        break;
      case Opt::kHelp:
        cl.help = true;
        break;
      case Opt::kVersion:
        cl.version = true;
        break;
    }
  }
  // After "--": words only.
  for (int k = optind; k < argc; ++k) cl.words.push_back(copies[static_cast<size_t>(k)]);
  if (cl.haveKeys && !cl.keysFile.empty()) throw UsageError("give --keys or --keys-file, not both");
  return cl;
}

std::string CommandTail(const std::vector<std::string>& words) {
  std::string tail;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) tail += ' ';
    const std::string& word = words[w];
    size_t pos = 0;
    while (pos < word.size()) {
      char32_t u = 0;
      if (!NextUtf8(word, pos, u)) throw UsageError("the word '" + word + "' is not UTF-8 text");
      std::optional<uint8_t> ch = UnicodeToCp437(u);
      if (!ch || u == U'\r' || u == 0) {
        throw UsageError("the word '" + word +
                         "' holds a character that a DOS command line cannot carry");
      }
      tail += static_cast<char>(*ch);
    }
  }
  if (tail.size() > kMaxCommandTail) {
    throw UsageError("the words make a command line of " + std::to_string(tail.size()) +
                     " bytes; DOS takes at most " + std::to_string(kMaxCommandTail));
  }
  return tail;
}

std::string ExpansionWarning(const std::vector<std::string>& words,
                             const std::filesystem::path& dir,
                             const std::vector<std::string>& options) {
  if (words.size() < 4) return {};
  std::vector<std::string> names, switches;
  for (size_t w = 2; w < words.size(); ++w) {
    (IsMonoSwitch(words[w]) ? switches : names).push_back(words[w]);
  }
  if (names.size() < 2) return {};
  std::error_code ec;
  for (const std::string& n : names) {
    if (!std::filesystem::exists(dir / n, ec)) return {};
  }
  // The pattern the names most likely came from: their common extension.
  auto extension = [](const std::string& n) {
    size_t dot = n.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : n.substr(dot);
  };
  std::string ext = extension(names[0]);
  for (const std::string& n : names) {
    if (extension(n) != ext) ext.clear();
  }
  std::string pattern = ext.empty() ? "*" : "*" + ext;
  // The options go after the words, where getopt_long takes them too;
  // before "--" and the words when a word could be taken for one.
  std::vector<std::string> shown = {ShellQuote(words[0]), ShellQuote(words[1]),
                                    "'" + pattern + "'"};
  shown.insert(shown.end(), switches.begin(), switches.end());
  std::vector<std::string> quotedOptions;
  for (const std::string& o : options) quotedOptions.push_back(ShellQuote(o));
  const bool dashed = words[0].rfind('-', 0) == 0 || words[1].rfind('-', 0) == 0;
  if (dashed) {
    quotedOptions.push_back("--");
    shown.insert(shown.begin(), quotedOptions.begin(), quotedOptions.end());
  } else {
    shown.insert(shown.end(), quotedOptions.begin(), quotedOptions.end());
  }
  // Two lines, each word and name shown within its line.
  std::string command = "floppyset";
  for (const std::string& w : shown) command += " " + cp437::ShownHost(w);
  std::string list;
  for (size_t k = 0; k < names.size() && k < 3; ++k)
    list += (k ? ", " : "") + cp437::ShownHost(names[k]);
  if (names.size() > 3) list += ", ...";
  return "floppyset: warning: the words after '" + cp437::ShownHost(words[1]) + "' look like " +
         std::to_string(names.size()) + " file names (" + list +
         ") that the shell made from an unquoted pattern; only '" + cp437::ShownHost(names[0]) +
         "' is taken as the pattern. Quote the pattern, for example:\n  " + command + "\n";
}

std::filesystem::path DefaultTrayFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "floppyset" / "trays";
  return HomeFolder() / ".local" / "share" / "floppyset" / "trays";
}

char RunDrive(const std::vector<std::string>& words) {
  if (words.empty()) return 'A';
  const std::string& w = words[0];
  if ((w.size() == 1 || (w.size() == 2 && w[1] == ':')) &&
      std::isalpha(static_cast<unsigned char>(w[0]))) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  }
  return 'A';
}

std::string HelpText() {
  std::string trays = DefaultTrayFolder().string();
  return "Usage: floppyset [MACHINE OPTION]... [--] DRIVE OPERATION PATTERN [/B]\n"
         "Back up the data files of the working directory onto a numbered set of floppy\n"
         "disks, or restore them from the set.\n"
         "\n"
         "  floppyset A B '*.DAT'     back up the files matching *.DAT onto drive A:\n"
         "  floppyset A R '*.DAT'     restore them from the set in drive A:\n"
         "\n"
         "Quote the pattern: a Unix shell expands an unquoted *.DAT into file names.\n"
         "/B anywhere on the line selects the monochrome colour set. Ctrl-C stops a run.\n"
         "Machine options may stand anywhere, before or among the words; -- ends them.\n"
         "The words make the DOS command line (at most 126 bytes).\n"
         "\n"
         "Machine options:\n"
         "  --drive=L:PATH[,PATH...]  floppy drive L: holds a tray (a folder of images,\n"
         "                            *.img *.ima *.vfd *.flp, in natural order: digits\n"
         "                            as numbers) or a list of images or block devices;\n"
         "                            a leading ~/ is your home folder\n"
         "  --disk-size=SIZE          size of blank disks made in a tray: 160K 180K 320K\n"
         "                            360K 720K 1.2M 1.44M 2.88M (default 1.44M)\n"
         "  --adapter=NAME            emulated display adapter: a code from 1 to 11 or\n"
         "                            mda hercules cga ega-mono ega vga-mono vga\n"
         "                            mcga-mono mcga ega-std vga-mono-colour (default:\n"
         "                            vga, or mda on a terminal without colours or with\n"
         "                            NO_COLOR)\n"
         "  --pointer=none|driver|mute  the pointer driver (default driver)\n"
         "  --dos-version=N           major DOS version reported (default 6)\n"
         "  --columns=40|80           the emulated screen's width: 40 columns (BIOS text\n"
         "                            mode 1) or 80 (default)\n"
         "  --headless                no terminal; implied by a key script, and when the\n"
         "                            program has no terminal at all. Piped output still\n"
         "                            shows the screen on the terminal; input that is not\n"
         "                            the terminal is refused without --headless\n"
         "  --keys=SCRIPT             keys to type, for headless runs\n"
         "  --keys-file=FILE          the key script from a file\n"
         "  --screen=FILE             at exit, write the screen's characters to FILE\n"
         "  --screen-attrs=FILE       at exit, write the screen's attributes (hex) to FILE\n"
         "  --screens=DIR             at every wait for a key, write DIR/NNNN.txt and\n"
         "                            DIR/NNNN.attr, numbered from 0001\n"
         "  --screenshot=FILE.png     at exit, write a picture of the screen (PNG)\n"
         "  --screenshots=DIR         at every wait for a key, write a picture\n"
         "                            DIR/NNNN.png, numbered from 0001\n"
         "  --verify                  read back every sector written to a floppy and\n"
         "                            compare it (DOS's VERIFY ON)\n"
         "  --first-disk=N            restore from disk N of the set on, past a lost\n"
         "                            disk; the file that disk N continues from disk\n"
         "                            N-1 is written as NAME.incomplete\n"
         "  --skip-unmatched          restore: pass over a disk of the set that holds\n"
         "                            files but none of the pattern, instead of asking\n"
         "                            for it again\n"
         "  -h, --help                show this help and end\n"
         "      --version             show the version and end\n"
         "\n"
         "Restoring: floppyset A R 'REPORT.DAT' restores only the files of the set that\n"
         "match, starting at disk 1; a disk of the set that holds none of them is asked\n"
         "for again (\"holds none of the files to restore\"). With --skip-unmatched\n"
         "such a disk is passed over and the next one asked for:\n"
         "floppyset --skip-unmatched A R 'REPORT.DAT' takes one file out of a set.\n"
         "A file of the same name in the working directory is replaced once its copy is\n"
         "whole (the old one is kept until then, and when the run stops first); it keeps\n"
         "its permission bits, a hard link is broken, a symbolic link or a read-only file\n"
         "is refused. A set carries only the files of the working directory itself:\n"
         "no subfolders, no hidden files (names that begin with a point), no\n"
         "modification times (a restored file has the time of its restore).\n"
         "fsck.fat (package dosfstools) is in /usr/sbin, which a user's PATH may lack:\n"
         "/usr/sbin/fsck.fat -n disk-001.img checks an image.\n"
         "\n"
         "Drives: C: is the working directory. Without --drive, A: and B: are the trays\n"
         "  " +
         trays +
         "/A and .../B\n"
         "(under $XDG_DATA_HOME when set), made on first use.\n"
         "\n"
         "Key scripts: characters stand for themselves; {Enter} {Esc} {Tab} {Backspace}\n"
         "{Ctrl-C} {F1}..{F12} {Up} {Down} {Left} {Right} {Home} {End} {PgUp} {PgDn}\n"
         "{Ins} {Del} {Alt-A}.. are keys; {{ is a brace; line ends are ignored.\n"
         "Machine actions: {next A} {prev A} {eject A} {insert A:PATH} {protect A}\n"
         "{unprotect A} {bad A:FIRST-LAST} (those sectors of the disk in A: fail from\n"
         "then on). Past the last image, {next A} makes a blank disk in a backup's tray\n"
         "and goes round to the first in a restore; {prev A} before the first, the last.\n"
         "Keys are typed when the program waits for one; {polls N} before a key or an\n"
         "action hands it to the N-th keyboard poll from there instead.\n"
         "\n"
         "In a terminal: Ctrl-F4 puts the next disk of the run's drive in; Ctrl-] then\n"
         "n (next), b (back to the previous disk), e (eject), i (insert an image),\n"
         "p (protect), u (unprotect) or w (wear sectors), then the drive letter or\n"
         "Enter, does a machine action.\n"
         "The program never sees them.\n"
         "\n"
         "Exit status:\n"
         "  0  the run showed its success line (or the hidden notice: the program's name,\n"
         "     version and credits, which floppyset 3826 shows)\n"
         "  1  a fatal error, told on standard error\n"
         "  2  bad machine options, or words the program refuses (a missing or\n"
         "     incorrect parameter, an operation other than B or R)\n"
         "  3  a key script ran out while the program waited for a key\n"
         "  4  the run ended without doing all that was asked: stopped with Ctrl-C\n"
         "     or a termination signal, no file matched, matching files were left out,\n"
         "     or a restore read a disk that may come from another set, or one past\n"
         "     a lost disk (--first-disk) wrote a file incomplete\n"
         "Every end but a success says in one line on standard error what is incomplete.\n"
         "\n"
         "See man floppyset for more, and floppyset-disk to check a set of images.\n";
}

bool ReadKeysFile(const std::filesystem::path& file, std::string& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return false;
  out.resize(static_cast<size_t>(size));
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

std::optional<int> ReadOptions(const std::vector<std::string>& args, RunOptions& out) {
  CommandLine& cl = out.cl;
  // A refusal comes after the warning about the words, which may be its cause.
  auto refuse = [&](const std::string& message) {
    std::cerr << cp437::ShownLines(out.warning);
    return runner::UsageFailure(message);
  };
  try {
    cl = ParseCommandLine(args);
  } catch (const UsageError& e) {
    return runner::UsageFailure(e.what());
  }
  if (cl.help) {
    std::cout << cp437::ShownLines(HelpText());
    return 0;
  }
  if (cl.version) {
    std::cout << "floppyset " << Version() << "\n";
    return 0;
  }
  std::error_code ec;
  if (const std::filesystem::path dir = std::filesystem::current_path(ec); !ec)
    out.warning = ExpansionWarning(cl.words, dir, cl.options);
  try {
    out.tail = CommandTail(cl.words);
    // The script is held once (no copy on the way).
    std::string text = cl.keys;
    if (!cl.keysFile.empty() && !ReadKeysFile(cl.keysFile, text)) {
      return refuse("--keys-file: cannot read " + cl.keysFile.string());
    }
    out.script = ParseKeyScript(text);
  } catch (const UsageError& e) {
    return refuse(e.what());
  } catch (const KeyScriptError& e) {
    return refuse(e.what());
  }

  // Headless when asked, or when there is no terminal to take; a terminal
  // that standard input does not come from cannot give the keys.
  out.headless = cl.headless || cl.haveKeys || !cl.keysFile.empty() || !HasTerminal();
  if (!out.headless && !isatty(STDIN_FILENO)) {
    std::cerr << cp437::ShownLines(out.warning);
    runner::Tell(
        "standard input is not a terminal, and the keys come from the terminal: run floppyset "
        "from the terminal, or with --headless and the keys in --keys=SCRIPT or "
        "--keys-file=FILE");
    return kExitFatal;
  }
  try {
    if (!cl.screens.empty()) out.screens = ScreenSeries(cl.screens);
  } catch (const FatalError& e) {
    return refuse(std::string("--screens: ") + e.what());
  }
  if (!cl.screenshots.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(cl.screenshots, ec);
    if (!std::filesystem::is_directory(cl.screenshots, ec)) {
      return refuse("--screenshots: cannot make the folder " + cl.screenshots.string());
    }
  }
  if (!cl.screenshot.empty()) {
    if (Result<void> refused = picture::CheckPictureFile(cl.screenshot); !refused)
      return refuse("--screenshot: " + refused.reason());
  }
  if (!cl.screenshot.empty() || !cl.screenshots.empty()) {
    if (const Result<picture::Font>& font = picture::ScreenFont(); !font) {
      std::cerr << cp437::ShownLines(out.warning);
      runner::Tell("the screen pictures need a console font: " + font.reason());
      return kExitFatal;
    }
  }
  return std::nullopt;
}

}  // namespace pc
