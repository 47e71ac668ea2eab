// The Reg* functions over the store: predefined keys, path rules, access checks and the merged class view.
#include "platform/registry.h"
#include "platform/registry_handles.h"
#include "platform/registry_store.h"

#include <cstring>
#include <new>
#include <vector>

using zyn::registry::EnumCursor;
using zyn::registry::KeyCounts;
using zyn::registry::KeyId;
using zyn::registry::KeyObject;
using zyn::registry::kMachineRootId;
using zyn::registry::kUserRootId;
using zyn::registry::Path;
using zyn::registry::Store;
using zyn::registry::SubKeyName;
using zyn::registry::ValueEntry;

namespace {

// Chooses the side that class-view writes and deletes go to on this thread; reads consult both
// sides whatever it says.
thread_local bool t_classesPerUser = false;

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericExecute = 0x20000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Runs one API call: the result is returned and, on failure, set as the last error; an exception never leaves.
template <typename F>
LONG Run(F&& body) noexcept {
  LONG rc;
  try {
    rc = body();
  } catch (const std::bad_alloc&) {
    rc = ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    rc = ERROR_GEN_FAILURE;
  }
  if (rc != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(rc));
  return rc;
}

// Drops the two WOW64 view bits, as there is one view, and adds the specific rights that generic
// bits stand for. Generic read, 0x80000000, gains KEY_READ (0x20019), which contains
// KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS but not KEY_SET_VALUE.
REGSAM NormalizeAccess(REGSAM access) {
  access &= ~static_cast<REGSAM>(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (access & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
  if (access & (kGenericRead | kGenericExecute)) access |= KEY_READ;
  if (access & kGenericWrite) access |= KEY_WRITE;
  return access;
}

bool IsClassesRoot(HKEY key) { return key == HKEY_CLASSES_ROOT; }

// Turns a handle into the object the calls work on. A predefined key gets a new object with full
// access on each call and does not enter the handle table; other handles are looked up there. The
// shared pointer keeps the object alive for the rest of the call even if another thread closes the
// handle.
LONG Acquire(HKEY key, std::shared_ptr<const KeyObject>& out) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) {
    LONG err = ERROR_SUCCESS;
    auto root = std::make_shared<KeyObject>();
    root->store = Store::ForEnvironment(err);
    if (!root->store) return err != ERROR_SUCCESS ? err : ERROR_CANTOPEN;
    root->access = KEY_ALL_ACCESS;
    root->id = key == HKEY_LOCAL_MACHINE ? kMachineRootId : kUserRootId;
    root->classes = key == HKEY_CLASSES_ROOT;
    out = std::move(root);
    return ERROR_SUCCESS;
  }
  out = zyn::registry::FindHandle(key);
  return out ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Splits a subkey path at backslashes. A trailing backslash (or a repeated one) adds no component, a leading one
// is refused as the platform does (except once below HKCR), a component longer than ZYN_REG_MAX_KEY_NAME is
// refused. A null or empty path has no components.
LONG SplitPath(LPCWSTR subKey, bool classesRoot, Path& out) {
  out.clear();
  if (subKey == nullptr) return ERROR_SUCCESS;
  std::u16string_view rest(subKey);
  // Only one is removed: below HKCR, \CLSID works like CLSID, while two leading backslashes still
  // reach the refusal on the next line.
  if (classesRoot && !rest.empty() && rest.front() == u'\\') rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == u'\\') return ERROR_BAD_PATHNAME;
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    std::u16string_view part = rest.substr(0, cut);
    if (part.size() > ZYN_REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    if (!part.empty()) out.push_back(part);
    // Needed before the next step: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return ERROR_SUCCESS;
}

std::u16string_view ValueName(LPCWSTR name) { return name != nullptr ? std::u16string_view(name) : std::u16string_view(); }

// The store path of a class-view key on either side: Software\Classes, the key's path, then `more`.
Path ClassesPath(const KeyObject& key, const Path& more = {}) {
  Path path{u"Software", u"Classes"};
  for (const auto& part : key.path) path.push_back(part);
  for (auto part : more) path.push_back(part);
  return path;
}

// Asked at the time of each write, not when the key is opened, so a key opened before a mode
// change writes to the new side after it.
KeyId ClassesWriteRoot() { return t_classesPerUser ? kUserRootId : kMachineRootId; }

// The store key that reads of a class-view path see: the user's where it exists, else the machine's.
LONG ClassesReadKey(Store& store, const Path& path, KeyId& id) {
  LONG err = store.FindPath(kUserRootId, path, id);
  // The user side answers for the whole key, so the machine key's values are hidden once a user
  // key exists. Errors other than not-found are returned at once, to keep a failing store from
  // looking like a missing user key.
  if (err != ERROR_FILE_NOT_FOUND) return err;
  return store.FindPath(kMachineRootId, path, id);
}

// The store key a read of `key` goes to. ERROR_FILE_NOT_FOUND only for the class root when neither side has
// Software\Classes (it reads as an empty key); a deleted class-view key is ERROR_KEY_DELETED.
LONG ReadKey(const KeyObject& key, KeyId& id) {
  if (!key.classes) {
    id = key.id;
    return ERROR_SUCCESS;
  }
  LONG err = ClassesReadKey(*key.store, ClassesPath(key), id);
  // A class-view handle keeps a path that is resolved anew on every read, so no match for a
  // non-empty path means the key went away after it was opened.
  if (err == ERROR_FILE_NOT_FOUND && !key.path.empty()) return ERROR_KEY_DELETED;
  return err;
}

// The store key a value write of `key` goes to: for the class view the side of the calling thread's mode, made
// there when the key is seen on the other side only.
LONG WriteKey(const KeyObject& key, KeyId& id) {
  if (!key.classes) {
    id = key.id;
    return ERROR_SUCCESS;
  }
  const Path path = ClassesPath(key);
  LONG err = key.store->FindPath(ClassesWriteRoot(), path, id);
  if (err != ERROR_FILE_NOT_FOUND) return err;
  KeyId seen = 0;
  // Checks that the key still exists on one side before making it, since CreatePath would
  // otherwise bring a deleted key back. HKCR itself is exempt and gets its Software\Classes
  // created.
  if (!key.path.empty() && (err = ClassesReadKey(*key.store, path, seen)) != ERROR_SUCCESS)
    return err == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : err;
  bool created = false;
  // A key seen only under HKLM and written in per-user mode is created under HKCU; from then on
  // ClassesReadKey finds the user key first, so reads go there.
  return key.store->CreatePath(ClassesWriteRoot(), path, id, created);
}

// The store keys of both sides of a class-view key (0 for a side without it); ERROR_KEY_DELETED when neither
// has it (except for the class root itself).
LONG ClassesSides(const KeyObject& key, KeyId& user, KeyId& machine) {
  const Path path = ClassesPath(key);
  KeyId* sides[2] = {&user, &machine};
  const KeyId roots[2] = {kUserRootId, kMachineRootId};
  for (int i = 0; i < 2; ++i) {
    *sides[i] = 0;
    LONG err = key.store->FindPath(roots[i], path, *sides[i]);
    if (err == ERROR_FILE_NOT_FOUND) *sides[i] = 0;
    else if (err != ERROR_SUCCESS) return err;
  }
  if (user == 0 && machine == 0 && !key.path.empty()) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Subkeys of a class-view key: both sides merged by folded name, the user's spelling first.
LONG MergedSubKeys(const KeyObject& key, std::vector<SubKeyName>& out) {
  out.clear();
  KeyId ids[2] = {0, 0};
  LONG err = ClassesSides(key, ids[0], ids[1]);
  if (err != ERROR_SUCCESS) return err;
  std::vector<SubKeyName> sides[2];
  for (int i = 0; i < 2; ++i) {
    if (ids[i] != 0 && (err = key.store->ListSubKeys(ids[i], sides[i])) != ERROR_SUCCESS) return err;
  }
  size_t u = 0, m = 0;
  const auto& user = sides[0];
  const auto& machine = sides[1];
  while (u < user.size() || m < machine.size()) {
    if (m == machine.size() || (u < user.size() && user[u].folded <= machine[m].folded)) {
      if (m < machine.size() && user[u].folded == machine[m].folded) ++m;
      out.push_back(user[u++]);
    } else {
      out.push_back(machine[m++]);
    }
  }
  return ERROR_SUCCESS;
}

// The subkey at `index` of a class-view key, through the handle's cursor: the next index merges the two sides'
// next names after the last one returned (the user's spelling first), any other index lists both sides.
LONG MergedSubKeyAt(const KeyObject& key, DWORD index, SubKeyName& out) {
  KeyId user = 0, machine = 0;
  LONG err = ClassesSides(key, user, machine);
  if (err != ERROR_SUCCESS) return err;
  EnumCursor& cursor = key.subKeys;
  if (cursor.Continues(user, machine, index)) {
    SubKeyName next[2];
    bool found[2] = {false, false};
    const KeyId sides[2] = {user, machine};
    for (int i = 0; i < 2; ++i) {
      if (sides[i] == 0) continue;
      err = key.store->NextSubKey(sides[i], cursor.folded, next[i]);
      if (err == ERROR_SUCCESS) found[i] = true;
      else if (err != ERROR_NO_MORE_ITEMS) return err;
    }
    if (!found[0] && !found[1]) return ERROR_NO_MORE_ITEMS;
    out = std::move(found[0] && (!found[1] || next[0].folded <= next[1].folded) ? next[0] : next[1]);
  } else {
    std::vector<SubKeyName> merged;
    if ((err = MergedSubKeys(key, merged)) != ERROR_SUCCESS) return err;
    if (index >= merged.size()) return ERROR_NO_MORE_ITEMS;
    out = std::move(merged[index]);
  }
  cursor = EnumCursor{true, user, machine, index, 0, out.folded};
  return ERROR_SUCCESS;
}

// The subkey at `index` of a store key, through the handle's cursor.
LONG SubKeyAt(const KeyObject& key, DWORD index, SubKeyName& out) {
  EnumCursor& cursor = key.subKeys;
  const LONG err = cursor.Continues(key.id, 0, index) ? key.store->NextSubKey(key.id, cursor.folded, out)
                                                      : key.store->EnumSubKey(key.id, index, out);
  if (err == ERROR_SUCCESS) cursor = EnumCursor{true, key.id, 0, index, 0, out.folded};
  return err;
}

// The value at `index` of the store key `id` that `key` reads, through the handle's cursor.
LONG ValueAt(const KeyObject& key, KeyId id, DWORD index, ValueEntry& out) {
  EnumCursor& cursor = key.values;
  const LONG err = cursor.Continues(id, 0, index) ? key.store->NextValue(id, cursor.seq, out)
                                                  : key.store->EnumValue(id, index, out);
  if (err == ERROR_SUCCESS) cursor = EnumCursor{true, id, 0, index, out.seq, {}};
  return err;
}

// On entry *chars counts the room including the terminating zero, on success it returns the length
// without it: CLSID needs 6 and reports 5. If the room is too small, neither the buffer nor *chars
// is changed.
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD chars) {
  if (static_cast<size_t>(*chars) < name.size() + 1) return ERROR_MORE_DATA;
  if (!name.empty()) std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = u'\0';
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Fills in what open and create share; the caller still has to set id, or path for the class view.
// Rights come from the requested mask, not from the parent's.
std::shared_ptr<KeyObject> NewKey(const KeyObject& parent, REGSAM access) {
  auto key = std::make_shared<KeyObject>();
  key->store = parent.store;
  key->classes = parent.classes;
  key->access = NormalizeAccess(access);
  return key;
}

// Makes owned strings, so the key's path does not depend on the caller's subKey buffer after the
// call.
void AppendPath(std::vector<std::u16string>& to, const Path& parts) {
  for (auto part : parts) to.emplace_back(part);
}

DWORD TypeFlag(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

// Closes a key opened for one call.
class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  HKEY* Receive() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

// The setting lasts until the same thread changes it, so a caller that turns it on has to turn it
// off again when its registration is done.
void ZynSetClassesRootPerUser(bool perUser) { t_classesPerUser = perUser; }

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
  return Run([&]() -> LONG {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::shared_ptr<const KeyObject> parent;
    LONG err = Acquire(key, parent);
    if (err != ERROR_SUCCESS) return err;
    Path parts;
    if ((err = SplitPath(subKey, IsClassesRoot(key), parts)) != ERROR_SUCCESS) return err;
    auto opened = NewKey(*parent, access);
    if (parent->classes) {
      // Class-view keys are stored by path and not by id, because the side that answers can change
      // between calls.
      opened->path = parent->path;
      AppendPath(opened->path, parts);
      KeyId id = 0;
      // HKCR itself opens even when neither side has Software\Classes; its reads then treat it as
      // an empty key. Any longer path must exist on one of the two sides.
      if (!opened->path.empty() && (err = ClassesReadKey(*parent->store, ClassesPath(*opened), id)) != ERROR_SUCCESS)
        return err;
    } else if ((err = parent->store->FindPath(parent->id, parts, opened->id)) != ERROR_SUCCESS) {
      return err;
    }
    *result = zyn::registry::InsertHandle(std::move(opened));
    return ERROR_SUCCESS;
  });
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*className*/, DWORD /*options*/,
                     REGSAM access, SECURITY_ATTRIBUTES* /*security*/, PHKEY result, LPDWORD disposition) {
  return Run([&]() -> LONG {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::shared_ptr<const KeyObject> parent;
    LONG err = Acquire(key, parent);
    if (err != ERROR_SUCCESS) return err;
    Path parts;
    if ((err = SplitPath(subKey, IsClassesRoot(key), parts)) != ERROR_SUCCESS) return err;
    auto created = NewKey(*parent, access);
    bool isNew = false;
    if (parent->classes) {
      created->path = parent->path;
      AppendPath(created->path, parts);
      KeyId id = 0;
      // Creation looks at the write side alone: a key present only under HKLM counts as new in
      // per-user mode. The id is dropped, since later calls resolve the path again.
      err = parent->store->CreatePath(ClassesWriteRoot(), ClassesPath(*created), id, isNew);
    } else {
      err = parent->store->CreatePath(parent->id, parts, created->id, isNew);
    }
    if (err != ERROR_SUCCESS) return err;
    if (disposition != nullptr) *disposition = isNew ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = zyn::registry::InsertHandle(std::move(created));
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY key) {
  return Run([&]() -> LONG {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    return zyn::registry::RemoveHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  return Run([&]() -> LONG {
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    const std::u16string_view name = ValueName(valueName);
    // RegSetValueExW refuses such a long name, so no value can have it and the answer is not found
    // instead of a bad parameter.
    if (name.size() > ZYN_REG_MAX_VALUE_NAME) return ERROR_FILE_NOT_FOUND;
    KeyId id = 0;
    if ((err = ReadKey(*k, id)) != ERROR_SUCCESS) return err;
    return k->store->ReadValue(id, name, type, data, dataSize);
  });
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data, DWORD dataSize) {
  return Run([&]() -> LONG {
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::u16string_view name = ValueName(valueName);
    if (name.size() > ZYN_REG_MAX_VALUE_NAME || dataSize > ZYN_REG_MAX_VALUE_DATA) return ERROR_INVALID_PARAMETER;
    if (data == nullptr && dataSize != 0) return ERROR_NOACCESS;
    KeyId id = 0;
    // Comes after the argument checks because WriteKey can create the key; a refused call must
    // leave nothing behind.
    if ((err = WriteKey(*k, id)) != ERROR_SUCCESS) return err;
    return k->store->WriteValue(id, name, type, data, dataSize);
  });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return Run([&]() -> LONG {
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    if (!(k->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::u16string_view name = ValueName(valueName);
    if (name.size() > ZYN_REG_MAX_VALUE_NAME) return ERROR_FILE_NOT_FOUND;
    KeyId id = k->id;
    // Looks the key up with FindPath and not WriteKey, which could create it just to delete a
    // value. A value that exists only on the other side is not found.
    if (k->classes && (err = k->store->FindPath(ClassesWriteRoot(), ClassesPath(*k), id)) != ERROR_SUCCESS) return err;
    return k->store->DeleteValue(id, name);
  });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  return Run([&]() -> LONG {
    // The key to delete is always named: an empty name never deletes the key at hand.
    if (subKey == nullptr || *subKey == u'\0') return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    Path parts;
    if ((err = SplitPath(subKey, IsClassesRoot(key), parts)) != ERROR_SUCCESS) return err;
    // Below HKCR a lone backslash passes the check above yet names nothing; without this,
    // Software\Classes itself would be the target.
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    if (k->classes) return k->store->DeleteKey(ClassesWriteRoot(), ClassesPath(*k, parts));
    return k->store->DeleteKey(k->id, parts);
  });
}

LONG RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM /*access*/, DWORD /*reserved*/) {
  return RegDeleteKeyW(key, subKey);
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return Run([&]() -> LONG {
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    Path parts;
    if ((err = SplitPath(subKey, IsClassesRoot(key), parts)) != ERROR_SUCCESS) return err;
    // The last argument is needed because the full path starts with Software\Classes even when no
    // subkey was named, so the store could not tell that case from the path.
    if (k->classes) return k->store->DeleteTree(ClassesWriteRoot(), ClassesPath(*k, parts), parts.empty());
    return k->store->DeleteTree(k->id, parts, parts.empty());
  });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
  return Run([&]() -> LONG {
    if (valueName == nullptr || valueNameChars == nullptr || reserved != nullptr ||
        (data != nullptr && dataSize == nullptr))
      return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    KeyId id = 0;
    err = ReadKey(*k, id);
    if (err == ERROR_FILE_NOT_FOUND) return ERROR_NO_MORE_ITEMS;
    if (err != ERROR_SUCCESS) return err;
    ValueEntry entry;
    {
      std::lock_guard<std::mutex> lock(k->cursorMu);
      if ((err = ValueAt(*k, id, index, entry)) != ERROR_SUCCESS) return err;
    }
    const std::vector<BYTE>& bytes = entry.data;
    if ((err = CopyName(entry.name, valueName, valueNameChars)) != ERROR_SUCCESS) return err;
    if (type != nullptr) *type = entry.type;
    if (dataSize != nullptr) {
      const auto length = static_cast<DWORD>(bytes.size());
      if (data != nullptr) {
        if (*dataSize < length) {
          *dataSize = length;
          return ERROR_MORE_DATA;
        }
        if (length != 0) std::memcpy(data, bytes.data(), length);
      }
      *dataSize = length;
    }
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved, LPWSTR className,
                   LPDWORD classChars, FILETIME* /*lastWrite*/) {
  return Run([&]() -> LONG {
    if (name == nullptr || nameChars == nullptr || reserved != nullptr) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    if (!(k->access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    SubKeyName found;
    {
      std::lock_guard<std::mutex> lock(k->cursorMu);
      err = k->classes ? MergedSubKeyAt(*k, index, found) : SubKeyAt(*k, index, found);
      if (err != ERROR_SUCCESS) return err;
    }
    if ((err = CopyName(found.name, name, nameChars)) != ERROR_SUCCESS) return err;
    if (classChars != nullptr) {
      if (className != nullptr && *classChars > 0) className[0] = u'\0';
      *classChars = 0;
    }
    return ERROR_SUCCESS;
  });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* /*lastWrite*/) {
  return Run([&]() -> LONG {
    if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const KeyObject> k;
    LONG err = Acquire(key, k);
    if (err != ERROR_SUCCESS) return err;
    if (!(k->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    KeyCounts counts;
    KeyId id = 0;
    err = ReadKey(*k, id);
    if (err == ERROR_SUCCESS) err = k->store->Counts(id, counts);
    // HKCR with no classes on either side passes with the counts as constructed, because it reads
    // as an empty key.
    if (err != ERROR_SUCCESS && !(err == ERROR_FILE_NOT_FOUND && k->classes)) return err;
    // Value counts come from the one side that answers reads, subkey figures from both sides
    // merged. With A on the user side and A, B, C on the machine side the result is 3, not 1 or 4.
    if (k->classes) {
      std::vector<SubKeyName> merged;
      if ((err = MergedSubKeys(*k, merged)) != ERROR_SUCCESS) return err;
      counts.subKeys = static_cast<DWORD>(merged.size());
      counts.maxSubKeyLen = 0;
      for (const auto& entry : merged)
        if (entry.name.size() > counts.maxSubKeyLen) counts.maxSubKeyLen = static_cast<DWORD>(entry.name.size());
    }
    if (classChars != nullptr) {
      if (className != nullptr && *classChars > 0) className[0] = u'\0';
      *classChars = 0;
    }
    if (subKeys != nullptr) *subKeys = counts.subKeys;
    if (maxSubKeyLen != nullptr) *maxSubKeyLen = counts.maxSubKeyLen;
    if (maxClassLen != nullptr) *maxClassLen = 0;
    if (values != nullptr) *values = counts.values;
    if (maxValueNameLen != nullptr) *maxValueNameLen = counts.maxValueNameLen;
    if (maxValueLen != nullptr) *maxValueLen = counts.maxValueLen;
    if (securityDescriptor != nullptr) *securityDescriptor = 0;
    return ERROR_SUCCESS;
  });
}

LONG RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, LPDWORD type, LPVOID data, LPDWORD dataSize) {
  return Run([&]() -> LONG {
    if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
    ScopedKey opened;
    HKEY from = key;
    if (subKey != nullptr && *subKey != u'\0') {
      LONG err = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, opened.Receive());
      if (err != ERROR_SUCCESS) return err;
      from = opened.get();
    }
    DWORD valueType = 0;
    DWORD size = 0;
    std::vector<BYTE> bytes;
    LONG err = RegQueryValueExW(from, value, nullptr, &valueType, nullptr, &size);
    // The value may grow between the size query and the read.
    for (int attempt = 0; err == ERROR_SUCCESS; ++attempt) {
      // The two extra bytes keep the buffer non-empty for an empty value, so bytes.data() is a
      // real pointer and the call reads data instead of only asking for the size.
      bytes.resize(size + sizeof(char16_t));
      size = static_cast<DWORD>(bytes.size());
      err = RegQueryValueExW(from, value, nullptr, &valueType, bytes.data(), &size);
      // Another try follows only if the value outgrew the buffer, with size then holding the new
      // length; the third failure is returned to the caller.
      if (err != ERROR_MORE_DATA || attempt == 2) break;
      err = ERROR_SUCCESS;
    }
    if (err != ERROR_SUCCESS) return err;
    if (!(TypeFlag(valueType) & flags)) return ERROR_UNSUPPORTED_TYPE;
    bytes.resize(size);
    // Strings always come out terminated.
    if (valueType == REG_SZ || valueType == REG_EXPAND_SZ || valueType == REG_MULTI_SZ) {
      // An odd byte is completed to a whole UTF-16 unit first, then a zero unit is added unless
      // the last one is zero. The three bytes 61 00 62 become 61 00 62 00 00 00.
      if (bytes.size() % 2 != 0) bytes.push_back(0);
      if (bytes.size() < 2 || bytes[bytes.size() - 1] != 0 || bytes[bytes.size() - 2] != 0) bytes.insert(bytes.end(), 2, 0);
    }
    if (type != nullptr) *type = valueType;
    if (dataSize == nullptr) return ERROR_SUCCESS;
    const auto needed = static_cast<DWORD>(bytes.size());
    if (data != nullptr) {
      // needed includes a terminator added above, so it can exceed the stored size. *type is
      // already set when this returns ERROR_MORE_DATA.
      if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
      }
      if (needed != 0) std::memcpy(data, bytes.data(), needed);
    }
    *dataSize = needed;
    return ERROR_SUCCESS;
  });
}
