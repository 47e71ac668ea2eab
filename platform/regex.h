// Regular-expression search over UTF-16 text, on PCRE2 (16-bit library, UTF mode, JIT where available), with
// the ECMAScript-like options that the rules and patterns from outside are written for ("\uHHHH", "[]" and
// "[^]", a back reference to an unset group matching empty, "$" only at the very end). A match runs under match
// and depth limits, so a pattern that backtracks without end stops with kLimitExceeded instead of hanging or
// overflowing the stack. Subjects with unpaired surrogates are searched; those units never match.
//
// The match limit of PCRE2 starts afresh at every start position, so it alone does not bound a search. The
// whole of one search therefore also runs under a budget of steps, counted by a callout before every pattern
// item: one step for each item reached, one for each code unit the match position moves within an attempt, and
// for an item that can fail after scanning without moving (a back reference, a counted repeat) as many as it
// can scan. Skipping ahead to the next possible start is linear in the subject and not counted.
//
// A Regex is an immutable compiled pattern: cheap to copy (the copies share it), safe to use from several
// threads at once (each search has its own match data).
#pragma once

#include "platform/base.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zyn {

enum class RegexResult {
  kMatch,
  kNoMatch,
  kLimitExceeded,  // a limit, the step budget or the JIT stack was hit: callers count it as no match, and log it
  kError,          // an invalid pattern object, or PCRE2 failed otherwise (out of memory)
};

struct RegexLimits {
  uint32_t match = 1000000;  // PCRE2 match limit (backtracking steps)
  uint32_t depth = 10000;    // PCRE2 depth limit (nested backtracking points)
  uint64_t steps = 1000000;  // budget of one whole search, over all start positions (above)
};

class Regex {
 public:
  // An invalid pattern (IsValid() is false).
  Regex() = default;
  // Compiles `pattern`. When it is not a valid expression, IsValid() is false, ErrorText() and ErrorOffset() tell
  // why and where, and the last error is ERROR_INVALID_PARAMETER.
  explicit Regex(std::u16string_view pattern, RegexLimits limits = {});

  bool IsValid() const { return m_code != nullptr; }
  const std::string& ErrorText() const { return m_errorText; }
  size_t ErrorOffset() const { return m_errorOffset; }

  // Searches `subject` for a match anywhere in it. kLimitExceeded (a limit or the step budget was hit) sets
  // ERROR_TIMEOUT, kError ERROR_GEN_FAILURE (or ERROR_INVALID_PARAMETER for an invalid pattern) as the last error.
  RegexResult Search(std::u16string_view subject) const;

 private:
  struct Code;
  std::shared_ptr<const Code> m_code;
  std::string m_errorText;
  size_t m_errorOffset = 0;
};

// A short English name of a result, for log lines ("match", "no match", "limit exceeded", "error").
const char* RegexResultName(RegexResult result);

}  // namespace zyn
