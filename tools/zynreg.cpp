// zynreg: the registry on the command line, with the platform's `reg` syntax.
//   zynreg query KEY [/v NAME | /ve] [/s]
//   zynreg add KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_QWORD|REG_BINARY] [/d DATA] [/f]
//   zynreg delete KEY [/v NAME | /ve | /va] [/f]
//   zynreg export KEY FILE [/y]
// KEY begins with HKLM, HKCU or HKCR (or HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT).
#include "platform/advapi32/registry.h"
#include "platform/base/strings.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

// The command line is checked in main, which splits KEY with ParseKey, gathers the switches with
// ParseOptions and passes both to Query, Add, Delete or Export. These open the key through a Key
// holder, and the reading helpers hand registry error codes back up to them. ReportError turns
// such a code into a message and the exit code, so a failure ends the operation with a single
// return. Names and paths are UTF-16 towards the registry and UTF-8 on the command line and in the
// output.
constexpr const char* kSuccess = "The operation completed successfully.";
constexpr const char* kNotFound = "ERROR: The system was unable to find the specified registry key or value.";
constexpr int kFailure = 1;

// Writes by length and not as a format, so percent signs in registry data come out unchanged.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void PrintLine(const std::string& text) { Print(text + "\n"); }

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters lie outside a to z and stay
// as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// With an empty op the hint reads REG /?, with query it reads REG QUERY /?.
int InvalidSyntax(const std::string& op) {
  PrintLine("ERROR: Invalid syntax.");
  PrintLine("Type \"REG " + (op.empty() ? std::string() : Upper(op) + " ") + "/?\" for usage.");
  return kFailure;
}

int InvalidKey(const std::string& op) {
  PrintLine("ERROR: Invalid key name.");
  PrintLine("Type \"REG " + Upper(op) + " /?\" for usage.");
  return kFailure;
}

// Prints the message and returns kFailure, so callers can return its result directly. A missing
// key or value gets the fixed text, other codes the system's own.
int ReportError(LONG code) {
  if (code == ERROR_FILE_NOT_FOUND) {
    PrintLine(kNotFound);
    return kFailure;
  }
  WCHAR text[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, 512, nullptr);
  // System messages usually end in a line break, which the loop below strips because PrintLine
  // adds one.
  std::string message = n != 0 ? zyn::Utf16ToUtf8(std::u16string_view(text, n)) : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  // Reached when the system has no text for the code, which is then shown as a decimal number.
  if (message.empty()) message = "Error " + std::to_string(code) + ".";
  PrintLine("ERROR: " + message);
  return kFailure;
}

// Only y or yes, in either case, agrees. End of input counts as a refusal, so a command without
// input is canceled and does not wait.
bool AskYes(const std::string& question) {
  Print(question + " (Yes/No)? ");
  // The question ends without a line break, so buffered output could otherwise stay hidden while
  // the program waits.
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = Upper(answer);
  return answer == "Y" || answer == "YES";
}

// A key argument: its predefined root and the path below it.
struct KeyArg {
  HKEY root = nullptr;
  std::string rootName;  // long form, for output
  // Has no trailing backslash; empty means the root itself, which Add and Delete refuse.
  std::u16string path;
  std::string Display() const {
    return path.empty() ? rootName : rootName + "\\" + zyn::Utf16ToUtf8(path);
  }
};

bool ParseKey(const std::string& text, KeyArg& key) {
  const size_t cut = text.find('\\');
  // Without a backslash cut is npos, so substr takes the whole text as the root name and the path
  // stays empty.
  const std::string root = Upper(text.substr(0, cut));
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    key.root = HKEY_LOCAL_MACHINE;
    key.rootName = "HKEY_LOCAL_MACHINE";
  } else if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
    key.root = HKEY_CURRENT_USER;
    key.rootName = "HKEY_CURRENT_USER";
  } else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") {
    key.root = HKEY_CLASSES_ROOT;
    key.rootName = "HKEY_CLASSES_ROOT";
  } else {
    return false;
  }
  std::string path = cut == std::string::npos ? std::string() : text.substr(cut + 1);
  while (!path.empty() && path.back() == '\\') path.pop_back();
  key.path = zyn::Utf8ToUtf16(path);
  return true;
}

// The switches after KEY (and FILE for export).
struct Options {
  // Unset and empty differ: unset means no value was named, empty names the key's unnamed value.
  std::optional<std::string> value;  // /v NAME, or "" for /ve
  bool allValues = false;            // /va
  bool recurse = false;              // /s
  std::optional<std::string> type;   // /t
  std::optional<std::string> data;   // /d
  bool force = false;                // /f
  bool overwrite = false;            // /y
};

// Reads switches from index from on; allowed lists the operation's switches in lower case,
// separated by blanks. An unknown, repeated or conflicting switch, or a missing argument, returns
// false, and o may then be partly filled.
bool ParseOptions(const std::vector<std::string>& args, size_t from, const std::string& allowed, Options& o) {
  // The blanks around both texts make this a whole-word match, so v is not found inside ve.
  auto allow = [&](const char* name) { return (" " + allowed + " ").find(std::string(" ") + name + " ") != std::string::npos; };
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A dash works like a slash, so -f equals /f.
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) return false;
    const std::string sw = Upper(a.substr(1));
    // Takes the next argument as it stands, even one that begins with a slash: /d /f stores the
    // text /f. Moving i on keeps the loop from reading it as a switch; a value already set means
    // the switch was repeated.
    auto next = [&](std::optional<std::string>& into) {
      if (into || i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (sw == "V" && allow("v")) {
      if (o.allValues || !next(o.value)) return false;
    } else if (sw == "VE" && allow("ve")) {
      // The switches /v, /ve and /va exclude each other in either order, so o never holds both a
      // name and allValues.
      if (o.value || o.allValues) return false;
      o.value = std::string();
    } else if (sw == "VA" && allow("va")) {
      if (o.value || o.allValues) return false;
      o.allValues = true;
    } else if (sw == "S" && allow("s") && !o.recurse) {
      o.recurse = true;
    } else if (sw == "T" && allow("t")) {
      if (!next(o.type)) return false;
    } else if (sw == "D" && allow("d")) {
      if (!next(o.data)) return false;
    } else if (sw == "F" && allow("f") && !o.force) {
      o.force = true;
    } else if (sw == "Y" && allow("y") && !o.overwrite) {
      o.overwrite = true;
    } else {
      return false;
    }
  }
  return true;
}

// Closes a key at the end of a scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_ != nullptr) RegCloseKey(h_);
  }
  // Two holders of one handle would close it twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For one open call per Key: a second handle received here would replace the first without
  // closing it.
  HKEY* Receive() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// The data are the raw stored bytes, including any string terminators, so readers must check size
// and ending themselves.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// The stored spelling of a value name (names match without regard to case).
std::u16string StoredName(HKEY key, const std::u16string& name) {
  auto same = [](std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (zyn::ToLower(a[i]) != zyn::ToLower(b[i])) return false;
    return true;
  };
  std::vector<WCHAR> buffer(ZYN_REG_MAX_VALUE_NAME + 1);
  for (DWORD i = 0;; ++i) {
    // Goes in as the buffer's capacity and comes back as the name's length without the terminator,
    // so it is set anew for each call.
    DWORD chars = static_cast<DWORD>(buffer.size());
    // Any failure, the end of the list included, falls back to the spelling the caller gave.
    if (RegEnumValueW(key, i, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return name;
    if (same(std::u16string_view(buffer.data(), chars), name)) return std::u16string(buffer.data(), chars);
  }
}

// Offers a small buffer first and grows it on ERROR_MORE_DATA, which leaves the needed size in
// size. For 10 bytes of data the first call offers 2, the second 12, and the result is cut to 10.
// Further attempts cover a value that grows between calls; if it still does not fit, the caller
// gets ERROR_MORE_DATA.
LONG ReadValue(HKEY key, const std::u16string& name, Value& out) {
  DWORD size = 0;
  LONG rc = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 3; ++attempt) {
    out.data.resize(size + 2);
    size = static_cast<DWORD>(out.data.size());
    rc = RegQueryValueExW(key, name.c_str(), nullptr, &out.type, out.data.data(), &size);
    if (rc != ERROR_MORE_DATA) break;
  }
  if (rc != ERROR_SUCCESS) return rc;
  out.data.resize(size);
  out.name = name;
  return ERROR_SUCCESS;
}

// Enumerates names only and lets ReadValue fetch type and data, so the sizing is handled in one
// place. On an error, out keeps what was read so far.
LONG ListValues(HKEY key, std::vector<Value>& out) {
  std::vector<WCHAR> name(ZYN_REG_MAX_VALUE_NAME + 1);
  for (DWORD i = 0;; ++i) {
    DWORD chars = static_cast<DWORD>(name.size());
    LONG rc = RegEnumValueW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    Value v;
    rc = ReadValue(key, std::u16string(name.data(), chars), v);
    if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (rc != ERROR_SUCCESS) return rc;
    out.push_back(std::move(v));
  }
}

// Collects the names before a caller descends, so the enumeration is finished by the time subtrees
// are opened.
LONG ListSubKeys(HKEY key, std::vector<std::u16string>& out) {
  for (DWORD i = 0;; ++i) {
    WCHAR name[ZYN_REG_MAX_KEY_NAME + 1];
    DWORD chars = ZYN_REG_MAX_KEY_NAME + 1;
    LONG rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    out.emplace_back(name, chars);
  }
}

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    // A type without a name here is shown by number, for example 10 as 0xa.
    default: {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(type));
      return buf;
    }
  }
}

// Copies the bytes, since a byte buffer need not be aligned for 16-bit units. An odd last byte is
// dropped: 5 bytes give 2 units.
std::u16string Units(const std::vector<BYTE>& data) {
  std::u16string s(data.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), data.data(), s.size() * 2);
  return s;
}

// Bytes 01 and AB give 01AB, the form EncodeData reads for REG_BINARY.
std::string HexBytes(const std::vector<BYTE>& data) {
  std::string out;
  char buf[4];
  for (BYTE b : data) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

// A number whose data do not have the size of its type is shown as hex bytes, since copying a
// fixed size could read past the end.
std::string DataText(const Value& v) {
  char buf[32];
  switch (v.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = Units(v.data);
      // Stops at the first null; without one, find returns npos and substr keeps the whole text.
      return zyn::Utf16ToUtf8(s.substr(0, s.find(u'\0')));
    }
    case REG_MULTI_SZ: {
      // Trailing nulls are dropped first, so only those between strings are printed, as a
      // backslash and 0. The units a, null, b, null, null give a\0b.
      std::u16string s = Units(v.data);
      while (!s.empty() && s.back() == u'\0') s.pop_back();
      std::string out;
      size_t start = 0;
      for (;;) {
        size_t end = s.find(u'\0', start);
        out += zyn::Utf16ToUtf8(s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
        if (end == std::u16string::npos) break;
        out += "\\0";
        start = end + 1;
      }
      return out;
    }
    case REG_DWORD:
      if (v.data.size() == 4) {
        DWORD d;
        std::memcpy(&d, v.data.data(), 4);
        std::snprintf(buf, sizeof buf, "0x%x", d);
        return buf;
      }
      return HexBytes(v.data);
    case REG_QWORD:
      if (v.data.size() == 8) {
        ULONGLONG q;
        std::memcpy(&q, v.data.data(), 8);
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(q));
        return buf;
      }
      return HexBytes(v.data);
    default:
      return HexBytes(v.data);
  }
}

std::string ValueLine(const Value& v) {
  std::string name = v.name.empty() ? "(Default)" : zyn::Utf16ToUtf8(v.name);
  return "    " + name + "    " + TypeName(v.type) + "    " + DataText(v);
}

LONG OpenKey(const KeyArg& key, REGSAM access, Key& out) {
  // An empty path is passed as null, which opens the root itself.
  return RegOpenKeyExW(key.root, key.path.empty() ? nullptr : key.path.c_str(), 0, access, out.Receive());
}

// --- query ---

LONG QueryTree(HKEY key, const std::string& display, const Options& o, int& matches) {
  // Prints a key before its subkeys. The count in matches runs on through the whole recursion, and
  // Query reads it at the end.
  std::vector<Value> values;
  LONG rc;
  if (o.value) {
    Value v;
    rc = ReadValue(key, zyn::Utf8ToUtf16(*o.value), v);
    if (rc == ERROR_SUCCESS) {
      // Prints the name as the registry spells it, not as it was typed.
      v.name = StoredName(key, v.name);
      values.push_back(std::move(v));
    }
    else if (rc != ERROR_FILE_NOT_FOUND) return rc;
  } else if ((rc = ListValues(key, values)) != ERROR_SUCCESS) {
    return rc;
  }
  // Without a named value each key gets its heading, even an empty one; in a search only keys that
  // hold the value appear.
  if (!values.empty() || !o.value) {
    PrintLine("");
    PrintLine(display);
    for (const Value& v : values) PrintLine(ValueLine(v));
    matches += static_cast<int>(values.size());
  }
  std::vector<std::u16string> subKeys;
  if ((rc = ListSubKeys(key, subKeys)) != ERROR_SUCCESS) return rc;
  for (const auto& name : subKeys) {
    const std::string child = display + "\\" + zyn::Utf16ToUtf8(name);
    // Closed at the end of each pass, so the number of open handles grows with the depth of the
    // tree and not with its size.
    Key sub;
    rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, sub.Receive());
    // A subkey deleted since it was listed is skipped; any other error ends the whole query.
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = QueryTree(sub.get(), child, o, matches)) != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Prints a whole tree, a single value, or the key's values followed by the paths of its direct
// subkeys.
int Query(const KeyArg& keyArg, const Options& o) {
  Key key;
  LONG rc = OpenKey(keyArg, KEY_READ, key);
  if (rc != ERROR_SUCCESS) return ReportError(rc);
  const std::string display = keyArg.Display();
  if (o.recurse) {
    int matches = 0;
    if ((rc = QueryTree(key.get(), display, o, matches)) != ERROR_SUCCESS) return ReportError(rc);
    if (o.value) {
      // A search that finds nothing is a failure, although QueryTree itself succeeded.
      if (matches == 0) return ReportError(ERROR_FILE_NOT_FOUND);
      PrintLine("End of search: " + std::to_string(matches) + " match(es) found.");
    }
    return 0;
  }
  if (o.value) {
    Value v;
    if ((rc = ReadValue(key.get(), zyn::Utf8ToUtf16(*o.value), v)) != ERROR_SUCCESS) return ReportError(rc);
    v.name = StoredName(key.get(), v.name);
    PrintLine("");
    PrintLine(display);
    PrintLine(ValueLine(v));
    PrintLine("");
    return 0;
  }
  std::vector<Value> values;
  std::vector<std::u16string> subKeys;
  // Both lists are complete before the first line is printed, so a failed read prints only the
  // error.
  if ((rc = ListValues(key.get(), values)) != ERROR_SUCCESS || (rc = ListSubKeys(key.get(), subKeys)) != ERROR_SUCCESS)
    return ReportError(rc);
  PrintLine("");
  PrintLine(display);
  for (const Value& v : values) PrintLine(ValueLine(v));
  PrintLine("");
  for (const auto& name : subKeys) PrintLine(display + "\\" + zyn::Utf16ToUtf8(name));
  return 0;
}

// --- add ---

bool ParseNumber(const std::string& text, ULONGLONG max, ULONGLONG& out) {
  // The whole text must be digits, so signs and blanks are refused. The result is written only on
  // success.
  if (text.empty()) return false;
  int base = 10;
  size_t i = 0;
  // Asks for at least one digit after 0x; a bare 0x goes on as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  ULONGLONG value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    // Tests before multiplying, so value cannot overflow. With max 255 and base 16, FF passes
    // because 15 is not above (255 - 15) / 16 = 15, while a third digit fails because 255 is. This
    // needs max to be at least 15, or the subtraction would wrap.
    if (value > (max - digit) / static_cast<ULONGLONG>(base)) return false;
    value = value * static_cast<ULONGLONG>(base) + digit;
  }
  out = value;
  return true;
}

// Turns the /d text into the bytes to store; false means the text does not fit the type. Empty
// text fits the types handled here: a lone terminator for strings, zero for numbers, no bytes for
// binary.
bool EncodeData(DWORD type, const std::string& text, std::vector<BYTE>& out) {
  out.clear();
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::u16string s = zyn::Utf8ToUtf16(text);
      // The terminator is part of the stored data, so ab takes 6 bytes.
      s.push_back(u'\0');
      out.resize(s.size() * 2);
      std::memcpy(out.data(), s.data(), out.size());
      return true;
    }
    case REG_DWORD: {
      ULONGLONG v = 0;
      if (!text.empty() && !ParseNumber(text, 0xFFFFFFFFull, v)) return false;
      const auto d = static_cast<DWORD>(v);
      out.resize(4);
      std::memcpy(out.data(), &d, 4);
      return true;
    }
    case REG_QWORD: {
      ULONGLONG v = 0;
      if (!text.empty() && !ParseNumber(text, ~0ull, v)) return false;
      out.resize(8);
      std::memcpy(out.data(), &v, 8);
      return true;
    }
    case REG_BINARY: {
      // Each byte takes two digits, so an odd count is refused.
      if (text.size() % 2 != 0) return false;
      for (size_t i = 0; i < text.size(); i += 2) {
        ULONGLONG b = 0;
        // The prefix makes ParseNumber read the pair as hexadecimal: 1F becomes 31.
        if (!ParseNumber("0x" + text.substr(i, 2), 0xFF, b)) return false;
        out.push_back(static_cast<BYTE>(b));
      }
      return true;
    }
    default:
      return false;
  }
}

// Type, data and path are checked before the key is created, so a bad argument leaves the registry
// untouched.
int Add(const KeyArg& keyArg, const Options& o) {
  DWORD type = REG_SZ;
  if (o.type) {
    const std::string t = Upper(*o.type);
    if (t == "REG_SZ") type = REG_SZ;
    else if (t == "REG_EXPAND_SZ") type = REG_EXPAND_SZ;
    else if (t == "REG_DWORD") type = REG_DWORD;
    else if (t == "REG_QWORD") type = REG_QWORD;
    else if (t == "REG_BINARY") type = REG_BINARY;
    else return InvalidSyntax("add");
  }
  std::vector<BYTE> data;
  if (!EncodeData(type, o.data.value_or(""), data)) return InvalidSyntax("add");
  if (keyArg.path.empty()) return InvalidKey("add");

  Key key;
  // Opens the key if it exists and otherwise creates it with any missing parents. Read access is
  // needed for the existence check below.
  LONG rc = RegCreateKeyExW(keyArg.root, keyArg.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                            nullptr, key.Receive(), nullptr);
  if (rc != ERROR_SUCCESS) return ReportError(rc);
  // Without /v or /ve, /t or /d set the unnamed value; with none of them only the key is made.
  if (o.value || o.type || o.data) {
    const std::u16string name = zyn::Utf8ToUtf16(o.value.value_or(""));
    // The question is asked only without /f and only when the value is already there.
    if (!o.force && RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        !AskYes("Value " + (name.empty() ? std::string("(Default)") : *o.value) + " exists, overwrite")) {
      PrintLine("The operation was canceled by the user.");
      return kFailure;
    }
    rc = RegSetValueExW(key.get(), name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
    if (rc != ERROR_SUCCESS) return ReportError(rc);
  }
  PrintLine(kSuccess);
  return 0;
}

// --- delete ---

int Delete(const KeyArg& keyArg, const Options& o) {
  // Refuses a bare root for all forms of the command, single values included.
  if (keyArg.path.empty()) return InvalidKey("delete");
  LONG rc;
  if (!o.value && !o.allValues) {
    // Opened before the question, so a missing key is reported without asking the user first.
    Key probe;
    if ((rc = OpenKey(keyArg, KEY_READ, probe)) != ERROR_SUCCESS) return ReportError(rc);
    if (!o.force && !AskYes("Permanently delete the registry key " + keyArg.Display())) {
      PrintLine("The operation was canceled by the user.");
      return kFailure;
    }
    if ((rc = RegDeleteTreeW(keyArg.root, keyArg.path.c_str())) != ERROR_SUCCESS) return ReportError(rc);
    PrintLine(kSuccess);
    return 0;
  }
  Key key;
  if ((rc = OpenKey(keyArg, KEY_READ | KEY_WRITE, key)) != ERROR_SUCCESS) return ReportError(rc);
  if (o.allValues) {
    if (!o.force && !AskYes("Delete all values under the registry key " + keyArg.Display())) {
      PrintLine("The operation was canceled by the user.");
      return kFailure;
    }
    // The names are gathered before the first deletion, because deleting shifts the indexes the
    // enumeration counts by and values would be skipped.
    std::vector<Value> values;
    if ((rc = ListValues(key.get(), values)) != ERROR_SUCCESS) return ReportError(rc);
    for (const Value& v : values) {
      rc = RegDeleteValueW(key.get(), v.name.c_str());
      // A value that is already gone counts as deleted. Another error stops here, with the earlier
      // values already removed.
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return ReportError(rc);
    }
    PrintLine(kSuccess);
    return 0;
  }
  const std::u16string name = zyn::Utf8ToUtf16(*o.value);
  if ((rc = RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr)) != ERROR_SUCCESS)
    return ReportError(rc);
  if (!o.force && !AskYes("Delete the registry value " + (name.empty() ? std::string("(Default)") : *o.value))) {
    PrintLine("The operation was canceled by the user.");
    return kFailure;
  }
  if ((rc = RegDeleteValueW(key.get(), name.c_str())) != ERROR_SUCCESS) return ReportError(rc);
  PrintLine(kSuccess);
  return 0;
}

// --- export ---

std::string RegString(const std::u16string& s) {
  // Escapes backslashes and quotes, so C:\a is written as C:\\a between quotes. Working byte by
  // byte is correct, because UTF-8 never uses these two ASCII bytes inside a longer character.
  std::string out = "\"";
  for (char c : zyn::Utf16ToUtf8(s)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "hex:" or "hex(N):" and the bytes, wrapped as the platform's editor wraps them.
std::string RegHex(const std::string& prefix, const std::vector<BYTE>& data, size_t column) {
  std::string out = prefix;
  // The caller passes the width already used by the name and the equals sign, so the first line
  // wraps at the same limit as the others.
  column += prefix.size();
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", data[i]);
    out += buf;
    column += 2;
    if (i + 1 < data.size()) {
      out += ',';
      ++column;
      // Tested after a comma, so a line breaks between bytes and never after the last. A continued
      // line starts at column 2 and gains 3 per byte, so it breaks after 25 bytes, at column 77.
      if (column > 76) {
        out += "\\\r\n  ";
        column = 2;
      }
    }
  }
  return out;
}

std::string RegValueLine(const Value& v) {
  std::string line = v.name.empty() ? "@" : RegString(v.name);
  line += '=';
  const std::u16string units = Units(v.data);
  // True when the only null is the last unit and no odd byte is left over. Quoting other data
  // would lose the missing or extra terminator, so such a REG_SZ is written as hex(1): with its
  // exact bytes.
  const bool cleanString = v.data.size() % 2 == 0 && !units.empty() && units.back() == u'\0' &&
                           units.find(u'\0') == units.size() - 1;
  if (v.type == REG_SZ && cleanString) {
    line += RegString(units.substr(0, units.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    DWORD d;
    std::memcpy(&d, v.data.data(), 4);
    char buf[24];
    std::snprintf(buf, sizeof buf, "dword:%08x", d);
    line += buf;
  } else if (v.type == REG_BINARY) {
    line += RegHex("hex:", v.data, line.size());
  } else {
    char prefix[24];
    // The type number is in hexadecimal: REG_EXPAND_SZ gives hex(2): and REG_QWORD gives hex(b):.
    // A REG_DWORD of the wrong size also ends up here, as hex(4):.
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(v.type));
    line += RegHex(prefix, v.data, line.size());
  }
  return line;
}

// Appends the key's section and then those of its subkeys, parents first. After an error out holds
// a partial text, which Export does not write.
LONG ExportTree(HKEY key, const std::string& display, std::string& out) {
  out += "[" + display + "]\r\n";
  std::vector<Value> values;
  LONG rc = ListValues(key, values);
  if (rc != ERROR_SUCCESS) return rc;
  for (const Value& v : values) out += RegValueLine(v) + "\r\n";
  out += "\r\n";
  std::vector<std::u16string> subKeys;
  if ((rc = ListSubKeys(key, subKeys)) != ERROR_SUCCESS) return rc;
  for (const auto& name : subKeys) {
    Key sub;
    rc = RegOpenKeyExW(key, name.c_str(), 0, KEY_READ, sub.Receive());
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return rc;
    if ((rc = ExportTree(sub.get(), display + "\\" + zyn::Utf16ToUtf8(name), out)) != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Builds the whole text in memory before it touches the file, so a registry error leaves an
// existing file as it was.
int Export(const KeyArg& keyArg, const std::string& file, const Options& o) {
  Key key;
  LONG rc = OpenKey(keyArg, KEY_READ, key);
  if (rc != ERROR_SUCCESS) return ReportError(rc);
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  if ((rc = ExportTree(key.get(), keyArg.Display(), text)) != ERROR_SUCCESS) return ReportError(rc);
  if (!o.overwrite && std::ifstream(file).good() && !AskYes("File " + file + " already exists. Overwrite")) {
    PrintLine("The operation was canceled by the user.");
    return kFailure;
  }
  // Binary mode keeps the line ends exactly as built; text mode on Windows would add a second
  // carriage return.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // Checked after close, so a failed open, write or final flush is caught by this one test.
  if (!out) {
    PrintLine("ERROR: Unable to write to the file " + file + ".");
    return kFailure;
  }
  PrintLine(kSuccess);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return InvalidSyntax("");
  const std::string op = Upper(args[0]);
  // Checked before the argument count, so an unknown operation gets the general hint and a known
  // one without a key gets its own.
  if (op != "QUERY" && op != "ADD" && op != "DELETE" && op != "EXPORT") return InvalidSyntax("");
  if (args.size() < 2) return InvalidSyntax(op);
  KeyArg key;
  if (!ParseKey(args[1], key)) return InvalidKey(op);
  Options o;
  if (op == "QUERY") {
    if (!ParseOptions(args, 2, "v ve s", o)) return InvalidSyntax(op);
    return Query(key, o);
  }
  if (op == "ADD") {
    if (!ParseOptions(args, 2, "v ve t d f", o)) return InvalidSyntax(op);
    return Add(key, o);
  }
  if (op == "DELETE") {
    if (!ParseOptions(args, 2, "v ve va f", o)) return InvalidSyntax(op);
    return Delete(key, o);
  }
  // Only export is left here; its FILE is args[2], so the switches start at index 3.
  if (args.size() < 3 || !ParseOptions(args, 3, "y", o)) return InvalidSyntax(op);
  return Export(key, args[2], o);
}
