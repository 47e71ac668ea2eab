// A url on which `(a+)+$` backtracks for a long time: "http://x.com/" and then runs of 18 'a' and a '!' up to
// `units` code units. No start position alone comes near the match limit, but all of them together take seconds
// to minutes. Header only.
#pragma once

#include <cstddef>
#include <string>

namespace zyntest {

inline constexpr char16_t kRunawayPattern[] = u"(a+)+$";

inline std::u16string RunawayUrl(size_t units) {
  std::u16string url = u"http://x.com/";
  while (url.size() < units) url += std::u16string(18, u'a') + u"!";
  return url;
}

}  // namespace zyntest
