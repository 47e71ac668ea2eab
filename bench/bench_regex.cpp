// The cost of one regular-expression search from outside: hostile pattern and subject pairs, each up to the
// longest subject the broker accepts (a url filling a whole pipe request), where every search ends at its step
// budget; and ordinary patterns on a 32 KiB url, for the cost of counting steps. "result" is 2 for a search
// that hit its budget, 1 for no match, 0 for a match.
#include "platform/regex.h"
#include "tests/support/RunawayUrl.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using zyn::Regex;
using zyn::RegexResult;

constexpr size_t kLongestSubject = 16 * 1024 * 1024;  // one pipe request's body, all of it url

// Runs of `run` 'a' with a 'b' after each, up to `units`.
std::u16string RunsEndingInB(size_t run, size_t units) {
  std::u16string text;
  while (text.size() < units) text += std::u16string(run, u'a') + u"b";
  return text;
}

struct Hostile {
  const char16_t* pattern;
  std::u16string (*subject)(size_t units);
};

const Hostile kHostile[] = {
    {zyntest::kRunawayPattern, [](size_t units) { return zyntest::RunawayUrl(units); }},  // exponential per start
    {u"[a-z]+!", [](size_t units) { return std::u16string(units, u'a') + u"-!"; }},        // quadratic over starts
    {u"^(a{40000,})\\1x", [](size_t units) {                                               // back reference
       return std::u16string(units / 2, u'a') + std::u16string(units / 2, u'c') + u"x";
     }},
    {u"a{60000}", [](size_t units) { return RunsEndingInB(59999, units); }},  // counted repeat
};

void BM_HostileSearch(benchmark::State& state) {
  const Hostile& hostile = kHostile[state.range(0)];
  const size_t units = static_cast<size_t>(state.range(1));
  const Regex regex(hostile.pattern);
  const std::u16string subject = hostile.subject(units);
  RegexResult result = RegexResult::kError;
  for (auto _ : state) {
    result = regex.Search(subject);
    benchmark::DoNotOptimize(result);
  }
  state.counters["subject_units"] = static_cast<double>(subject.size());
  state.counters["result"] = static_cast<double>(result);
  if (result != RegexResult::kLimitExceeded) state.SkipWithError("the search did not end at its budget");
}
BENCHMARK(BM_HostileSearch)
    ->ArgsProduct({{0, 1, 2, 3}, {100 * 1024, 1024 * 1024, static_cast<long>(kLongestSubject)}})
    ->Unit(benchmark::kMillisecond);

const char16_t* const kOrdinary[] = {u"shop$", u"^https?://([a-z0-9-]+\\.)*example\\.com/", u"[?&]q=([^&]*)",
                                     u"example\\.com/.*[?&]tag="};

void BM_OrdinarySearch32KiB(benchmark::State& state) {
  const std::u16string query = u"?q=shoes&utm_source=test&tag=shop";
  std::u16string url = u"https://www.example.com/search/";
  url += std::u16string(32 * 1024 - url.size() - query.size(), u'x') + query;
  const Regex regex(kOrdinary[state.range(0)]);
  RegexResult result = RegexResult::kError;
  for (auto _ : state) {
    result = regex.Search(url);
    benchmark::DoNotOptimize(result);
  }
  state.counters["result"] = static_cast<double>(result);
  if (result != RegexResult::kMatch) state.SkipWithError("no match");
}
BENCHMARK(BM_OrdinarySearch32KiB)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
