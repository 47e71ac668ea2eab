// Out-of-line members of CStringT.
#include "platform/base/strings.h"

// Walks both strings in step until the folded units differ or both end; a null `s` compares as the
// empty string. "ab" against "ABC" reaches 0 against 'c' and gives -1.
template <typename CharT>
int CStringT<CharT>::CompareNoCase(const CharT* s) const {
  const CharT* a = m_s.c_str();
  const CharT* b = s ? s : EmptyLiteral();
  for (;; ++a, ++b) {
    // Going through the unsigned type keeps a byte such as 0xE9 at 0x00E9; where char is signed, a
    // direct cast would make it 0xFFE9 and change the order.
    auto x = zyn::ToLower(static_cast<char16_t>(static_cast<std::make_unsigned_t<CharT>>(*a)));
    auto y = zyn::ToLower(static_cast<char16_t>(static_cast<std::make_unsigned_t<CharT>>(*b)));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// The narrow form changes ASCII letters only, so bytes of a UTF-8 sequence pass untouched.
template <typename CharT>
CStringT<CharT>& CStringT<CharT>::MakeUpper() {
  for (auto& c : m_s) {
    if constexpr (sizeof(CharT) == 1) {
      if (c >= 'a' && c <= 'z') c = static_cast<CharT>(c - 32);
    } else {
      c = zyn::ToUpper(c);
    }
  }
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::MakeLower() {
  for (auto& c : m_s) {
    if constexpr (sizeof(CharT) == 1) {
      if (c >= 'A' && c <= 'Z') c = static_cast<CharT>(c + 32);
    } else {
      c = zyn::ToLower(c);
    }
  }
  return *this;
}

namespace {
template <typename CharT>
bool IsSpace(CharT c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimLeft() {
  size_t i = 0;
  while (i < m_s.size() && IsSpace(m_s[i])) ++i;
  m_s.erase(0, i);
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimRight() {
  while (!m_s.empty() && IsSpace(m_s.back())) m_s.pop_back();
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimLeft(CharT ch) {
  size_t i = 0;
  while (i < m_s.size() && m_s[i] == ch) ++i;
  m_s.erase(0, i);
  return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimRight(CharT ch) {
  while (!m_s.empty() && m_s.back() == ch) m_s.pop_back();
  return *this;
}

template <typename CharT>
int CStringT<CharT>::Replace(CharT from, CharT to) {
  int n = 0;
  for (auto& c : m_s) {
    if (c == from) {
      c = to;
      ++n;
    }
  }
  return n;
}

template <typename CharT>
int CStringT<CharT>::Replace(const CharT* from, const CharT* to) {
  // An empty search text would be found at every position, and the loop might never end.
  if (from == nullptr || *from == 0) return 0;
  // Copied first, so pointers into this very string stay usable while m_s changes.
  string_type f(from), t(to ? to : EmptyLiteral());
  int n = 0;
  // The search resumes behind the inserted text, so a replacement containing `from` is not
  // replaced again: "a" to "aa" in "aba" gives "aabaa" and 2.
  for (size_t pos = m_s.find(f); pos != string_type::npos; pos = m_s.find(f, pos + t.size())) {
    m_s.replace(pos, f.size(), t);
    ++n;
  }
  return n;
}

template <typename CharT>
int CStringT<CharT>::Remove(CharT ch) {
  size_t before = m_s.size();
  std::erase(m_s, ch);
  return static_cast<int>(before - m_s.size());
}

// A count beyond the tail is cut by erase: index 4, count 10 on "abcdef" leaves "abcd" and returns
// 4.
template <typename CharT>
int CStringT<CharT>::Delete(int index, int count) {
  if (index < 0) index = 0;
  if (count > 0 && static_cast<size_t>(index) < m_s.size()) m_s.erase(static_cast<size_t>(index), count);
  return GetLength();
}

template <typename CharT>
int CStringT<CharT>::Insert(int index, CharT ch) {
  m_s.insert(Clamp(index), 1, ch);
  return GetLength();
}

template <typename CharT>
int CStringT<CharT>::Insert(int index, const CharT* s) {
  if (s) m_s.insert(Clamp(index), s);
  return GetLength();
}

// `start` is the cursor between calls, -1 once nothing is left. Runs of separators yield no empty
// tokens: "a,,b" with "," gives "a" and start 2, then "b" and start 5, then an empty string and
// -1.
template <typename CharT>
CStringT<CharT> CStringT<CharT>::Tokenize(const CharT* tokens, int& start) const {
  if (start < 0 || static_cast<size_t>(start) >= m_s.size()) {
    start = -1;
    return CStringT();
  }
  string_type set(tokens ? tokens : EmptyLiteral());
  size_t from = m_s.find_first_not_of(set, static_cast<size_t>(start));
  if (from == string_type::npos) {
    start = -1;
    return CStringT();
  }
  size_t to = m_s.find_first_of(set, from);
  if (to == string_type::npos) to = m_s.size();
  start = static_cast<int>(to + 1);
  return CStringT(m_s.substr(from, to - from));
}

// Growing fills with zeros and counts them in the size, so a ReleaseBuffer call must follow the
// writing to set the real length.
template <typename CharT>
CharT* CStringT<CharT>::GetBuffer(int minLength) {
  if (minLength > 0 && static_cast<size_t>(minLength) > m_s.size()) m_s.resize(static_cast<size_t>(minLength));
  return m_s.data();
}

template <typename CharT>
void CStringT<CharT>::ReleaseBuffer(int newLength) {
  // A negative length means "up to the first zero": after GetBuffer(260) and writing "abc", the
  // size drops from 260 to 3.
  if (newLength < 0) {
    size_t n = 0;
    while (n < m_s.size() && m_s[n] != 0) ++n;
    m_s.resize(n);
  } else {
    m_s.resize(Clamp(newLength));
  }
}

// The member bodies are visible only here, so a further character type needs its own line.
template class CStringT<char16_t>;
template class CStringT<char>;
