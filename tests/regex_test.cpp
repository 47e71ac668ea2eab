/*
 * Checks a UTF-16 regex wrapper whose Search answers with a match, no match, an exceeded limit or
 * an error. A Regex is built from a pattern, with limits if the caller gives them, and IsValid
 * tells whether the pattern compiled before Search is trusted with a subject. The last error is
 * cleared beforehand where a test reads it, so a nonzero value must come from the call under test.
 * The closing case runs one object and its copy from several threads at once.
 */
#include "platform/regex.h"

#include "platform/strings.h"
#include "tests/support/RunawayUrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using zyn::Regex;
using zyn::RegexResult;

TEST(Regex, SearchesAnywhereWithEcmaScriptLikeRules) {
  // The unpaired 0xD800 makes this subject ill-formed UTF-16. The rows using it expect "b" to be
  // found behind that unit, but "a.b" to fail because the dot does not accept it.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  struct Case {
    const char16_t* pattern;
    std::u16string subject;
    RegexResult expected;
  } cases[] = {
      {u"shop", u"https://example.com/shop/item", RegexResult::kMatch},
      {u"^shop", u"https://example.com/shop/item", RegexResult::kNoMatch},
      {u"^https?://([a-z0-9-]+\\.)*example\\.com/", u"http://www.example.com/x", RegexResult::kMatch},
      {u"Example", u"https://example.com/", RegexResult::kNoMatch},
      {u"caf\u00e9", u"le caf\u00e9 noir", RegexResult::kMatch},
      {u"\\u00e9", u"caf\u00e9", RegexResult::kMatch},
      {u"^.$", u"\U0001F600", RegexResult::kMatch},
      {u"^..$", u"\U0001F600", RegexResult::kNoMatch},
      {u"[^]", u"x", RegexResult::kMatch},
      {u"(a)?\\1b", u"b", RegexResult::kMatch},
      {u"abc$", u"abc\n", RegexResult::kNoMatch},
      {u"b", lone, RegexResult::kMatch},
      {u"a.b", lone, RegexResult::kNoMatch},
      {u"", u"", RegexResult::kMatch},
  };
  for (const auto& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.IsValid()) << re.ErrorText();
    // The streamed pointer difference is the row's index, which identifies the failing pattern.
    EXPECT_EQ(re.Search(c.subject), c.expected) << static_cast<int>(&c - cases);
  }
}

TEST(Regex, CatastrophicBacktrackingHitsTheLimitAndSaysSo) {
  // The final '!' rules out a match, while nested repeats can split forty a's in exponentially
  // many ways before giving up.
  std::u16string subject(40, u'a');
  subject += u'!';
  for (const char16_t* pattern : {u"^(a+)+$", u"(a|aa)+$", u"^(a|a?)+$"}) {
    Regex re(pattern);
    ASSERT_TRUE(re.IsValid());
    SetLastError(0);
    EXPECT_EQ(re.Search(subject), RegexResult::kLimitExceeded) << zyn::RegexResultName(re.Search(subject));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_EQ(re.Search(u"aaaa"), RegexResult::kMatch) << "the same pattern still works on sane input";
  }
  // Lower limits stop the same pattern on a run of just 20 a's.
  Regex tight(u"^(a+)+$", zyn::RegexLimits{1000, 100});
  EXPECT_EQ(tight.Search(std::u16string(20, u'a') + u"!"), RegexResult::kLimitExceeded);
}

TEST(Regex, OneSearchStopsAtItsStepBudgetWhateverTheSubjectLength) {
  struct Case {
    const char16_t* pattern;
    std::u16string subject;
  } cases[] = {
      {zyntest::kRunawayPattern, zyntest::RunawayUrl(13 + 6000 * 19)},
      {zyntest::kRunawayPattern, zyntest::RunawayUrl(100 * 1024)},
      {zyntest::kRunawayPattern, zyntest::RunawayUrl(1024 * 1024)},
      // Work that the match position does not show: a back reference that fails late, a counted repeat that
      // fails after scanning at every start.
      {u"^(a{60000,})\\1x", std::u16string(100000, u'a') + std::u16string(100000, u'c') + u"x"},
      {u"a{60000}", []() {
         // Three blocks of 60000 units make 180000, so a fourth is added to reach 240000. Each run
         // is one 'a' short of the pattern, so a start scans far before failing.
         std::u16string s;
         while (s.size() < 240000) s += std::u16string(59999, u'a') + u"b";
         return s;
       }()},
  };
  for (const Case& c : cases) {
    Regex re(c.pattern);
    ASSERT_TRUE(re.IsValid());
    SetLastError(0);
    EXPECT_EQ(re.Search(c.subject), RegexResult::kLimitExceeded) << c.subject.size();
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  }
}

TEST(Regex, OrdinaryPatternsStillMatchInALongUrl) {
  const std::u16string query = u"?q=shoes&utm_source=test&tag=shop";
  std::u16string url = u"https://www.example.com/search/";
  // The padding is whatever the fixed prefix and query leave of 32 * 1024 units, so the total
  // comes out exact.
  url += std::u16string(32 * 1024 - url.size() - query.size(), u'x') + query;
  ASSERT_EQ(url.size(), 32u * 1024);
  for (const char16_t* pattern : {u"shop$", u"^https?://([a-z0-9-]+\\.)*example\\.com/", u"[?&]q=([^&]*)",
                                  u"example\\.com/.*[?&]tag=", u"^.*utm_source=", u"(x+)+\\?q="}) {
    Regex re(pattern);
    ASSERT_TRUE(re.IsValid());
    EXPECT_EQ(re.Search(url), RegexResult::kMatch) << zyn::Utf16ToUtf8(pattern);
  }
}

TEST(Regex, TheBudgetCountsTheWholeSearch) {
  // Few steps at each start, many starts: the budget of the search runs out although no start comes near it.
  const std::u16string subject = std::u16string(5000, u'a') + u"!xb";
  // The '!' is followed by 'x', so the search fails, but only after trying all the starts in the
  // run.
  EXPECT_EQ(Regex(u"a?a?a?!b").Search(subject), RegexResult::kNoMatch);
  // Even one step at each of 5000 starts passes the budget of 2000.
  EXPECT_EQ(Regex(u"a?a?a?!b", zyn::RegexLimits{1000000, 10000, 2000}).Search(subject), RegexResult::kLimitExceeded);
  // Skipping to the next possible start costs nothing: a long subject with one late match.
  EXPECT_EQ(Regex(u"!", zyn::RegexLimits{1000000, 10000, 10}).Search(subject), RegexResult::kMatch);
}

TEST(Regex, BadPatternsAreReportedApartFromNoMatch) {
  for (const char16_t* pattern : {u"[", u"(", u"a{2,1}", u"(?<n>a)(?<n>b)", u"\\"}) {
    SetLastError(0);
    Regex re(pattern);
    EXPECT_FALSE(re.IsValid());
    EXPECT_FALSE(re.ErrorText().empty());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // An invalid pattern must not look like a subject that failed to match.
    EXPECT_EQ(re.Search(u"a"), RegexResult::kError);
  }
  // Offset 3 is the end of "ab(", where the closing parenthesis is still missing.
  EXPECT_EQ(Regex(u"ab(").ErrorOffset(), 3u);
  EXPECT_EQ(Regex().Search(u"a"), RegexResult::kError);
}

TEST(Regex, OnePatternServesManyThreads) {
  const Regex re(u"/item/([0-9]+)$");
  Regex copy = re;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // The digit run varies from 1 to 7: i = 0 and t = 7 give one digit, i = 6 and t = 0 give
        // seven. The extra 'x' used below breaks the "$" anchor.
        std::u16string url = u"https://shop.test/item/" + std::u16string(1 + (i + t) % 7, u'7');
        if (copy.Search(url) != RegexResult::kMatch || re.Search(url + u"x") != RegexResult::kNoMatch) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
