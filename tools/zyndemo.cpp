// Shows the library's utilities at work on the URLs given on the command line.
#include "core/Utilities.h"

#include "Urlinfo.pb.h"

#include <cstdio>

// Prints the host and second-level domain of each argument with the HRESULT of each lookup, then,
// with or without arguments, the client's identity and the IsIE8 answer.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    CStringW url = Utf8ToWide(argv[i]);
    CStringW host, domain;
    HRESULT hostResult = GetDomainFromUrl(url, host);
    HRESULT domainResult = GetSecondLevelDomain(url, domain);
    std::printf("%-40s host %-24s (0x%08x)  second-level %-16s (0x%08x)\n", argv[i],
                WideToUtf8(host).GetString(), static_cast<unsigned>(hostResult), WideToUtf8(domain).GetString(),
                static_cast<unsigned>(domainResult));
  }
  com::nexil::cloud::sorvat::proto::Identity identity;
  FillIdentity(&identity);
  std::printf("identity of this client: %s\n", identity.ShortDebugString().c_str());
  // Set beforehand, so the line below prints a defined value even if the call fails without
  // writing one.
  bool ie8 = false;
  HRESULT hr = IsIE8(ie8);
  std::printf("IsIE8: 0x%08x, %s\n", static_cast<unsigned>(hr), ie8 ? "true" : "false");
  return 0;
}
