#include "frontend/shared/key_script.h"

#include <cctype>
#include <charconv>
#include <functional>
#include <system_error>

#include "frontend/shared/keys.h"

namespace pc {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

[[noreturn]] void Fail(size_t pos, const std::string& what) {
  throw KeyScriptError("key script, character " + std::to_string(pos + 1) + ": " + what);
}

// A drive letter, with or without its colon: "A", "a:".
bool DriveLetter(std::string_view text, char& letter) {
  if (text.size() == 2 && text[1] == ':') text = text.substr(0, 1);
  if (text.size() != 1 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return true;
}

// The step named inside one pair of braces; answers false for {polls N},
// whose count goes to polls.
bool Braced(std::string_view inner, size_t pos, ScriptStep& step, int& polls) {
  size_t space = inner.find(' ');
  std::string word = Lower(inner.substr(0, space));
  std::string_view rest =
      space == std::string_view::npos ? std::string_view{} : inner.substr(space + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::string braced = "{" + std::string(inner) + "}";

  if (word == "polls") {
    int n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (rest.empty() || ec != std::errc{} || end != rest.data() + rest.size() || n < 1) {
      Fail(pos, braced + ": the count of polls must be a whole number from 1");
    }
    polls = n;
    return false;
  }

  struct Action {
    const char* word;
    DriveActionKind kind;
  };
  static constexpr Action kActions[] = {{"next", DriveActionKind::kNext},
                                        {"eject", DriveActionKind::kEject},
                                        {"insert", DriveActionKind::kInsert},
                                        {"protect", DriveActionKind::kProtect},
                                        {"unprotect", DriveActionKind::kUnprotect},
                                        {"prev", DriveActionKind::kPrev}};
  for (const Action& a : kActions) {
    if (word != a.word) continue;
    DriveAction action;
    action.kind = a.kind;
    if (a.kind == DriveActionKind::kInsert) {
      size_t colon = rest.find(':');
      if (colon != 1 || !DriveLetter(rest.substr(0, 1), action.drive) || rest.size() < 3) {
        Fail(pos, braced + ": write the drive and the image as {insert A:PATH}");
      }
      action.image = std::filesystem::path(std::string(rest.substr(2)));
    } else if (!DriveLetter(rest, action.drive)) {
      Fail(pos, braced + ": name the drive, as in {" + a.word + " A}");
    }
    step.what = action;
    return true;
  }

  if (word == "bad") {
    DriveAction action;
    action.kind = DriveActionKind::kBad;
    if (!ParseWornRange(rest, action)) {
      Fail(pos, braced + ": write the drive and the sectors as {bad A:FIRST-LAST}");
    }
    step.what = action;
    return true;
  }

  if (std::optional<Key> key = NamedKey(inner)) {
    step.what = *key;
    return true;
  }
  Fail(pos, "unknown key " + braced + " (a brace is typed as {{)");
}

// Reads the steps of a script in order, handing each to take; throws
// KeyScriptError.
void ReadSteps(std::string_view script, const std::function<void(const ScriptStep&)>& take) {
  int pendingPolls = 0;
  size_t pendingAt = 0;
  size_t pos = 0;
  while (pos < script.size()) {
    char c = script[pos];
    if (c == '\n' || c == '\r') {
      ++pos;
      continue;
    }
    ScriptStep step;
    size_t at = pos;
    if (c == '{' && pos + 1 < script.size() && script[pos + 1] == '{') {
      step.what = KeyForCharacter('{');
      pos += 2;
    } else if (c == '{') {
      size_t close = script.find('}', pos + 1);
      if (close == std::string_view::npos) {
        Fail(pos, "a '{' without its '}' (a brace is typed as {{)");
      }
      std::string_view inner = script.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      int polls = 0;
      if (!Braced(inner, at, step, polls)) {
        if (pendingPolls != 0)
          Fail(at, "two {polls N} in a row; each stands before a key or an action");
        pendingPolls = polls;
        pendingAt = at;
        continue;
      }
    } else {
      char32_t u = 0;
      if (!NextUtf8(script, pos, u)) Fail(pos, "the script is not UTF-8 text");
      std::optional<uint8_t> ch = UnicodeToCp437(u);
      if (!ch) Fail(at, "the character is not in code page 437");
      step.what = KeyForCharacter(*ch);
    }
    step.polls = pendingPolls;
    pendingPolls = 0;
    take(step);
  }
  if (pendingPolls != 0) Fail(pendingAt, "{polls N} at the end stands before no key or action");
}

}  // namespace

bool ParseWornRange(std::string_view text, DriveAction& action) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || !DriveLetter(text.substr(0, colon), action.drive)) {
    return false;
  }
  std::string_view range = text.substr(colon + 1);
  const size_t dash = range.find('-');
  const std::string_view from = range.substr(0, dash);
  const std::string_view to = dash == std::string_view::npos ? from : range.substr(dash + 1);
  auto number = [](std::string_view s, uint32_t& n) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    return !s.empty() && ec == std::errc{} && end == s.data() + s.size();
  };
  return number(from, action.first) && number(to, action.last) && action.first <= action.last;
}

KeyScript::KeyScript(const std::vector<ScriptStep>& steps) {
  steps_.reserve(steps.size());
  for (const ScriptStep& step : steps) Append(step);
}

void KeyScript::Append(const ScriptStep& step) {
  Record r;
  r.polls = step.polls;
  if (const Key* key = std::get_if<Key>(&step.what)) {
    r.key = *key;
  } else {
    const DriveAction& action = std::get<DriveAction>(step.what);
    r.action = static_cast<uint8_t>(1 + static_cast<int>(action.kind));
    r.drive = action.drive;
    if (action.kind == DriveActionKind::kInsert) {
      r.extra = static_cast<uint32_t>(images_.size());
      images_.push_back(action.image);
    } else if (action.kind == DriveActionKind::kBad) {
      r.extra = static_cast<uint32_t>(worn_.size());
      worn_.push_back({action.first, action.last});
    }
  }
  steps_.push_back(r);
}

void KeyScript::Reserve(size_t steps, size_t inserts) {
  steps_.reserve(steps);
  images_.reserve(inserts);
}

ScriptStep KeyScript::operator[](size_t i) const {
  const Record& r = steps_[i];
  ScriptStep step;
  step.polls = r.polls;
  if (r.action == 0) {
    step.what = r.key;
    return step;
  }
  DriveAction action;
  action.kind = static_cast<DriveActionKind>(r.action - 1);
  action.drive = r.drive;
  if (action.kind == DriveActionKind::kInsert) action.image = images_[r.extra];
  if (action.kind == DriveActionKind::kBad) {
    action.first = worn_[r.extra].first;
    action.last = worn_[r.extra].second;
  }
  step.what = std::move(action);
  return step;
}

size_t KeyScript::BytesHeld() const {
  size_t bytes =
      steps_.capacity() * sizeof(Record) + images_.capacity() * sizeof(std::filesystem::path) +
      worn_.capacity() * sizeof(worn_[0]);
  // A path's text lies in the path object itself while it fits.
  const size_t inside = std::filesystem::path::string_type().capacity();
  for (const std::filesystem::path& image : images_) {
    if (image.native().capacity() > inside) bytes += image.native().capacity() + 1;
  }
  return bytes;
}

KeyScript ParseKeyScript(std::string_view script) {
  // Read twice: once to count, then into records of the exact room.
  size_t count = 0, inserts = 0;
  ReadSteps(script, [&](const ScriptStep& step) {
    ++count;
    const DriveAction* action = std::get_if<DriveAction>(&step.what);
    if (action && action->kind == DriveActionKind::kInsert) ++inserts;
  });
  KeyScript steps;
  steps.Reserve(count, inserts);
  ReadSteps(script, [&](const ScriptStep& step) { steps.Append(step); });
  return steps;
}

Result<void> CheckScriptActions(const KeyScript& steps, std::string_view floppies) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const ScriptStep step = steps[i];
    const DriveAction* action = std::get_if<DriveAction>(&step.what);
    if (!action) continue;
    if (floppies.find(action->drive) == std::string_view::npos) {
      return Fail("key script: " + Describe(*action) + ": " + std::string(1, action->drive) +
                  ": is no floppy drive");
    }
    std::error_code ec;
    if (action->kind == DriveActionKind::kInsert && !std::filesystem::exists(action->image, ec)) {
      return Fail("key script: " + Describe(*action) + ": no such image");
    }
  }
  return {};
}

}  // namespace pc
