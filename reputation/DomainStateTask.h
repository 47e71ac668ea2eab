// What the phishing and typo allow-list tasks share: the same inputs, commands and request and reply forms,
// each over its own Task type and sub-message (`Request`, `Response`) and on its own list (DomainAllowList.h).
// Command 1 allows the domain of a page URL, command 2 asks whether it is allowed.
//   Execute (broker side): E_INVALIDARG and no reply without the sub-message, its url or its command; else the
//     reply {success, enabled (get only)} and the result of the command (E_FAIL for an unknown one).
//   SetupTask (tab side): the sub-message with command and url; `state` only for command 1.
//   ProcessTaskResonse (tab side): E_FAIL for no reply, one that does not parse or one without `success`, and
//     for a set the broker could not make; a successful get takes `enabled` as its state, a failed one keeps
//     the state and S_OK.
#pragma once

#include "broker/RemoteTask.h"
#include "platform/strings.h"

#include <cstdint>

template <class Request, class Response>
class DomainStateTask : public RemoteTask {
 public:
  HRESULT SetUrl(const CStringW& url);
  HRESULT SetCommand(uint32_t command);
  HRESULT GetState(uint32_t* state) const;

  // Broker side: the list lookup for the sub-message's URL (E_INVALIDARG without a URL or its domain).
  virtual HRESULT GetDomainState(const Request& request, bool& allowed);
  // Broker side: allows the sub-message's URL's domain.
  HRESULT SetDomainState(const Request& request);

 protected:
  explicit DomainStateTask(LPCWSTR listKey) : m_listKey(listKey) {}

  // Tab side: command, url and, for command 1 only, the state.
  void FillRequest(Request& request) const;
  // Tab side: E_FAIL for no reply, one that does not parse or one without `success`, and for any command but a
  // get that the broker reports failed; a successful get takes `enabled` as its state (`taken`), a failed one
  // keeps it and gives S_OK.
  HRESULT ReadReply(bool& taken);
  // Broker side: runs the command of a request with url and command (E_FAIL for an unknown one) and fills the
  // answer {success, enabled (get only)}.
  HRESULT RunCommand(const Request& request, Response& response);

  CStringW m_url;
  uint32_t m_command = 0;
  uint32_t m_state = 0;

 private:
  LPCWSTR m_listKey;
};

// Defined in DomainStateTask.cpp for the two lists.
extern template class DomainStateTask<remote::task::PhishingDomainState, remote::task::PhishingDomainStateResponse>;
extern template class DomainStateTask<remote::task::TypoDomainState, remote::task::TypoDomainStateResponse>;
