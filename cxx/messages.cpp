// The sentences of share/messages.tsv behind tessvar::message, and the
// exception types that carry them.
//
// A driver's code is composed from the codes of its stages: the table
// writes each stage's sentences once, under the stage's routine name, and a
// pattern row "dtpss  100+j  =dsgdc1" hands code 100 + j of dtpss to dsgdc1's
// code j.  The lookup follows such rows until it reaches a sentence.
#include <map>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "tessvar.h"
#include "tessvar.hpp"

namespace tessvar {

namespace {

// The table share/messages.tsv, embedded at build time.
#include "messages_tsv.inc"

struct Pattern {
  int base;
  std::string sentence;  // with {j}, or "=routine"
};

struct MessageTable {
  std::map<std::pair<std::string, int>, std::string> exact;
  std::map<std::string, std::vector<Pattern>> patterns;  // per routine
};

const MessageTable& messages() {
  static const MessageTable table = [] {
    MessageTable t;
    std::istringstream in(kMessagesTsv);
    std::string line;
    bool header_seen = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      if (!header_seen) {
        header_seen = true;
        continue;
      }
      const auto t1 = line.find('\t');
      const auto t2 = line.find('\t', t1 == std::string::npos ? t1 : t1 + 1);
      if (t1 == std::string::npos || t2 == std::string::npos) continue;
      std::string routine = line.substr(0, t1);
      std::string code = line.substr(t1 + 1, t2 - t1 - 1);
      std::string sentence = line.substr(t2 + 1);
      const auto plus = code.find("+j");
      if (plus != std::string::npos)
        t.patterns[routine].push_back(Pattern{std::stoi(code.substr(0, plus)), sentence});
      else
        t.exact[{routine, std::stoi(code)}] = sentence;
    }
    return t;
  }();
  return table;
}

// Longest chain of '=' rows followed; the table's chains are two or three
// rows long, so a longer one can only be a cycle.
constexpr int kMaxChain = 8;

std::optional<std::string> lookup(const std::string& routine, int code, int depth) {
  if (depth > kMaxChain) return std::nullopt;
  const MessageTable& t = messages();
  const auto it = t.exact.find({routine, code});
  if (it != t.exact.end()) return it->second;
  const auto pt = t.patterns.find(routine);
  if (pt == t.patterns.end()) return std::nullopt;
  // The pattern with the largest base below the code: 205 of dtpss is 200 + 5,
  // not 100 + 105.
  const Pattern* best = nullptr;
  for (const Pattern& p : pt->second)
    if (code > p.base && (!best || p.base > best->base)) best = &p;
  if (!best) return std::nullopt;
  const int j = code - best->base;
  if (!best->sentence.empty() && best->sentence[0] == '=') return lookup(best->sentence.substr(1), j, depth + 1);
  std::string s = best->sentence;
  const auto pos = s.find("{j}");
  if (pos != std::string::npos) s.replace(pos, 3, std::to_string(j));
  return s;
}

}  // namespace

Error::Error(std::string routine, int code, std::string sentence)
    : std::runtime_error(routine + (code ? " (status " + std::to_string(code) + "): " : ": ") + sentence),
      routine_(std::move(routine)),
      code_(code),
      sentence_(std::move(sentence)) {}

InputError::InputError(std::string function, std::string sentence) : Error(std::move(function), 0, std::move(sentence)) {}

OutOfMemory::OutOfMemory(std::string function, std::string sentence)
    : Error(std::move(function), 0, std::move(sentence)) {}

Version version() { return {TESSVAR_VERSION_MAJOR, TESSVAR_VERSION_MINOR, TESSVAR_VERSION_PATCH}; }

std::string version_string() {
  const Version v = version();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

std::string message(const std::string& routine, int code) {
  if (auto s = lookup(routine, code, 0)) return *s;
  return routine + " returned status " + std::to_string(code) + ", which has no description.";
}

}  // namespace tessvar
