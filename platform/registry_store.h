// The registry's SQLite store: keys and values by id, one database file per registry root, shared by
// every process. Names are kept as the exact UTF-16 units given, and looked up by their folded form.
// Every method returns a Win32 error code.
#pragma once

#include "platform/base.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zyn::registry {

using KeyId = int64_t;
using Path = std::vector<std::u16string_view>;

inline constexpr KeyId kMachineRootId = 1;
inline constexpr KeyId kUserRootId = 2;

// The lookup form of a name: zyn::ToLower of every UTF-16 unit, as big-endian bytes (so that byte order is
// unit order).
void FoldName(std::u16string_view name, std::string& out);

struct SubKeyName {
  std::string folded;
  std::u16string name;
};

struct ValueEntry {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
  int64_t seq = 0;  // its place in creation order
};

struct KeyCounts {
  DWORD subKeys = 0;
  DWORD maxSubKeyLen = 0;    // characters
  DWORD values = 0;
  DWORD maxValueNameLen = 0; // characters
  DWORD maxValueLen = 0;     // bytes
};

class Store {
 public:
  // The store of the current environment's registry directory (ZYNMQT_ROOT, else the user's data folder),
  // opened on first use and kept for the life of the process.
  static std::shared_ptr<Store> ForEnvironment(LONG& error);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // ERROR_SUCCESS when the key exists, ERROR_KEY_DELETED otherwise.
  LONG KeyExists(KeyId id);
  // Walks `path` below `from`. ERROR_FILE_NOT_FOUND when a component is missing, ERROR_KEY_DELETED when `from`
  // itself is gone.
  LONG FindPath(KeyId from, const Path& path, KeyId& id);
  // Like FindPath, creating missing keys (in one transaction). `created` tells whether the last one was new.
  LONG CreatePath(KeyId from, const Path& path, KeyId& id, bool& created);
  // Deletes the key at `path` below `from`; ERROR_ACCESS_DENIED when it has subkeys.
  LONG DeleteKey(KeyId from, const Path& path);
  // Deletes the key at `path` below `from` with everything below it; with `keepKey` only its values and
  // subkeys go. A root key always stays.
  LONG DeleteTree(KeyId from, const Path& path, bool keepKey);

  // Reads a value with RegQueryValueExW's size rules (null data: size only; too small: ERROR_MORE_DATA and the
  // size needed).
  LONG ReadValue(KeyId key, std::u16string_view name, DWORD* type, BYTE* data, DWORD* size);
  LONG WriteValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size);
  LONG DeleteValue(KeyId key, std::u16string_view name);
  // The value at `index` in creation order; ERROR_NO_MORE_ITEMS past the end. Costs time linear in `index`.
  LONG EnumValue(KeyId key, DWORD index, ValueEntry& out);
  // The first value created after the one of sequence `afterSeq`; ERROR_NO_MORE_ITEMS when there is none.
  LONG NextValue(KeyId key, int64_t afterSeq, ValueEntry& out);
  // The subkey at `index` in folded-name order; ERROR_NO_MORE_ITEMS past the end. Costs time linear in `index`.
  LONG EnumSubKey(KeyId key, DWORD index, SubKeyName& out);
  // The first subkey whose folded name follows `afterFolded`; ERROR_NO_MORE_ITEMS when there is none.
  LONG NextSubKey(KeyId key, const std::string& afterFolded, SubKeyName& out);
  // All subkeys in folded-name order.
  LONG ListSubKeys(KeyId key, std::vector<SubKeyName>& out);
  LONG Counts(KeyId key, KeyCounts& counts);

 private:
  enum Stmt {
    kFindChild,
    kInsertChild,
    kKeyExists,
    kHasChildren,
    kDeleteKeyRow,
    kDescendants,
    kDeleteValuesOf,
    kReadValue,
    kWriteValue,
    kDeleteValue,
    kEnumValue,
    kNextValue,
    kEnumSubKey,
    kNextSubKey,
    kListSubKeys,
    kCountKeys,
    kCountValues,
    kBegin,
    kCommit,
    kRollback,
    kStmtCount
  };
  class Transaction;
  friend class Transaction;

  Store() = default;
  LONG Open(const std::string& file);
  sqlite3_stmt* Get(Stmt which);
  LONG KeyExistsLocked(KeyId id);
  LONG FindChildLocked(KeyId parent, std::u16string_view name, KeyId& id);
  LONG FindPathLocked(KeyId from, const Path& path, KeyId& id);
  LONG DeleteSubtreeLocked(KeyId key, bool withKey);
  // Runs `which` with `key` as ?1 (`bind` binds the rest) and hands its one row to `read`; ERROR_NO_MORE_ITEMS
  // when there is none and the key still exists.
  template <typename Bind, typename Read>
  LONG EntryLocked(Stmt which, KeyId key, Bind bind, Read read);

  std::mutex mu_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kStmtCount] = {};
  std::string fold_;  // scratch for folded names, under mu_
  long pid_ = 0;
};

}  // namespace zyn::registry
