#include "frontend/terminal/status_line.h"

#include <algorithm>
#include <span>

#include "frontend/shared/keys.h"
#include "platform/cp437.h"

namespace pc {

namespace {

constexpr std::string_view kSeparator = "   ";
constexpr std::string_view kDot = " \xC2\xB7 ";         // " · "
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // "…"
// The hint's forms, longest first.
constexpr std::string_view kHints[] = {
    kStatusHint,
    "Ctrl-F4 next disk \xC2\xB7 Ctrl-] keys",
    "Ctrl-F4 next \xC2\xB7 Ctrl-] keys",
    "Ctrl-] disk keys",
};
// The forms of the hint for a real drive, longest first.
constexpr std::string_view kRealDriveHints[] = {
    kRealDriveHint,
    "change the disk by hand \xC2\xB7 Ctrl-] disk keys",
    "disk by hand \xC2\xB7 Ctrl-] keys",
    "Ctrl-] disk keys",
};
// The fewest characters of the run's drive status kept beside the
// shortest hint; with less room the status stands alone.
constexpr size_t kMinRunColumns = 20;

// The byte offset of character n of text (its size when shorter).
size_t OffsetOf(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n && pos < text.size(); ++i) {
    char32_t u = 0;
    if (!NextUtf8(text, pos, u)) ++pos;
  }
  return pos;
}

// The text cut to width characters, ending in "…" when cut.
std::string Fit(std::string_view text, size_t width) {
  if (TextColumns(text) <= width) return std::string(text);
  if (width == 0) return {};
  return std::string(text.substr(0, OffsetOf(text, width - 1))) + std::string(kEllipsis);
}

// The text without its start, "…" and its last width - 1 characters when
// wider than width.
std::string FitEnd(std::string_view text, size_t width) {
  const size_t columns = TextColumns(text);
  if (columns <= width) return std::string(text);
  if (width == 0) return {};
  return std::string(kEllipsis) + std::string(text.substr(OffsetOf(text, columns - (width - 1))));
}

std::string Prompt(const StatusLineInput& in, size_t width) {
  std::string_view label = in.prompt;
  std::string_view typed;
  if (!in.typed.empty() && label.size() >= in.typed.size() &&
      label.substr(label.size() - in.typed.size()) == in.typed) {
    typed = label.substr(label.size() - in.typed.size());
    label.remove_suffix(typed.size());
  }
  const size_t labelColumns = TextColumns(label);
  if (labelColumns >= width) return Fit(in.prompt, width);
  return std::string(label) + FitEnd(typed, width - labelColumns);
}

// A drive's status without its letter: "image 2 of 5 in tray · disk-002.img · 1.44M".
std::string HeldWords(const FloppyStatus& s) {
  using Holds = FloppyStatus::Holds;
  if (s.holds == Holds::kNothing) return "empty";
  const std::string dot(kDot);
  if (s.holds == Holds::kNoMedium) return cp437::ShownHost(s.name) + dot + "no disk";
  std::string text;
  if (s.place > 0) {
    text += "image " + std::to_string(s.place) + " of " + std::to_string(s.images) +
            (s.inTray ? " in tray" : " in list") + dot;
  }
  text += cp437::ShownHost(s.name);
  if (s.format) {
    text += dot + DiskSizeName(*s.format);
  } else if (s.kilobytes) {
    text += dot + std::to_string(*s.kilobytes) + "K";
  }
  if (s.label) text += dot + cp437::Shown(*s.label);
  if (s.unreadable && s.unknownMedia) {
    text += dot + "unknown media";
    if (s.realDrive) text += ": " + std::string(kNotAFatFloppy);
  } else if (s.unreadable) {
    text += dot + *s.unreadable;
  }
  if (s.writeProtected) text += dot + "protected";
  return text;
}

}  // namespace

std::string DriveStatusWords(const FloppyStatus& status) {
  return std::string(1, status.letter) + ": " + HeldWords(status);
}

std::string DriveActionWords(const DriveActionResult& result) {
  if (!result.now) return result.text;
  using Round = DriveActionResult::Round;
  if (result.round == Round::kNo) return result.text + DriveStatusWords(*result.now);
  return result.text + std::string(1, result.now->letter) + ":" +
         (result.round == Round::kToFirst ? " past the last image, round to the first: "
                                          : " before the first image, round to the last: ") +
         HeldWords(*result.now);
}

size_t TextColumns(std::string_view text) {
  size_t columns = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t u = 0;
    if (!NextUtf8(text, pos, u)) ++pos;
    ++columns;
  }
  return columns;
}

std::string ComposeStatusLine(const StatusLineInput& in, int width) {
  if (width <= 0) return {};
  const size_t room = static_cast<size_t>(width);
  if (!in.prompt.empty()) return Prompt(in, room);

  const std::string runName = std::string(1, in.runDrive) + ":";
  std::string first;
  std::vector<std::string_view> others;
  for (const std::string& drive : in.drives) {
    if (first.empty() && drive.rfind(runName, 0) == 0) {
      first = drive;
    } else {
      others.emplace_back(drive);
    }
  }
  if (first.empty() && !others.empty()) {
    first = others.front();
    others.erase(others.begin());
  }
  const size_t sep = kSeparator.size();
  auto beside = [&](size_t used, std::string_view text) {
    return used + (used > 0 ? sep : 0) + TextColumns(text);
  };

  // The tail: the note, or the longest form of the hint that fits.
  const bool repeats = std::find(in.drives.begin(), in.drives.end(), in.note) != in.drives.end();
  std::string tail;
  const std::span<const std::string_view> hints =
      in.realDrive ? std::span<const std::string_view>(kRealDriveHints) : kHints;
  if (!in.note.empty() && !repeats) {
    if (beside(TextColumns(first), in.note) > room) return Fit(in.note, room);
    tail = in.note;
  } else {
    for (std::string_view hint : hints) {
      if (beside(TextColumns(first), hint) <= room) {
        tail = hint;
        break;
      }
    }
    if (tail.empty()) {
      const std::string_view shortest = hints.back();
      const size_t left =
          room > TextColumns(shortest) + sep ? room - TextColumns(shortest) - sep : 0;
      if (left < kMinRunColumns) return Fit(first, room);
      first = Fit(first, left);
      tail = shortest;
    }
  }

  std::string line = first;
  size_t used = TextColumns(line);
  const size_t tailColumns = TextColumns(tail);
  for (std::string_view other : others) {
    const size_t with = beside(used, other);
    if (with + sep + tailColumns > room) continue;
    if (!line.empty()) line += kSeparator;
    line += other;
    used = with;
  }
  if (!line.empty()) line += kSeparator;
  return line + tail;
}

}  // namespace pc
