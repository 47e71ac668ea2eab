// The toolbar unit: the add-on's button in the frames' command bars (filled in with the toolbar).
#pragma once

class BrowserAction {
 public:
  BrowserAction() = default;
  BrowserAction(const BrowserAction&) = delete;
  BrowserAction& operator=(const BrowserAction&) = delete;
};
