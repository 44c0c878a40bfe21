/*
 * Turns the program's arguments into a CommandLine and prepares the words that follow the options
 * for the DOS side. ParseCommandLine reads options up to "--" or the first word, finds each in a
 * constant table by full name or unique prefix, and keeps the rest as words. The callers can then
 * pass those words to CommandTail, which encodes them as one CP437 line, to ExpansionWarning,
 * which looks for a pattern the shell has expanded, and to RunDrive, which picks the drive letter.
 * Bad options and words that cannot be encoded end in a UsageError.
 */
#include "frontend/headless/command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <set>
#include <system_error>

#include "frontend/headless/keys.h"

namespace pc {

namespace {

enum class Opt {
  kDrive,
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
  kHelp,
  kVersion
};

struct OptionSpec {
  const char* name;
  Opt opt;
  // True when a value must follow, as --name=VALUE or as the next argument; when false, an "="
  // after the name is an error.
  bool argument;
};

// A new option needs a row here, an Opt value and a case in ParseCommandLine. The order of the
// rows shows only in the candidate list for an ambiguous prefix.
constexpr OptionSpec kOptions[] = {
    {"drive", Opt::kDrive, true},
    {"disk-size", Opt::kDiskSize, true},
    {"adapter", Opt::kAdapter, true},
    {"pointer", Opt::kPointer, true},
    {"dos-version", Opt::kDosVersion, true},
    {"headless", Opt::kHeadless, false},
    {"keys", Opt::kKeys, true},
    {"keys-file", Opt::kKeysFile, true},
    {"screen", Opt::kScreen, true},
    {"screen-attrs", Opt::kScreenAttrs, true},
    {"screens", Opt::kScreens, true},
    {"screenshot", Opt::kScreenshot, true},
    {"screenshots", Opt::kScreenshots, true},
    {"columns", Opt::kColumns, true},
    {"verify", Opt::kVerify, false},
    {"help", Opt::kHelp, false},
    {"version", Opt::kVersion, false},
};

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An option by its full name or a prefix that only it has.
const OptionSpec& FindOption(const std::string& name) {
  // Exact names go first because some are prefixes of others: "screen" also begins "screens" and
  // "screenshot", and "keys" begins "keys-file". Without this pass they would be reported as
  // ambiguous.
  for (const OptionSpec& o : kOptions) {
    if (name == o.name) return o;
  }
  std::vector<const OptionSpec*> found;
  for (const OptionSpec& o : kOptions) {
    // "verif" finds just verify, while "ver" finds verify and version and is refused. An empty
    // name, as in "--=x", would match every row, so it is kept out and ends as an unknown option.
    if (!name.empty() && std::string_view(o.name).substr(0, name.size()) == name)
      found.push_back(&o);
  }
  if (found.size() == 1) return *found[0];
  if (found.empty()) throw UsageError("unknown option '--" + name + "'");
  std::string candidates;
  for (const OptionSpec* o : found)
    candidates += std::string(candidates.empty() ? "" : ", ") + "--" + o->name;
  throw UsageError("option '--" + name + "' is ambiguous: " + candidates);
}

int WholeNumber(const std::string& option, const std::string& value, int low, int high) {
  int n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // The whole value must be used up, so "6x" fails on the end pointer, and a number too large for
  // int fails on ec. std::from_chars takes neither leading blanks nor a plus sign, so " 6" and
  // "+6" are refused too.
  if (value.empty() || ec != std::errc{} || end != value.data() + value.size() || n < low ||
      n > high) {
    throw UsageError("--" + option + "=" + value + ": give a whole number from " +
                     std::to_string(low) + " to " + std::to_string(high));
  }
  return n;
}

DriveOption ParseDrive(const std::string& value) {
  // Three characters are the least that can hold a letter, a colon and a path, so "A:" alone is
  // refused.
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
  // Cuts the text after the colon at each comma: "A:/x,/y" gives "/x" and "/y". The last part has
  // no comma after it and ends the loop, so a trailing comma leaves an empty part and is an error.
  // There is no escape, so a path that contains a comma cannot be given.
  while (true) {
    size_t comma = rest.find(',', start);
    std::string part =
        rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (part.empty()) throw UsageError("--drive=" + value + ": an empty path in the list");
    d.paths.emplace_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return d;
}

std::string ShellQuote(const std::string& word) {
  // An empty word counts as not plain, since it must come out as '' to remain a word in the shell.
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("_./:-+=,@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // A single quote cannot stand inside single quotes, so the quoted text is closed, an escaped
      // quote added and the text opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool IsMonoSwitch(const std::string& word) {
  return word == "/B" || word == "/b";
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  // Drive letters seen so far. ParseDrive makes them upper case, so --drive=a:... and
  // --drive=A:... count as the same drive.
  std::set<char> letters;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Steps past the "--" itself, so that it does not become the first word.
      ++i;
      break;
    }
    if (a == "-h") {
      cl.help = true;
      continue;
    }
    // A lone "-" passes this test and is taken as the first word by the check below.
    if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
      throw UsageError("unknown option '" + a + "' (the machine options are long options, --name)");
    }
    if (a.rfind("--", 0) != 0) break;  // the first word
    std::string body = a.substr(2);
    size_t eq = body.find('=');
    // Without an "=", eq is npos and substr returns the whole body. The split is at the first "=",
    // so --keys=a=b has the value "a=b".
    std::string name = body.substr(0, eq);
    const OptionSpec& spec = FindOption(name);
    std::string value;
    if (spec.argument) {
      if (eq != std::string::npos) {
        value = body.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        // Takes the next argument whatever it looks like: after "--keys", a following "--help" is
        // the script, not an option. The step of i keeps the loop from reading it again.
        value = args[++i];
      } else {
        throw UsageError("option '--" + std::string(spec.name) + "' needs a value");
      }
    } else if (eq != std::string::npos) {
      throw UsageError("option '--" + std::string(spec.name) + "' takes no value");
    }
    // The full name from the table, so that messages name the option even when the user typed a
    // prefix.
    std::string full = spec.name;
    switch (spec.opt) {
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
        // AdapterByName answers 0 for a name it does not know. The message then quotes the value
        // as typed, not the lower-case copy.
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
        // An empty script is allowed, so a flag records that --keys was given. --keys-file refuses
        // an empty name, which lets an empty keysFile mean "not given".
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
        (spec.opt == Opt::kScreen        ? cl.screen
         : spec.opt == Opt::kScreenAttrs ? cl.screenAttrs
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
        // WholeNumber has already refused text and numbers outside 40 to 80; this refuses the
        // values in between, such as 60.
        if (cl.columns != 40 && cl.columns != 80) throw UsageError("--columns: give 40 or 80");
        break;
      case Opt::kVerify:
        cl.verify = true;
        break;
      case Opt::kHelp:
        cl.help = true;
        break;
      case Opt::kVersion:
        cl.version = true;
        break;
    }
  }
  // Checked after the loop because the two options can come in either order.
  if (cl.haveKeys && !cl.keysFile.empty()) throw UsageError("give --keys or --keys-file, not both");
  // From the first word on, everything is a word, even text that starts with "--". If the options
  // used up all arguments, i equals args.size() and words is empty.
  cl.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return cl;
}

// Joins the words with single blanks and adds no quotes, so a blank inside a word looks the same
// as one between two words.
std::string CommandTail(const std::vector<std::string>& words) {
  std::string tail;
  for (size_t w = 0; w < words.size(); ++w) {
    if (w > 0) tail += ' ';
    const std::string& word = words[w];
    size_t pos = 0;
    while (pos < word.size()) {
      char32_t u = 0;
      // NextUtf8 moves pos past the character it decodes, which is what brings the loop to its
      // end.
      if (!NextUtf8(word, pos, u)) throw UsageError("the word '" + word + "' is not UTF-8 text");
      std::optional<uint8_t> ch = UnicodeToCp437(u);
      // Carriage return is refused because it ends a DOS command line, and zero because it cannot
      // be typed as part of one.
      if (!ch || u == U'\r' || u == 0) {
        throw UsageError("the word '" + word +
                         "' holds a character that a DOS command line cannot carry");
      }
      tail += static_cast<char>(*ch);
    }
  }
  // Counts bytes after the conversion, blanks between words included: an "é" is two bytes in UTF-8
  // but one here.
  if (tail.size() > kMaxCommandTail) {
    throw UsageError("the words make a command line of " + std::to_string(tail.size()) +
                     " bytes; DOS takes at most " + std::to_string(kMaxCommandTail));
  }
  return tail;
}

std::string ExpansionWarning(const std::vector<std::string>& words,
                             const std::filesystem::path& dir) {
  // The first two words are the drive and the operation, so an expanded pattern needs at least
  // four words.
  if (words.size() < 4) return {};
  std::vector<std::string> names, switches;
  for (size_t w = 2; w < words.size(); ++w) {
    (IsMonoSwitch(words[w]) ? switches : names).push_back(words[w]);
  }
  // Switches do not count as names: "A B *.DAT /B" has four words but a single name, and gives no
  // warning.
  if (names.size() < 2) return {};
  std::error_code ec;
  for (const std::string& n : names) {
    // One name that is not in dir is enough to drop the suspicion, since a shell expands a pattern
    // into files that exist. The overload with ec reports a failed lookup as false instead of
    // throwing.
    if (!std::filesystem::exists(dir / n, ec)) return {};
  }
  // The pattern the names most likely came from: their common extension.
  auto extension = [](const std::string& n) {
    size_t dot = n.rfind('.');
    // A dot at position 0 marks a hidden file such as .profile, not an extension.
    return dot == std::string::npos || dot == 0 ? std::string() : n.substr(dot);
  };
  std::string ext = extension(names[0]);
  for (const std::string& n : names) {
    // One different extension empties ext for good: a.dat and b.dat suggest "*.dat", while a.dat
    // and b.txt suggest "*".
    if (extension(n) != ext) ext.clear();
  }
  std::string pattern = ext.empty() ? "*" : "*" + ext;
  std::string command =
      "floppyset " + ShellQuote(words[0]) + " " + ShellQuote(words[1]) + " '" + pattern + "'";
  for (const std::string& s : switches) command += " " + s;
  std::string list;
  for (size_t k = 0; k < names.size() && k < 3; ++k) list += (k ? ", " : "") + names[k];
  if (names.size() > 3) list += ", ...";
  return "floppyset: warning: the words after '" + words[1] + "' look like " +
         std::to_string(names.size()) + " file names (" + list +
         ") that the shell made from an unquoted pattern; only '" + names[0] +
         "' is taken as the pattern. Quote the pattern, for example:\n  " + command + "\n";
}

std::filesystem::path DefaultTrayFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask, and the home folder
  // is used instead.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "floppyset" / "trays";
  const char* home = std::getenv("HOME");
  std::string base = home && *home ? home : "";
  if (base.empty()) {
    // An unset and an empty HOME are treated alike: the user database is asked next, and the
    // current directory is the last resort.
    if (const passwd* pw = getpwuid(getuid())) base = pw->pw_dir ? pw->pw_dir : "";
  }
  if (base.empty()) base = ".";
  return std::filesystem::path(base) / ".local" / "share" / "floppyset" / "trays";
}

char RunDrive(const std::vector<std::string>& words) {
  if (words.empty()) return 'A';
  const std::string& w = words[0];
  // Accepts "b" and "b:" and answers 'B'. Longer words such as "AB" or "A:x", and a missing first
  // word, give 'A', so this function reports no error.
  if ((w.size() == 1 || (w.size() == 2 && w[1] == ':')) &&
      std::isalpha(static_cast<unsigned char>(w[0]))) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  }
  return 'A';
}

std::string HelpText() {
  // The folder is worked out at run time, so the help shows this user's real path. The limits and
  // defaults in the text are plain literals: a change to kMaxCommandTail or to an accepted range
  // must be repeated there by hand.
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
         "The words after the options make the DOS command line (at most 126 bytes).\n"
         "\n"
         "Machine options:\n"
         "  --drive=L:PATH[,PATH...]  floppy drive L: holds a tray (a folder of *.img\n"
         "                            images, taken in name order) or a list of images\n"
         "                            or block devices\n"
         "  --disk-size=SIZE          size of blank disks made in a tray: 160K 180K 320K\n"
         "                            360K 720K 1.2M 1.44M 2.88M (default 1.44M)\n"
         "  --adapter=NAME            emulated display adapter: a code from 1 to 11 or\n"
         "                            mda hercules cga ega-mono ega vga-mono vga\n"
         "                            mcga-mono mcga ega-std vga-mono-colour (default: vga,\n"
         "                            or mda on a terminal without colours or with NO_COLOR)\n"
         "  --pointer=none|driver|mute  the pointer driver (default driver)\n"
         "  --dos-version=N           major DOS version reported (default 6)\n"
         "  --headless                no terminal; implied when standard input or output\n"
         "                            is not a terminal, and by a key script\n"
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
         "  -h, --help                show this help and end\n"
         "      --version             show the version and end\n"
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
         "Machine actions: {next A} {eject A} {insert A:PATH} {protect A} {unprotect A}\n"
         "{bad A:FIRST-LAST} (those sectors of the disk in A: fail from then on).\n"
         "Keys are typed when the program waits for one; {polls N} before a key or an\n"
         "action hands it to the N-th keyboard poll from there instead.\n"
         "\n"
         "In a terminal: Ctrl-F4 puts the next disk of the run's drive in; Ctrl-] then\n"
         "n (next), e (eject), i (insert an image), p (protect), u (unprotect) or\n"
         "w (wear sectors), then the drive letter or Enter, does a machine action.\n"
         "The program never sees them.\n"
         "\n"
         "Exit status:\n"
         "  0  the run showed its success line (or the hidden notice)\n"
         "  1  a fatal error, told on standard error\n"
         "  2  bad machine options, or words the program refuses (a missing or\n"
         "     incorrect parameter, an operation other than B or R)\n"
         "  3  a key script ran out while the program waited for a key\n"
         "  4  the run ended without doing all that was asked: stopped with Ctrl-C,\n"
         "     no file matched, or matching files were left out\n"
         "Every end but a success says in one line on standard error what is incomplete.\n"
         "\n"
         "See man floppyset for more, and floppyset-disk to check a set of images.\n";
}

}  // namespace pc
