#include "platform/atl/registrar.h"

#include "platform/base/strings.h"

#include <atomic>
#include <new>

namespace zyn::com {
namespace {

using Replacements = std::vector<std::pair<std::u16string, std::u16string>>;

struct Token {
  std::u16string text;
  bool quoted = false;
};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

bool EqualsNoCase(const std::u16string& a, const char16_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

bool IsBare(const Token& t, const char16_t* word) { return !t.quoted && EqualsNoCase(t.text, word); }

class Parser {
 public:
  Parser(std::u16string_view script, const Replacements& replacements)
      : m_script(script), m_replacements(replacements) {}

  bool ParseScript(std::vector<RegistryScriptRoot>& roots) {
    Token t;
    while (Next(t)) {
      if (t.quoted || !IsRootName(t.text)) return Fail("unknown root key");
      RegistryScriptRoot root;
      root.rootName = t.text;
      if (!Expect(u"{") || !ParseBody(root.keys)) return false;
      roots.push_back(std::move(root));
    }
    return m_error.empty();
  }

  const std::string& Error() const { return m_error; }

  static bool IsRootName(const std::u16string& name) {
    for (const char16_t* root : {u"HKCR", u"HKEY_CLASSES_ROOT", u"HKCU", u"HKEY_CURRENT_USER", u"HKLM",
                                 u"HKEY_LOCAL_MACHINE", u"HKU", u"HKEY_USERS"}) {
      if (EqualsNoCase(name, root)) return true;
    }
    return false;
  }

 private:
  bool Fail(const char* reason) {
    if (m_error.empty()) m_error = reason;
    return false;
  }

  // Reads the next token with replacements applied; false at the end of the script or on an error.
  bool Next(Token& token) {
    if (m_peeked) {
      token = std::move(m_peek);
      m_peeked = false;
      return true;
    }
    while (m_pos < m_script.size() && IsSpace(m_script[m_pos])) ++m_pos;
    if (m_pos >= m_script.size()) return false;
    std::u16string raw;
    token.quoted = m_script[m_pos] == u'\'';
    if (token.quoted) {
      ++m_pos;
      for (;;) {
        if (m_pos >= m_script.size()) return Fail("unterminated quoted text");
        char16_t c = m_script[m_pos++];
        if (c == u'\'') {
          if (m_pos < m_script.size() && m_script[m_pos] == u'\'') {
            raw += u'\'';
            ++m_pos;
            continue;
          }
          break;
        }
        raw += c;
      }
    } else {
      while (m_pos < m_script.size() && !IsSpace(m_script[m_pos])) raw += m_script[m_pos++];
    }
    return Replace(raw, token.text);
  }

  bool Peek(Token*& token) {
    if (!m_peeked) {
      if (!Next(m_peek)) return false;
      m_peeked = true;
    }
    token = &m_peek;
    return true;
  }

  bool Replace(const std::u16string& raw, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out += raw[i];
        continue;
      }
      size_t end = raw.find(u'%', i + 1);
      if (end == std::u16string::npos) return Fail("unterminated replacement");
      if (end == i + 1) {
        out += u'%';
      } else {
        std::u16string name = raw.substr(i + 1, end - i - 1);
        const std::u16string* value = nullptr;
        for (const auto& entry : m_replacements) {
          if (_wcsicmp(entry.first.c_str(), name.c_str()) == 0) value = &entry.second;
        }
        if (value == nullptr) return Fail("unknown replacement");
        out += *value;
      }
      i = end;
    }
    return true;
  }

  bool Expect(const char16_t* word) {
    Token t;
    if (!Next(t)) return Fail("unexpected end of script");
    if (t.quoted || t.text != word) return Fail("unexpected token");
    return true;
  }

  bool ParseValue(RegistryScriptValue& value) {
    Token type;
    Token text;
    if (!Next(type) || !Next(text)) return Fail("value expected");
    if (type.quoted) return Fail("value type expected");
    if (EqualsNoCase(type.text, u"s") || EqualsNoCase(type.text, u"e")) {
      value.type = EqualsNoCase(type.text, u"s") ? REG_SZ : REG_EXPAND_SZ;
      PutString(text.text, value.data);
      return true;
    }
    if (EqualsNoCase(type.text, u"d")) return ParseDword(text.text, value);
    if (EqualsNoCase(type.text, u"b")) return ParseBinary(text.text, value);
    if (EqualsNoCase(type.text, u"m")) {
      value.type = REG_MULTI_SZ;
      std::u16string items;
      for (size_t i = 0; i < text.text.size(); ++i) {
        if (text.text[i] == u'\\' && i + 1 < text.text.size() && text.text[i + 1] == u'0') {
          items += u'\0';
          ++i;
        } else {
          items += text.text[i];
        }
      }
      items += u'\0';
      PutString(items, value.data);
      return true;
    }
    return Fail("unknown value type");
  }

  static void PutString(const std::u16string& text, std::vector<BYTE>& data) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    data.assign(bytes, bytes + (text.size() + 1) * sizeof(char16_t));
  }

  bool ParseDword(const std::u16string& text, RegistryScriptValue& value) {
    uint64_t number = 0;
    size_t i = 0;
    unsigned base = 10;
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
      base = 16;
      i = 2;
    }
    if (i >= text.size()) return Fail("number expected");
    for (; i < text.size(); ++i) {
      char16_t c = text[i];
      unsigned digit;
      if (c >= u'0' && c <= u'9') {
        digit = c - u'0';
      } else if (base == 16 && c >= u'a' && c <= u'f') {
        digit = c - u'a' + 10;
      } else if (base == 16 && c >= u'A' && c <= u'F') {
        digit = c - u'A' + 10;
      } else {
        return Fail("number expected");
      }
      number = number * base + digit;
      if (number > 0xFFFFFFFFu) return Fail("number out of range");
    }
    DWORD dword = static_cast<DWORD>(number);
    value.type = REG_DWORD;
    const auto* bytes = reinterpret_cast<const BYTE*>(&dword);
    value.data.assign(bytes, bytes + sizeof(dword));
    return true;
  }

  bool ParseBinary(const std::u16string& text, RegistryScriptValue& value) {
    if (text.size() % 2 != 0) return Fail("hex digits expected");
    value.type = REG_BINARY;
    value.data.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
      int high = HexValue(text[i]);
      int low = HexValue(text[i + 1]);
      if (high < 0 || low < 0) return Fail("hex digits expected");
      value.data.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
  }

  static int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  bool ParseBody(std::vector<RegistryScriptKey>& keys) {
    for (;;) {
      Token t;
      if (!Next(t)) return Fail("missing closing brace");
      if (!t.quoted && t.text == u"}") return true;
      if (!t.quoted && t.text == u"{") return Fail("unexpected opening brace");
      if (IsBare(t, u"val")) {
        Token name;
        if (!Next(name)) return Fail("value name expected");
        RegistryScriptValue value;
        if (!Expect(u"=") || !ParseValue(value)) return false;
        if (m_values == nullptr) return Fail("value outside a key");
        m_values->emplace_back(std::move(name.text), std::move(value));
        continue;
      }
      RegistryScriptKey key;
      if (IsBare(t, u"ForceRemove") || IsBare(t, u"NoRemove") || IsBare(t, u"Delete")) {
        key.flag = IsBare(t, u"ForceRemove") ? RegistryScriptKey::Flag::ForceRemove
                   : IsBare(t, u"NoRemove")  ? RegistryScriptKey::Flag::NoRemove
                                             : RegistryScriptKey::Flag::Delete;
        if (!Next(t)) return Fail("key name expected");
      }
      if (!t.quoted && (t.text == u"=" || t.text == u"}")) return Fail("key name expected");
      if (t.text.empty()) return Fail("empty key name");
      key.name = std::move(t.text);
      Token* next = nullptr;
      if (Peek(next) && !next->quoted && next->text == u"=") {
        Next(t);
        key.hasDefault = true;
        if (!ParseValue(key.defaultValue)) return false;
      }
      if (!m_error.empty()) return false;
      if (Peek(next) && !next->quoted && next->text == u"{") {
        Next(t);
        auto* outerValues = m_values;
        m_values = &key.values;
        bool ok = ParseBody(key.subKeys);
        m_values = outerValues;
        if (!ok) return false;
      }
      if (!m_error.empty()) return false;
      keys.push_back(std::move(key));
    }
  }

  std::u16string_view m_script;
  const Replacements& m_replacements;
  size_t m_pos = 0;
  Token m_peek;
  bool m_peeked = false;
  std::string m_error;
  // Where "val" entries of the body being parsed go (the enclosing key's values).
  std::vector<std::pair<std::u16string, RegistryScriptValue>>* m_values = nullptr;
};

bool IsMissing(LONG rc) { return rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND; }

LONG SetValue(HKEY key, LPCWSTR name, const RegistryScriptValue& value) {
  return RegSetValueExW(key, name, 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
}

LONG RegisterKey(HKEY parent, const RegistryScriptKey& k) {
  using Flag = RegistryScriptKey::Flag;
  if (k.flag == Flag::Delete || k.flag == Flag::ForceRemove) {
    LONG rc = RegDeleteTreeW(parent, k.name.c_str());
    if (rc != ERROR_SUCCESS && !IsMissing(rc)) return rc;
    if (k.flag == Flag::Delete) return ERROR_SUCCESS;
  }
  CRegKey key;
  LONG rc = key.Create(parent, k.name.c_str());
  if (rc != ERROR_SUCCESS) return rc;
  if (k.hasDefault && (rc = SetValue(key, nullptr, k.defaultValue)) != ERROR_SUCCESS) return rc;
  for (const auto& [name, value] : k.values) {
    if ((rc = SetValue(key, name.c_str(), value)) != ERROR_SUCCESS) return rc;
  }
  for (const auto& sub : k.subKeys) {
    if ((rc = RegisterKey(key, sub)) != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

LONG UnregisterKey(HKEY parent, const RegistryScriptKey& k) {
  using Flag = RegistryScriptKey::Flag;
  if (k.flag == Flag::Delete) return ERROR_SUCCESS;
  if (k.flag == Flag::ForceRemove) {
    LONG rc = RegDeleteTreeW(parent, k.name.c_str());
    return IsMissing(rc) ? ERROR_SUCCESS : rc;
  }
  CRegKey key;
  LONG rc = key.Open(parent, k.name.c_str(), KEY_READ | KEY_WRITE);
  if (IsMissing(rc)) return ERROR_SUCCESS;
  if (rc != ERROR_SUCCESS) return rc;
  for (const auto& sub : k.subKeys) {
    if ((rc = UnregisterKey(key, sub)) != ERROR_SUCCESS) return rc;
  }
  if (k.flag == Flag::NoRemove) return ERROR_SUCCESS;
  for (const auto& entry : k.values) {
    rc = RegDeleteValueW(key, entry.first.c_str());
    if (rc != ERROR_SUCCESS && !IsMissing(rc)) return rc;
  }
  DWORD subKeys = 0;
  rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  key.Close();
  if (subKeys > 0) return ERROR_SUCCESS;
  rc = RegDeleteKeyW(parent, k.name.c_str());
  return IsMissing(rc) ? ERROR_SUCCESS : rc;
}

// The key that a root name of a script stands for; `holder` keeps an opened classes root.
LONG OpenRoot(const std::u16string& name, bool perUser, CRegKey& holder, HKEY& root) {
  if (EqualsNoCase(name, u"HKCR") || EqualsNoCase(name, u"HKEY_CLASSES_ROOT")) {
    LONG rc = holder.Create(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, u"Software\\Classes");
    root = holder;
    return rc;
  }
  if (EqualsNoCase(name, u"HKCU") || EqualsNoCase(name, u"HKEY_CURRENT_USER")) {
    root = HKEY_CURRENT_USER;
  } else if (EqualsNoCase(name, u"HKLM") || EqualsNoCase(name, u"HKEY_LOCAL_MACHINE")) {
    root = HKEY_LOCAL_MACHINE;
  } else {
    root = HKEY_USERS;
  }
  return ERROR_SUCCESS;
}

std::atomic<bool> g_perUserRegistration{false};

}  // namespace

HRESULT ParseRegistryScript(std::u16string_view script, const Replacements& replacements,
                            std::vector<RegistryScriptRoot>& roots, std::string* error) {
  try {
    Parser parser(script, replacements);
    std::vector<RegistryScriptRoot> parsed;
    if (!parser.ParseScript(parsed)) {
      if (error != nullptr) *error = parser.Error();
      return DISP_E_EXCEPTION;
    }
    roots = std::move(parsed);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace zyn::com

CRegObject::CRegObject() : m_perUser(zyn::com::g_perUserRegistration.load()) {}

HRESULT CRegObject::AddReplacement(LPCOLESTR key, LPCOLESTR item) {
  if (key == nullptr || item == nullptr) return E_INVALIDARG;
  try {
    for (auto& entry : m_replacements) {
      if (_wcsicmp(entry.first.c_str(), key) == 0) {
        entry.second = item;
        return S_OK;
      }
    }
    m_replacements.emplace_back(key, item);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CRegObject::ClearReplacements() {
  m_replacements.clear();
  return S_OK;
}

HRESULT CRegObject::StringRegister(LPCOLESTR script) { return Run(script, true); }
HRESULT CRegObject::StringUnregister(LPCOLESTR script) { return Run(script, false); }

HRESULT CRegObject::Run(LPCOLESTR script, bool registering) {
  if (script == nullptr) return E_INVALIDARG;
  try {
    std::vector<zyn::com::RegistryScriptRoot> roots;
    HRESULT hr = zyn::com::ParseRegistryScript(script, m_replacements, roots);
    if (FAILED(hr)) return hr;
    for (const auto& root : roots) {
      if (root.keys.empty()) continue;
      CRegKey holder;
      HKEY key = nullptr;
      LONG rc = zyn::com::OpenRoot(root.rootName, m_perUser, holder, key);
      for (size_t i = 0; rc == ERROR_SUCCESS && i < root.keys.size(); ++i) {
        rc = registering ? zyn::com::RegisterKey(key, root.keys[i]) : zyn::com::UnregisterKey(key, root.keys[i]);
      }
      if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT AtlSetPerUserRegistration(bool bEnable) {
  zyn::com::g_perUserRegistration.store(bEnable);
  return S_OK;
}

HRESULT AtlGetPerUserRegistration(bool* pbEnabled) {
  if (pbEnabled == nullptr) return E_POINTER;
  *pbEnabled = zyn::com::g_perUserRegistration.load();
  return S_OK;
}
