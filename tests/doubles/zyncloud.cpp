// The cloud services' test double as a program, for the demonstration:
//   zyncloud [--port N] [--https] [--https-port N]
// One loopback listener (plain HTTP, --port, default a free port) serves all five services the broker talks to,
// with small canned answers; with --https a second listener (HTTPS, --https-port, default a free port) serves
// the same, for the registration service, which is reached over TLS only. Its startup lines come in one write:
//   zyncloud: port N
//   zyncloud: https port M                (with --https)
//   zyncloud: certificate PATH            (with --https; trust it through the "CaFile" setting)
// It serves until SIGINT or SIGTERM and logs one line per request on stderr.
//
//   POST /V1/REG            registration: a client key, its id and an expiry (30 days)
//   POST /urlinfo/v3/_MD/ID/N  URL information, opened and answered under the key derived for N from the key of
//                           ID: per URL a phishing page ("phish" in the URL), a shopping page ("shop"), else a
//                           good site
//   PUT  /v3/urlVote        keeps the vote per URI; POST answers the vote kept (an empty Vote when none)
//   POST /v5/ruleUpdate     one search-page colouring rule and one Do-Not-Track rule
//   POST /offers            one item with one coupon offer for the URL asked
//
// The encrypted bodies are made and opened with OpenSSL, independently of the broker's own crypto unit.
#include "BrowserRules.pb.h"
#include "OfferMessage.pb.h"
#include "Quernel.pb.h"
#include "Urlinfo.pb.h"
#include "Votes.pb.h"
#include "tests/support/LocalServerDouble.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace pb = com::nexil::cloud::sorvat::proto;
namespace offers = com::nexil::quiboproxy::proto;
using Bytes = std::string;

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage() {
  std::fprintf(stderr, "usage: zyncloud [--port N] [--https] [--https-port N]\n");
  return 2;
}

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Text fit for one log line: control bytes become '?'.
std::string Printable(const std::string& text) {
  std::string out = text.substr(0, 200);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// ---- the encrypted bodies: IV (16) | AES-256-CBC with PKCS#7 | HMAC-SHA1 of the plaintext (20) ----

Bytes HmacSha1(const Bytes& key, const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &length);
  return Bytes(reinterpret_cast<const char*>(digest), length);
}

// HKDF-SHA1 (RFC 5869): salt n as 8 bytes, most significant first; the key as input; empty info; 32 bytes.
Bytes DeriveKey(const Bytes& key, uint64_t n) {
  Bytes salt(8, '\0');
  for (int i = 0; i < 8; ++i) salt[i] = static_cast<char>(n >> (56 - 8 * i));
  const Bytes prk = HmacSha1(salt, key);
  const Bytes first = HmacSha1(prk, Bytes(1, '\x01'));
  const Bytes second = HmacSha1(prk, first + '\x02');
  return (first + second).substr(0, 32);
}

struct CipherContext {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The AES-256-CBC transform of `in` (padding on); nullopt when OpenSSL refuses (a bad padding on opening).
std::optional<Bytes> Cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContext> context(EVP_CIPHER_CTX_new());
  if (!context) return std::nullopt;
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1) return std::nullopt;
  Bytes out(in.size() + 32, '\0');
  int written = 0, last = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(context.get(), o, &written, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), o + written, &last) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

Bytes Encrypt(const Bytes& plaintext, const Bytes& key) {
  Bytes iv(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), static_cast<int>(iv.size()));
  return iv + Cbc(true, key, iv, plaintext).value_or(Bytes()) + HmacSha1(key, plaintext);
}

// The plaintext, or nullopt when the body is malformed or its tag does not match.
std::optional<Bytes> Decrypt(const Bytes& body, const Bytes& key) {
  if (body.size() < 16 + 16 + 20 || (body.size() - 36) % 16 != 0) return std::nullopt;
  const std::optional<Bytes> plaintext = Cbc(false, key, body.substr(0, 16), body.substr(16, body.size() - 36));
  if (!plaintext) return std::nullopt;
  const Bytes tag = HmacSha1(key, *plaintext);
  if (CRYPTO_memcmp(tag.data(), body.data() + body.size() - 20, 20) != 0) return std::nullopt;
  return plaintext;
}

// ---- the client keys: id C1 0D + a 32-bit serial; the key is derived from a fixed secret and the serial, so
// that keys handed out by an earlier run of the double still open ----

const Bytes kKeySecret = "zyncloud demonstration secret!!!";  // 32 bytes

Bytes KeyIdOf(uint32_t serial) {
  Bytes id = "\xC1\x0D";
  for (int shift = 24; shift >= 0; shift -= 8) id += static_cast<char>(serial >> shift);
  return id;
}

Bytes ClientKeyOf(uint32_t serial) { return DeriveKey(kKeySecret, serial); }

// The serial of a key id's upper-case hexadecimal text, or nullopt for an id the double never handed out.
std::optional<uint32_t> SerialOf(const std::string& keyIdText) {
  if (keyIdText.size() != 12 || keyIdText.compare(0, 4, "C10D") != 0) return std::nullopt;
  if (keyIdText.find_first_not_of("0123456789ABCDEF") != std::string::npos) return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(keyIdText.c_str() + 4, nullptr, 16));
}

// ---- the services ----

class CloudServices {
 public:
  CloudServices()
      : m_nextSerial(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count())) {}

  // One request of either listener; logs it with its result.
  void Serve(const char* listener, const httplib::Request& in, httplib::Response& out) {
    std::string what;
    const std::string& path = in.path;
    if (in.method == "POST" && path == "/V1/REG") {
      what = Register(in, out);
    } else if (in.method == "POST" && path.rfind("/urlinfo/v3/_MD/", 0) == 0) {
      what = UrlInfo(in, out);
    } else if ((in.method == "PUT" || in.method == "POST") && path == "/v3/urlVote") {
      what = Vote(in, out);
    } else if (in.method == "POST" && path == "/v5/ruleUpdate") {
      what = Rules(in, out);
    } else if (in.method == "POST" && path == "/offers") {
      what = Offers(in, out);
    } else {
      out.status = 404;
      what = "no such service";
    }
    std::fprintf(stderr, "zyncloud: %s %s %s (%zu bytes) -> %d: %s\n", listener, in.method.c_str(),
                 Printable(path).c_str(), in.body.size(), out.status, what.c_str());
  }

 private:
  static void Send(httplib::Response& out, const Bytes& body) {
    out.status = 200;
    out.set_content(body, "application/octet-stream");
  }

  static std::string Refuse(httplib::Response& out, int status, std::string why) {
    out.status = status;
    return why;
  }

  std::string Register(const httplib::Request& in, httplib::Response& out) {
    pb::QnClientRegistrationRequest request;
    if (!request.ParseFromString(in.body)) return Refuse(out, 400, "registration: not a registration request");
    uint32_t serial = 0;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      serial = m_nextSerial++;
    }
    pb::QnClientRegistrationResponse response;
    response.set_key_id(KeyIdOf(serial));
    response.set_key(ClientKeyOf(serial));
    response.set_key_expiration(NowMilliseconds() + 30LL * 24 * 3600 * 1000);
    Send(out, response.SerializeAsString());
    return "registration: guid \"" + Printable(request.identity().guid()) + "\"" +
           (request.has_old_key_id() ? ", with an old key" : "") + ", key id " + Hex(response.key_id());
  }

  std::string UrlInfo(const httplib::Request& in, httplib::Response& out) {
    // /urlinfo/v3/_MD/<key id>/<sequence number>
    const std::string rest = in.path.substr(std::string("/urlinfo/v3/_MD/").size());
    const size_t slash = rest.find('/');
    const std::string keyIdText = rest.substr(0, slash);
    const std::optional<uint32_t> serial = SerialOf(keyIdText);
    if (!serial) return Refuse(out, 403, "urlinfo: unknown key id \"" + Printable(keyIdText) + "\"");
    char* end = nullptr;
    const char* number = slash == std::string::npos ? "" : rest.c_str() + slash + 1;
    const uint64_t n = std::strtoull(number, &end, 10);
    if (end == number || *end != '\0') return Refuse(out, 400, "urlinfo: no sequence number");

    const Bytes key = DeriveKey(ClientKeyOf(*serial), n);
    const std::optional<Bytes> plaintext = Decrypt(in.body, key);
    pb::UrlInfoRequest request;
    if (!plaintext) return Refuse(out, 400, "urlinfo: body does not open under the key of " + keyIdText);
    if (!request.ParseFromString(*plaintext)) return Refuse(out, 400, "urlinfo: not a UrlInfoRequest");

    pb::UrlInfoResponse response;
    std::string verdicts;
    for (const std::string& uri : request.uri()) {
      verdicts += (verdicts.empty() ? " " : ", ") + Printable(uri) + " " + Describe(uri, *response.add_urlinfo());
    }
    Send(out, Encrypt(response.SerializeAsString(), key));
    return "urlinfo: key " + keyIdText + " n " + std::to_string(n) + ", tab " + std::to_string(request.tabnum()) +
           ", " + std::to_string(request.uri_size()) + " URL(s):" + verdicts;
  }

  // The canned answer for one URL; returns its kind.
  static std::string Describe(const std::string& uri, pb::UrlInfo& info) {
    const std::string url = Lower(uri);
    pb::Sorvat& sorvat = *info.mutable_sorvat();
    sorvat.set_ttl(3600);
    sorvat.set_flags(0);
    if (url.find("phish") != std::string::npos) {
      sorvat.set_rating(4);
      sorvat.set_weight(95);
      info.mutable_phishing()->set_phishing(2);  // greater than 1: a phishing page
      info.mutable_phishing()->set_phishingdomain(2);
      info.mutable_phishing()->set_ttl(3600);
      return "phishing";
    }
    info.mutable_phishing()->set_phishing(0);
    info.mutable_phishing()->set_ttl(3600);
    if (url.find("shop") != std::string::npos) {
      sorvat.set_rating(81);
      sorvat.set_weight(60);
      info.mutable_bazarkit()->set_timestamp(NowMilliseconds());
      info.mutable_bazarkit()->set_regex("shop");  // found in the page's URL: a shopping page
      info.mutable_bazarkit()->set_selector("#product-title");
      return "shopping";
    }
    sorvat.set_rating(93);
    sorvat.set_weight(80);
    return "good";
  }

  std::string Vote(const httplib::Request& in, httplib::Response& out) {
    if (in.method == "PUT") {
      pb::PutVoteRequest request;
      if (!request.ParseFromString(in.body)) return Refuse(out, 400, "vote: not a PutVoteRequest");
      {
        std::lock_guard<std::mutex> lock(m_lock);
        m_votes[request.uri()] = request.vote();
      }
      out.status = 200;  // empty: the answer is not read
      return "vote: put " + Printable(request.uri()) + " rating " + std::to_string(request.vote().rating()) +
             " flags " + std::to_string(request.vote().flags());
    }
    pb::GetVoteRequest request;
    if (!request.ParseFromString(in.body)) return Refuse(out, 400, "vote: not a GetVoteRequest");
    pb::Vote vote;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (auto it = m_votes.find(request.uri()); it != m_votes.end()) vote = it->second;
    }
    Send(out, vote.SerializeAsString());
    return "vote: get " + Printable(request.uri()) +
           (vote.has_rating() ? " rating " + std::to_string(vote.rating()) : std::string(" (none held)"));
  }

  static std::string Rules(const httplib::Request& in, httplib::Response& out) {
    pb::RuleUpdateRequest request;
    if (!request.ParseFromString(in.body)) return Refuse(out, 400, "rules: not a RuleUpdateRequest");
    pb::RuleUpdateResponse response;
    response.set_version("zyncloud-1");
    response.set_ttl(24);  // thousands of seconds
    response.set_userid("ZYNCLOUD-USER-1");
    pb::ColorRule& serp = *response.add_colorrules();
    serp.set_domain("search.example");
    serp.set_url("^https?://(www\\.)?search\\.example/.*[?&]q=");
    serp.set_selector("div.result > h3 > a");
    serp.set_css("background-color: #e8f5e9;");
    pb::DNTRule& dnt = *response.add_dntrules();
    dnt.set_id(7);
    dnt.set_name("Example Analytics");
    dnt.set_category(pb::DNTRule::WEB_ANALYTICS);
    dnt.set_pattern("analytics\\.js");
    dnt.set_active(true);
    dnt.add_domains("tracker.example");
    Send(out, response.SerializeAsString());
    return "rules: caller " + std::to_string(request.callerid()) + ", version \"" +
           Printable(request.rulesversion()) + "\" -> 1 SERP rule, 1 DNT rule";
  }

  static std::string Offers(const httplib::Request& in, httplib::Response& out) {
    offers::OfferRequest request;
    if (!request.ParseFromString(in.body)) return Refuse(out, 400, "offers: not an OfferRequest");
    offers::OfferResponse response;
    response.set_id("zyncloud-offers-1");
    response.set_status(200);
    response.set_morepending(false);
    response.set_query(request.query());
    offers::OfferResponse::Item& item = *response.add_items();
    item.set_url(request.url());
    offers::OfferResponse::Offer& offer = *item.add_offers();
    offer.set_affiliate("Example Shop");
    offer.set_label("10% off your order");
    offer.set_description("Ten percent off every order above 50 EUR");
    offer.set_code("ZYN10");
    offer.set_value("10%");
    offer.set_currency("EUR");
    offer.set_coupon_minimum_order_value("50");
    offer.set_coupon_expire_date("2027-12-31");
    offer.set_coupon_freeshipping(false);
    offer.set_url("https://shop.example/deals/zyn10");
    Send(out, response.SerializeAsString());
    return "offers: " + Printable(request.url()) + " (country " + Printable(request.country()) + ", status " +
           std::to_string(request.status()) + ") -> 1 offer, code ZYN10";
  }

  std::mutex m_lock;
  uint32_t m_nextSerial;
  std::map<std::string, pb::Vote> m_votes;
};

bool ParsePort(const char* text, int& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  int httpsPort = 0;
  bool https = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--https") {
      https = true;
    } else if (arg == "--port" && hasValue) {
      if (!ParsePort(argv[++i], port)) return Usage();
    } else if (arg == "--https-port" && hasValue) {
      if (!ParsePort(argv[++i], httpsPort)) return Usage();
      https = true;
    } else {
      return Usage();
    }
  }

  CloudServices services;
  zyntest::LocalServerDouble plain(false);
  plain.SetHandler([&services](const httplib::Request& in, httplib::Response& out) { services.Serve("http", in, out); });
  if (!plain.Start(port)) {
    std::fprintf(stderr, "zyncloud: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::unique_ptr<zyntest::LocalServerDouble> secure;
  if (https) {
    secure = std::make_unique<zyntest::LocalServerDouble>(true);
    secure->SetHandler(
        [&services](const httplib::Request& in, httplib::Response& out) { services.Serve("https", in, out); });
    if (!secure->Start(httpsPort)) {
      std::fprintf(stderr, "zyncloud: cannot listen on 127.0.0.1:%d (https)\n", httpsPort);
      return 1;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  std::string startup = "zyncloud: port " + std::to_string(plain.Port()) + "\n";
  if (secure) {
    startup += "zyncloud: https port " + std::to_string(secure->Port()) + "\n";
    startup += "zyncloud: certificate " + zyntest::TestCertificateFile() + "\n";
  }
  std::fputs(startup.c_str(), stdout);
  std::fflush(stdout);

  while (g_stop == 0) usleep(50 * 1000);
  if (secure) secure->Stop();
  plain.Stop();
  return 0;
}
