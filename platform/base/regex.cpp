/*
 * Compiles a UTF-16 pattern once with PCRE2 and then tells whether it occurs anywhere in a
 * subject, within limits on work, depth and heap. The constructor sets m_code only as its last
 * step, so after a failed compile it is empty and Search returns kError. Searches share the
 * compiled pattern and its match context read-only, while match data is made per call and the JIT
 * stack per thread. Failures also leave a code in the last error.
 */
#include "platform/base/regex.h"

#include "platform/base/strings.h"

// Must stand before the include: it makes the plain pcre2_ names refer to the 16-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

namespace zyn {

namespace {

// Among the effects: a subject with a lone surrogate is still searched, and `a$` does not match
// "a\n".
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                     PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;
// PCRE2 takes this limit in KiB, so the value is 64 MiB.
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

const char16_t kEmpty[1] = {0};

// An empty view may hold a null pointer; PCRE2 gets a valid address with length 0 instead.
PCRE2_SPTR AsPcre(std::u16string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.empty() ? kEmpty : text.data());
}

// One JIT stack per thread, made on first use and freed when the thread ends.
class ThreadJitStack {
 public:
  ~ThreadJitStack() {
    if (m_stack != nullptr) pcre2_jit_stack_free(m_stack);
  }
  pcre2_jit_stack* Get() {
    if (m_stack == nullptr) m_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    return m_stack;  // null falls back to the default 32 KiB stack
  }

 private:
  pcre2_jit_stack* m_stack = nullptr;
};

// PCRE2 calls this on the matching thread. The shared context therefore holds the function, not a
// stack, as two threads must not use one JIT stack at once.
pcre2_jit_stack* JitStackOfThisThread(void*) {
  static thread_local ThreadJitStack stack;
  return stack.Get();
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;  // set up once, then only read: shared by all threads
  // Also cleans up a half-built object, when creating the context failed after the compile.
  ~Code() {
    if (context != nullptr) pcre2_match_context_free(context);
    if (code != nullptr) pcre2_code_free(code);
  }
};

Regex::Regex(std::u16string_view pattern, RegexLimits limits) {
  pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
  if (compileContext == nullptr) {
    m_errorText = "out of memory";
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  pcre2_set_newline(compileContext, PCRE2_NEWLINE_ANYCRLF);
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code =
      pcre2_compile(AsPcre(pattern), pattern.size(), kCompileOptions, &errorCode, &errorOffset, compileContext);
  // Needed only for the compile, and freed before the result is checked so that both paths release
  // it.
  pcre2_compile_context_free(compileContext);
  if (code == nullptr) {
    PCRE2_UCHAR message[256];
    int length = pcre2_get_error_message(errorCode, message, sizeof(message) / sizeof(message[0]));
    m_errorText = length > 0 ? Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(message),
                                                                static_cast<size_t>(length)))
                             : std::string("invalid pattern");
    m_errorOffset = errorOffset;
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  auto compiled = std::make_shared<Code>();
  compiled->code = code;
  compiled->context = pcre2_match_context_create(nullptr);
  if (compiled->context == nullptr) {
    m_errorText = "out of memory";
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  pcre2_set_match_limit(compiled->context, limits.match);
  pcre2_set_depth_limit(compiled->context, limits.depth);
  pcre2_set_heap_limit(compiled->context, kHeapLimitKiB);
  // JIT is optional: if it is absent or fails, the interpreter runs the same pattern.
  uint32_t haveJit = 0;
  if (pcre2_config(PCRE2_CONFIG_JIT, &haveJit) >= 0 && haveJit != 0 &&
      pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0) {
    pcre2_jit_stack_assign(compiled->context, JitStackOfThisThread, nullptr);
  }
  m_code = std::move(compiled);
}

RegexResult Regex::Search(std::u16string_view subject) const {
  if (!m_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return RegexResult::kError;
  }
  // One offset pair is enough for a yes or no. A pattern with groups, such as `(a)(b)`, then
  // returns 0 on a match, hence the test for rc >= 0.
  pcre2_match_data* matchData = pcre2_match_data_create(1, nullptr);
  if (matchData == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return RegexResult::kError;
  }
  int rc = pcre2_match(m_code->code, AsPcre(subject), subject.size(), 0, 0, matchData, m_code->context);
  pcre2_match_data_free(matchData);
  if (rc >= 0) return RegexResult::kMatch;
  switch (rc) {
    case PCRE2_ERROR_NOMATCH:
      return RegexResult::kNoMatch;
    // The search was given up, so it is unknown whether the subject matches; callers must not read
    // this as no match.
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      SetLastError(ERROR_TIMEOUT);
      return RegexResult::kLimitExceeded;
    case PCRE2_ERROR_NOMEMORY:
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return RegexResult::kError;
    default:
      SetLastError(ERROR_GEN_FAILURE);
      return RegexResult::kError;
  }
}

const char* RegexResultName(RegexResult result) {
  switch (result) {
    case RegexResult::kMatch: return "match";
    case RegexResult::kNoMatch: return "no match";
    case RegexResult::kLimitExceeded: return "limit exceeded";
    case RegexResult::kError: return "error";
  }
  return "error";
}

}  // namespace zyn
