// The rule set: search-result colour rules and Do-Not-Track rules (filled in with the page services).
#pragma once

class BrowserRules {
 public:
  BrowserRules() = default;
  BrowserRules(const BrowserRules&) = delete;
  BrowserRules& operator=(const BrowserRules&) = delete;
};
