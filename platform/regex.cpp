#include "platform/regex.h"

#include "platform/strings.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <memory>

namespace zyn {

namespace {

// PCRE2_AUTO_CALLOUT puts a callout before every pattern item: the step count of a search (CountStep).
constexpr uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                     PCRE2_MATCH_UNSET_BACKREF | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C |
                                     PCRE2_AUTO_CALLOUT;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;
constexpr uint64_t kMaxRepeatCount = 65535;  // PCRE2 refuses larger counts

// An empty view may have a null data pointer; AsPcre passes this address instead, together with
// length 0.
const char16_t kEmpty[1] = {0};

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

// PCRE2 calls this on the thread that is matching, so one shared match context still gives each
// thread a stack of its own.
pcre2_jit_stack* JitStackOfThisThread(void*) {
  static thread_local ThreadJitStack stack;
  return stack.Get();
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The smallest count of a counted repeat ("{n}", "{n,}", "{n,m}", lazy or possessive) that ends `item`, or 0.
uint64_t MinimumRepeat(std::u16string_view item) {
  while (!item.empty() && (item.back() == u'?' || item.back() == u'+')) item.remove_suffix(1);
  if (item.empty() || item.back() != u'}') return 0;
  const size_t open = item.rfind(u'{');
  if (open == std::u16string_view::npos || open + 1 >= item.size() || !IsDigit(item[open + 1])) return 0;
  uint64_t count = 0;
  for (size_t i = open + 1; i < item.size() && IsDigit(item[i]); ++i) {
    count = std::min<uint64_t>(count * 10 + (item[i] - u'0'), kMaxRepeatCount);
  }
  return count;
}

bool IsBackReference(std::u16string_view item) {
  if (item.size() >= 2 && item[0] == u'\\') {
    return (item[1] >= u'1' && item[1] <= u'9') || item[1] == u'k' || item[1] == u'g';
  }
  return item.substr(0, 4) == u"(?P=";
}

// The longest text captured so far: the most one back reference can compare.
uint64_t LongestCapture(const pcre2_callout_block& block) {
  uint64_t longest = 0;
  for (uint32_t i = 1; i < block.capture_top; ++i) {
    const PCRE2_SIZE start = block.offset_vector[2 * i];
    if (start != PCRE2_UNSET) longest = std::max<uint64_t>(longest, block.offset_vector[2 * i + 1] - start);
  }
  return longest;
}

// What the next item can scan before it fails, which the match position does not show: a back reference
// compares up to the longest capture (each time it repeats), a counted repeat of one unit scans up to its smallest
// count. A group's own items have callouts of their own.
uint64_t HiddenScan(std::u16string_view item, const pcre2_callout_block& block) {
  if (item.empty() || item[0] == u')') return 0;
  const uint64_t repeat = std::max<uint64_t>(MinimumRepeat(item), 1);
  if (IsBackReference(item)) return repeat * LongestCapture(block);
  if (item[0] == u'(' || repeat == 1) return 0;
  return std::min<uint64_t>(repeat, block.subject_length - block.current_position);
}

// The budget of one search (see platform/regex.h).
struct StepBudget {
  std::u16string_view pattern;
  uint64_t left = 0;
  PCRE2_SIZE attempt = PCRE2_UNSET;  // start of the current match attempt
  PCRE2_SIZE position = 0;           // match position at the previous callout
  bool exhausted = false;
};

int CountStep(pcre2_callout_block* block, void* data) {
  StepBudget& budget = *static_cast<StepBudget*>(data);
  if (block->start_match != budget.attempt) {
    budget.attempt = block->start_match;
    budget.position = block->start_match;
  }
  const PCRE2_SIZE here = block->current_position;
  uint64_t cost = 1 + (here > budget.position ? here - budget.position : budget.position - here);
  budget.position = here;
  if (block->pattern_position < budget.pattern.size()) {
    cost += HiddenScan(budget.pattern.substr(block->pattern_position, block->next_item_length), *block);
  }
  if (cost >= budget.left) {
    budget.left = 0;
    budget.exhausted = true;
    return PCRE2_ERROR_CALLOUT;  // ends the whole search
  }
  budget.left -= cost;
  return 0;
}

struct ContextFree {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;  // set up once, then only read: shared by all threads
  std::u16string pattern;                  // the items that the step count looks at
  uint64_t steps = 0;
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
  compiled->pattern.assign(pattern);
  compiled->steps = limits.steps;
  compiled->context = pcre2_match_context_create(nullptr);
  if (compiled->context == nullptr) {
    m_errorText = "out of memory";
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  pcre2_set_match_limit(compiled->context, limits.match);
  pcre2_set_depth_limit(compiled->context, limits.depth);
  pcre2_set_heap_limit(compiled->context, kHeapLimitKiB);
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
  // The shared context with this search's own budget.
  std::unique_ptr<pcre2_match_context, ContextFree> context(pcre2_match_context_copy(m_code->context));
  std::unique_ptr<pcre2_match_data, MatchDataFree> matchData(pcre2_match_data_create(1, nullptr));
  if (!context || !matchData) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return RegexResult::kError;
  }
  StepBudget budget;
  budget.pattern = m_code->pattern;
  budget.left = m_code->steps;
  pcre2_set_callout(context.get(), CountStep, &budget);
  int rc = pcre2_match(m_code->code, AsPcre(subject), subject.size(), 0, 0, matchData.get(), context.get());
  if (rc >= 0) return RegexResult::kMatch;
  if (budget.exhausted) {
    SetLastError(ERROR_TIMEOUT);
    return RegexResult::kLimitExceeded;
  }
  switch (rc) {
    case PCRE2_ERROR_NOMATCH:
      return RegexResult::kNoMatch;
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
  // Reached only for a value outside the enumeration, since each named result returns above.
  return "error";
}

}  // namespace zyn
