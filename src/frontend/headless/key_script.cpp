#include "frontend/headless/key_script.h"

#include <cctype>
#include <charconv>
#include <system_error>

#include "frontend/headless/keys.h"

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

  if (std::optional<Key> key = NamedKey(inner)) {
    step.what = *key;
    return true;
  }
  Fail(pos, "unknown key " + braced + " (a brace is typed as {{)");
}

}  // namespace

std::vector<ScriptStep> ParseKeyScript(std::string_view script) {
  std::vector<ScriptStep> steps;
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
    steps.push_back(step);
  }
  if (pendingPolls != 0) Fail(pendingAt, "{polls N} at the end stands before no key or action");
  return steps;
}

std::string CheckScriptActions(const std::vector<ScriptStep>& steps) {
  for (const ScriptStep& step : steps) {
    const DriveAction* action = std::get_if<DriveAction>(&step.what);
    if (!action) continue;
    if (!IsFloppyDrive(action->drive)) {
      return "key script: " + Describe(*action) + ": " + std::string(1, action->drive) +
             ": is no floppy drive";
    }
    std::error_code ec;
    if (action->kind == DriveActionKind::kInsert && !std::filesystem::exists(action->image, ec)) {
      return "key script: " + Describe(*action) + ": no such image";
    }
  }
  return {};
}

}  // namespace pc
