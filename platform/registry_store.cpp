/*
 * Stores registry keys and values as rows of one SQLite database, where an id stands for a key and
 * names are matched by a lower-cased copy. ForEnvironment opens or reuses the process's store, and
 * Open prepares connection and schema before other threads can reach it. Later calls take the
 * store's mutex, since they share one connection, its cached statements and the fold_ buffer;
 * helpers ending in Locked expect it held. A call binds and steps a statement, copies results out
 * under the mutex and maps the SQLite code to a Win32 error. Path creation and key deletion run in
 * a Transaction that rolls back on early return.
 */
#include "platform/registry_store.h"

#include "platform/Root.h"
#include "platform/registry.h"
#include "platform/strings.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace zyn::registry {

namespace {

// The wait of a single attempt. kBusyRetries counts attempts, not extra tries, so a blocked write
// can take about 3 x 10000 ms = 30 s, with the store's mutex held, before ERROR_BUSY comes back.
constexpr int kBusyTimeoutMs = 10000;
constexpr int kBusyRetries = 3;
// SQLite applies foreign_keys per connection. Without it, deleting a key would leave its values
// behind, and a write to a deleted key would succeed instead of failing with ERROR_KEY_DELETED.
const char* const kConnectionPragmas =
    "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=64;"
    " PRAGMA journal_size_limit=262144";

// While this is not ERROR_SUCCESS, value writes, deletions and the creation of missing keys return
// it before touching the database. Reads still work, as does CreatePath for a path that already
// exists.
std::atomic<LONG> g_writeFault{ERROR_SUCCESS};  // FailWrites

// AUTOINCREMENT keeps the id of a deleted key from being given to a new one, so a stale id is
// reported as deleted instead of reaching another key. The two root rows can share an empty name
// because UNIQUE treats NULL parents as distinct, and OR IGNORE leaves them alone when the
// database is opened again.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    "  folded BLOB NOT NULL,"
    "  name BLOB NOT NULL,"
    "  UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  folded BLOB NOT NULL,"
    "  name BLOB NOT NULL,"
    "  seq INTEGER NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS vals_by_seq ON vals(key, seq);"
    "INSERT OR IGNORE INTO keys(id, parent, folded, name) VALUES(1, NULL, x'', x''), (2, NULL, x'', x'');";

// Indexed by Stmt, so the order must match that enum. kWriteValue keeps the name and seq of a
// value that exists, so overwriting changes neither its spelling nor its place in the enumeration;
// a new value gets the key's highest seq plus one, for example 5 after 1, 2 and 4.
const char* const kSql[] = {
    /* kFindChild */ "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2",
    /* kInsertChild */ "INSERT INTO keys(parent, folded, name) VALUES(?1, ?2, ?3)",
    /* kKeyExists */ "SELECT 1 FROM keys WHERE id = ?1",
    /* kHasChildren */ "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1",
    /* kDeleteKeyRow */ "DELETE FROM keys WHERE id = ?1",
    /* kDescendants */
    "WITH RECURSIVE sub(id, depth) AS (SELECT id, 1 FROM keys WHERE parent = ?1"
    " UNION ALL SELECT keys.id, sub.depth + 1 FROM keys JOIN sub ON keys.parent = sub.id)"
    " SELECT id FROM sub ORDER BY depth DESC",
    /* kDeleteValuesOf */ "DELETE FROM vals WHERE key = ?1",
    /* kReadValue */ "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2",
    /* kWriteValue */
    "INSERT INTO vals(key, folded, name, seq, type, data)"
    " VALUES(?1, ?2, ?3, (SELECT ifnull(max(seq), 0) + 1 FROM vals WHERE key = ?1), ?4, ?5)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    /* kDeleteValue */ "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    /* kEnumValue */ "SELECT name, type, data, seq FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2",
    /* kNextValue */ "SELECT name, type, data, seq FROM vals WHERE key = ?1 AND seq > ?2 ORDER BY seq LIMIT 1",
    /* kEnumSubKey */ "SELECT folded, name FROM keys WHERE parent = ?1 ORDER BY folded LIMIT 1 OFFSET ?2",
    /* kNextSubKey */ "SELECT folded, name FROM keys WHERE parent = ?1 AND folded > ?2 ORDER BY folded LIMIT 1",
    /* kListSubKeys */ "SELECT folded, name FROM keys WHERE parent = ?1 ORDER BY folded",
    /* kCountKeys */ "SELECT count(*), ifnull(max(length(name)), 0) FROM keys WHERE parent = ?1",
    /* kCountValues */
    "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) FROM vals WHERE key = ?1",
    /* kBegin */ "BEGIN IMMEDIATE",
    /* kCommit */ "COMMIT",
    /* kRollback */ "ROLLBACK",
};
// Checks the count only: two swapped entries would still compile, and Get would then run the wrong
// SQL.
static_assert(sizeof(kSql) / sizeof(kSql[0]) == 20);

// Switches on the low byte, which is the primary code, so extended codes land in the same case:
// SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, SQLITE_IOERR. ROW and DONE count as success, so
// a caller for whom one of them is a failure must handle it before calling.
LONG FromSqlite(int rc, sqlite3* db) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN: {
      int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      return err != 0 ? static_cast<LONG>(Win32ErrorFromErrno(err)) : ERROR_CANTOPEN;
    }
    case SQLITE_IOERR: {
      // The system error tells a full disk from other I/O failures, because SQLite can report a
      // lack of space as an I/O error as well as SQLITE_FULL.
      int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      return err == ENOSPC ? ERROR_DISK_FULL : ERROR_CANTWRITE;
    }
    case SQLITE_CONSTRAINT:
      // A row that refers to a key that is gone: the key was deleted meanwhile.
      return rc == SQLITE_CONSTRAINT_FOREIGNKEY ? ERROR_KEY_DELETED : ERROR_BADDB;
    default:
      return ERROR_BADDB;
  }
}

// Resets a statement when the scope ends, so cached statements never hold a read transaction open. Declare it
// after every buffer bound to the statement.
class Resetter {
 public:
  explicit Resetter(sqlite3_stmt* s) : s_(s) {}
  ~Resetter() { sqlite3_reset(s_); }
  Resetter(const Resetter&) = delete;
  Resetter& operator=(const Resetter&) = delete;

 private:
  sqlite3_stmt* s_;
};

// Binding a null pointer would bind SQL NULL, which the NOT NULL columns reject and which no
// equality test matches, so empty input becomes a zero-length blob. That is how an empty value
// name can be stored and found. Other data is bound without a copy and must stay unchanged until
// the statement has been stepped and reset.
void BindBlob(sqlite3_stmt* s, int index, const void* data, size_t bytes) {
  if (bytes == 0 || data == nullptr)
    sqlite3_bind_zeroblob(s, index, 0);
  else
    sqlite3_bind_blob64(s, index, data, bytes, SQLITE_STATIC);
}

void BindName(sqlite3_stmt* s, int index, std::u16string_view name) {
  BindBlob(s, index, name.data(), name.size() * sizeof(char16_t));
}

// Names are stored as UTF-16 in native byte order, so 10 bytes give 5 units. The bytes are copied
// because a blob pointer need not be aligned for char16_t.
std::u16string ColumnName(sqlite3_stmt* s, int col) {
  const void* p = sqlite3_column_blob(s, col);
  size_t bytes = static_cast<size_t>(sqlite3_column_bytes(s, col));
  std::u16string out(bytes / sizeof(char16_t), u'\0');
  if (p != nullptr && !out.empty()) std::memcpy(out.data(), p, out.size() * sizeof(char16_t));
  return out;
}

// A write statement outside a transaction: SQLITE_BUSY after the busy time-out is retried a few times.
int StepWrite(sqlite3_stmt* s) {
  for (int attempt = 1;; ++attempt) {
    int rc = sqlite3_step(s);
    if ((rc & 0xff) != SQLITE_BUSY || attempt >= kBusyRetries) return rc;
    // A reset keeps the bindings, so the next attempt runs with the same parameters. No sleep is
    // needed here, as the step has normally waited out the busy time-out already.
    sqlite3_reset(s);
  }
}

int ExecRetrying(sqlite3* db, const char* sql) {
  for (int attempt = 1;; ++attempt) {
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if ((rc & 0xff) != SQLITE_BUSY || attempt >= kBusyRetries) return rc;
    // SQLite can return SQLITE_BUSY at once, without calling the busy handler, so a short pause
    // keeps the attempts from being used up immediately.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// The store in use and the environment it was opened for; mu guards both and is held while a store
// is being opened, so that concurrent first calls share one.
struct CurrentStore {
  std::mutex mu;
  std::shared_ptr<Store> store;
  std::string environment;
};

// Never destroyed: threads still running at exit may use the store.
CurrentStore& Current() {
  static auto* current = new CurrentStore;
  return *current;
}

}  // namespace

void FailWrites(LONG error) { g_writeFault.store(error); }

// Writes each lower-cased unit high byte first, so that SQLite's bytewise blob order equals the
// order of the units. U+00FF and U+0101 become 00 FF and 01 01 and sort correctly; low byte first,
// FF 00 would sort after 01 01. The subkey enumeration and its "folded > ?2" step rely on this
// order.
void FoldName(std::u16string_view name, std::string& out) {
  out.resize(name.size() * 2);
  char* p = out.data();
  for (char16_t c : name) {
    char16_t l = ToLower(c);
    *p++ = static_cast<char>(l >> 8);
    *p++ = static_cast<char>(l & 0xff);
  }
}

// BEGIN IMMEDIATE with retries of SQLITE_BUSY; rolls back unless committed. The store's mutex is held.
class Store::Transaction {
 public:
  explicit Transaction(Store& store) : store_(store) {}
  ~Transaction() {
    if (open_) {
      // Reached after any return without a successful Commit. The result is ignored, since SQLite
      // may already have rolled back by itself after a severe error, in which case ROLLBACK merely
      // fails.
      sqlite3_stmt* s = store_.Get(kRollback);
      if (s != nullptr) {
        sqlite3_step(s);
        sqlite3_reset(s);
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Takes the write lock at the start, so that what the transaction reads cannot be changed by
  // another process before it writes, and no later step has to upgrade a read lock.
  LONG Begin() {
    sqlite3_stmt* s = store_.Get(kBegin);
    if (s == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    for (int attempt = 1;; ++attempt) {
      int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc == SQLITE_DONE) {
        open_ = true;
        return ERROR_SUCCESS;
      }
      if ((rc & 0xff) != SQLITE_BUSY || attempt >= kBusyRetries) return FromSqlite(rc, store_.db_);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  LONG Commit() {
    sqlite3_stmt* s = store_.Get(kCommit);
    if (s == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    int rc = StepWrite(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) return FromSqlite(rc, store_.db_);
    // Cleared only after COMMIT has succeeded; on failure it stays set, so the destructor rolls
    // back and the connection is not left inside a transaction.
    open_ = false;
    return ERROR_SUCCESS;
  }

 private:
  Store& store_;
  bool open_ = false;
};

// Returns the cached store while the environment and the process id are unchanged, otherwise opens
// a new one. On failure it returns null with error set and leaves the cached store in place.
std::shared_ptr<Store> Store::ForEnvironment(LONG& error) {
  CurrentStore& current = Current();
  std::string environment = EnvValue("ZYNMQT_ROOT");
  // The separator keeps different settings from joining into the same text: "ab" and "c" must not
  // equal "a" and "bc". An unset variable counts as an empty one.
  environment += '\n';
  environment += EnvValue("XDG_DATA_HOME");
  environment += '\n';
  environment += EnvValue("HOME");
  const long pid = static_cast<long>(getpid());

  std::lock_guard<std::mutex> lock(current.mu);
  if (current.store && current.environment == environment && current.store->pid_ == pid) {
    error = ERROR_SUCCESS;
    return current.store;
  }
  std::string dir = RegistryDirectory();
  if (!EnsureDirectory(dir, 0700)) {
    error = static_cast<LONG>(GetLastError());
    // A failed directory must not be reported as success, even if no last error was set.
    if (error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  std::shared_ptr<Store> store(new Store);
  error = store->Open(dir + "/registry.db");
  // A database that cannot be reached is never mistaken for a missing key.
  if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
  if (error != ERROR_SUCCESS) return nullptr;
  // Moving the pointer into a heap object that is never freed keeps the reference count above
  // zero, so the child never runs the Store destructor on the parent's connection.
  if (current.store && current.store->pid_ != pid) {
    // A connection inherited across fork() must not be used or closed in the child.
    new std::shared_ptr<Store>(std::move(current.store));
  }
  // A store replaced after a change of environment lives on for as long as other shared pointers,
  // such as those in open handles, refer to it.
  current.store = store;
  current.environment = std::move(environment);
  return store;
}

LONG Store::Open(const std::string& file) {
  pid_ = static_cast<long>(getpid());
  // Create the file owner-only; SQLite gives its -wal and -shm files the same mode.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return static_cast<LONG>(Win32ErrorFromErrno(errno));
  ::close(fd);

  // NOMUTEX turns off SQLite's own locking of the connection, so mu_ is what keeps threads apart.
  // The file was created above, so SQLITE_OPEN_CREATE is not needed.
  int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                           nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc, db_);
  // Needed by FromSqlite, which recognises a deleted key by the extended code
  // SQLITE_CONSTRAINT_FOREIGNKEY.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  rc = ExecRetrying(db_, "PRAGMA journal_mode=WAL");
  if (rc != SQLITE_OK) return FromSqlite(rc, db_);
  // Every write is a transaction of its own: checkpoint the journal every few pages and cut it back after each
  // checkpoint, so that it never needs more than a few hundred KiB of disk.
  rc = ExecRetrying(db_, kConnectionPragmas);
  if (rc != SQLITE_OK) return FromSqlite(rc, db_);

  // The schema and the root rows appear together or not at all, even when several processes open a
  // new database at the same time.
  Transaction txn(*this);
  LONG err = txn.Begin();
  if (err != ERROR_SUCCESS) return err;
  rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc, db_);
  return txn.Commit();
}

// Statements are finalized before the connection closes. This also runs when Open has failed:
// SQLite usually provides a handle even then, and finalizing or closing null does nothing.
Store::~Store() {
  for (sqlite3_stmt*& s : stmts_) {
    sqlite3_finalize(s);
    s = nullptr;
  }
  sqlite3_close_v2(db_);
}

// Prepares a statement on first use and keeps it for the life of the store. Null means that
// preparing failed; the slot stays empty, so the next call tries again. Bindings survive between
// uses, so callers bind every parameter each time.
sqlite3_stmt* Store::Get(Stmt which) {
  sqlite3_stmt*& s = stmts_[which];
  if (s == nullptr) sqlite3_prepare_v3(db_, kSql[which], -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  return s;
}

LONG Store::KeyExistsLocked(KeyId id) {
  sqlite3_stmt* s = Get(kKeyExists);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  sqlite3_bind_int64(s, 1, id);
  Resetter reset(s);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  return FromSqlite(rc, db_);
}

LONG Store::KeyExists(KeyId id) {
  std::lock_guard<std::mutex> lock(mu_);
  return KeyExistsLocked(id);
}

LONG Store::FindChildLocked(KeyId parent, std::u16string_view name, KeyId& id) {
  sqlite3_stmt* s = Get(kFindChild);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  // fold_ is shared scratch space and is bound without a copy, so nothing may fold another name
  // until this statement has been stepped.
  FoldName(name, fold_);
  sqlite3_bind_int64(s, 1, parent);
  BindBlob(s, 2, fold_.data(), fold_.size());
  Resetter reset(s);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) {
    id = sqlite3_column_int64(s, 0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc, db_);
}

// Walks the path one name at a time and sets id only on success. An empty path names the starting
// key itself, which then needs its own existence check because no lookup has touched it.
LONG Store::FindPathLocked(KeyId from, const Path& path, KeyId& id) {
  KeyId at = from;
  for (size_t i = 0; i < path.size(); ++i) {
    LONG err = FindChildLocked(at, path[i], at);
    // A deleted key has no children either, so a miss on the first name is checked further to tell
    // a deleted starting key from a missing subkey. Later names start from a key that was just
    // found.
    if (err == ERROR_FILE_NOT_FOUND && i == 0 && KeyExistsLocked(from) == ERROR_KEY_DELETED) return ERROR_KEY_DELETED;
    if (err != ERROR_SUCCESS) return err;
  }
  if (path.empty()) {
    LONG err = KeyExistsLocked(from);
    if (err != ERROR_SUCCESS) return err;
  }
  id = at;
  return ERROR_SUCCESS;
}

LONG Store::FindPath(KeyId from, const Path& path, KeyId& id) {
  std::lock_guard<std::mutex> lock(mu_);
  return FindPathLocked(from, path, id);
}

// Looks the path up first without a transaction, so opening an existing key takes no write lock.
// If something is missing, the walk is repeated under the write lock, because another process may
// have created parts of the path in between.
LONG Store::CreatePath(KeyId from, const Path& path, KeyId& id, bool& created) {
  std::lock_guard<std::mutex> lock(mu_);
  created = false;
  LONG err = FindPathLocked(from, path, id);
  if (err != ERROR_FILE_NOT_FOUND) return err;
  if ((err = g_writeFault.load()) != ERROR_SUCCESS) return err;

  Transaction txn(*this);
  if ((err = txn.Begin()) != ERROR_SUCCESS) return err;
  KeyId at = from;
  for (std::u16string_view part : path) {
    KeyId child = 0;
    err = FindChildLocked(at, part, child);
    if (err == ERROR_FILE_NOT_FOUND) {
      sqlite3_stmt* s = Get(kInsertChild);
      if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
      FoldName(part, fold_);
      sqlite3_bind_int64(s, 1, at);
      BindBlob(s, 2, fold_.data(), fold_.size());
      BindName(s, 3, part);
      Resetter reset(s);
      int rc = sqlite3_step(s);
      if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
      child = sqlite3_last_insert_rowid(db_);
      // Each step overwrites created, so after the loop it tells whether the last key is new. For
      // A\B\C with only A present it goes false, true, true; if all three have appeared meanwhile,
      // it ends false.
      created = true;
    } else if (err != ERROR_SUCCESS) {
      return err;
    } else {
      created = false;
    }
    at = child;
  }
  if ((err = txn.Commit()) != ERROR_SUCCESS) {
    created = false;
    return err;
  }
  id = at;
  return ERROR_SUCCESS;
}

// Must run inside a transaction, or a failure part way would leave the subtree half deleted. The
// ids are collected before the first deletion, so the query does not walk rows that are being
// removed. For K with child A and grandchild B the order is B, A and then, if withKey is set, K.
LONG Store::DeleteSubtreeLocked(KeyId key, bool withKey) {
  std::vector<KeyId> ids;
  {
    sqlite3_stmt* s = Get(kDescendants);
    if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
    sqlite3_bind_int64(s, 1, key);
    Resetter reset(s);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(s, 0));
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  // Deepest first, so that no cascade runs deeper than one level; a key's values go with it.
  if (withKey) ids.push_back(key);
  sqlite3_stmt* del = Get(kDeleteKeyRow);
  if (del == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  for (KeyId id : ids) {
    sqlite3_bind_int64(del, 1, id);
    Resetter reset(del);
    int rc = sqlite3_step(del);
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  // The key's row stays, so no cascade removes its values and they are deleted explicitly.
  if (!withKey) {
    sqlite3_stmt* s = Get(kDeleteValuesOf);
    if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
    sqlite3_bind_int64(s, 1, key);
    Resetter reset(s);
    int rc = sqlite3_step(s);
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  return ERROR_SUCCESS;
}

// Deletes a single key with its values and refuses one that has subkeys. The lookup, the check for
// children and the deletion share one transaction, so no other process can add a subkey in
// between.
LONG Store::DeleteKey(KeyId from, const Path& path) {
  std::lock_guard<std::mutex> lock(mu_);
  LONG err = g_writeFault.load();
  if (err != ERROR_SUCCESS) return err;
  Transaction txn(*this);
  err = txn.Begin();
  if (err != ERROR_SUCCESS) return err;
  KeyId id = 0;
  if ((err = FindPathLocked(from, path, id)) != ERROR_SUCCESS) return err;
  if (id == kMachineRootId || id == kUserRootId) return ERROR_ACCESS_DENIED;
  {
    sqlite3_stmt* s = Get(kHasChildren);
    if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
    sqlite3_bind_int64(s, 1, id);
    Resetter reset(s);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  if ((err = DeleteSubtreeLocked(id, true)) != ERROR_SUCCESS) return err;
  return txn.Commit();
}

LONG Store::DeleteTree(KeyId from, const Path& path, bool keepKey) {
  std::lock_guard<std::mutex> lock(mu_);
  LONG err = g_writeFault.load();
  if (err != ERROR_SUCCESS) return err;
  Transaction txn(*this);
  err = txn.Begin();
  if (err != ERROR_SUCCESS) return err;
  KeyId id = 0;
  if ((err = FindPathLocked(from, path, id)) != ERROR_SUCCESS) return err;
  // The two roots are emptied but never removed, whatever keepKey says.
  const bool withKey = !keepKey && id != kMachineRootId && id != kUserRootId;
  if ((err = DeleteSubtreeLocked(id, withKey)) != ERROR_SUCCESS) return err;
  return txn.Commit();
}

// A null size asks only for the type or for existence, and null data only for the length. With a
// 10-byte value and *size of 4, nothing is copied, *size becomes 10 and ERROR_MORE_DATA is
// returned; the type is set even then.
LONG Store::ReadValue(KeyId key, std::u16string_view name, DWORD* type, BYTE* data, DWORD* size) {
  std::lock_guard<std::mutex> lock(mu_);
  sqlite3_stmt* s = Get(kReadValue);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  FoldName(name, fold_);
  sqlite3_bind_int64(s, 1, key);
  BindBlob(s, 2, fold_.data(), fold_.size());
  {
    Resetter reset(s);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      if (type != nullptr) *type = static_cast<DWORD>(sqlite3_column_int64(s, 0));
      const void* bytes = sqlite3_column_blob(s, 1);
      const DWORD length = static_cast<DWORD>(sqlite3_column_bytes(s, 1));
      if (size == nullptr) return ERROR_SUCCESS;
      if (data != nullptr) {
        if (*size < length) {
          *size = length;
          return ERROR_MORE_DATA;
        }
        if (length != 0) std::memcpy(data, bytes, length);
      }
      *size = length;
      return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  // The key is checked only after a miss, which spares successful reads a second query and still
  // tells a missing value from a deleted key.
  LONG err = KeyExistsLocked(key);
  return err == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : err;
}

// One upsert, atomic by itself, so no Transaction is needed. If the key is gone, the foreign key
// rejects the row and the result is ERROR_KEY_DELETED, with no separate lookup.
LONG Store::WriteValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const LONG fault = g_writeFault.load(); fault != ERROR_SUCCESS) return fault;
  sqlite3_stmt* s = Get(kWriteValue);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  FoldName(name, fold_);
  sqlite3_bind_int64(s, 1, key);
  BindBlob(s, 2, fold_.data(), fold_.size());
  BindName(s, 3, name);
  sqlite3_bind_int64(s, 4, static_cast<sqlite3_int64>(type));
  BindBlob(s, 5, data, size);
  Resetter reset(s);
  int rc = StepWrite(s);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, db_);
}

LONG Store::DeleteValue(KeyId key, std::u16string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (const LONG fault = g_writeFault.load(); fault != ERROR_SUCCESS) return fault;
  sqlite3_stmt* s = Get(kDeleteValue);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  FoldName(name, fold_);
  sqlite3_bind_int64(s, 1, key);
  BindBlob(s, 2, fold_.data(), fold_.size());
  {
    Resetter reset(s);
    int rc = StepWrite(s);
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  // Deleting a row that does not exist is no error to SQLite, so the number of changed rows tells
  // whether the value was there.
  if (sqlite3_changes(db_) > 0) return ERROR_SUCCESS;
  LONG err = KeyExistsLocked(key);
  return err == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : err;
}

namespace {

void ReadValueEntry(sqlite3_stmt* s, ValueEntry& out) {
  out.name = ColumnName(s, 0);
  out.type = static_cast<DWORD>(sqlite3_column_int64(s, 1));
  const auto* bytes = static_cast<const BYTE*>(sqlite3_column_blob(s, 2));
  const size_t length = static_cast<size_t>(sqlite3_column_bytes(s, 2));
  // SQLite returns a null pointer for a zero-length blob; the range is then empty and data is
  // cleared.
  out.data.assign(bytes, bytes + (bytes != nullptr ? length : 0));
  out.seq = sqlite3_column_int64(s, 3);
}

void ReadSubKeyName(sqlite3_stmt* s, SubKeyName& out) {
  const char* folded = static_cast<const char*>(sqlite3_column_blob(s, 0));
  out.folded.assign(folded != nullptr ? folded : "", static_cast<size_t>(sqlite3_column_bytes(s, 0)));
  out.name = ColumnName(s, 1);
}

}  // namespace

// Shared by the four single-entry enumerations: bind sets the second parameter, and read copies
// the row before the reset makes its pointers invalid. When no row is left, the key is checked, so
// that a deleted key is not taken for the end of the list.
template <typename Bind, typename Read>
LONG Store::EntryLocked(Stmt which, KeyId key, Bind bind, Read read) {
  sqlite3_stmt* s = Get(which);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  sqlite3_bind_int64(s, 1, key);
  bind(s);
  {
    Resetter reset(s);
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      read(s);
      return ERROR_SUCCESS;
    }
    if (rc != SQLITE_DONE) return FromSqlite(rc, db_);
  }
  LONG err = KeyExistsLocked(key);
  return err == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : err;
}

// OFFSET steps over all earlier entries, so walking a long list by index alone gets slower with
// each call; NextValue continues from a known seq instead.
LONG Store::EnumValue(KeyId key, DWORD index, ValueEntry& out) {
  std::lock_guard<std::mutex> lock(mu_);
  return EntryLocked(
      kEnumValue, key, [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 2, index); },
      [&](sqlite3_stmt* s) { ReadValueEntry(s, out); });
}

// Finds the first seq above afterSeq, which need not exist any more. With 1, 2 and 4, if 2 is
// returned at index 1 and then deleted, this still finds 4, while index 2 would find nothing.
LONG Store::NextValue(KeyId key, int64_t afterSeq, ValueEntry& out) {
  std::lock_guard<std::mutex> lock(mu_);
  return EntryLocked(
      kNextValue, key, [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 2, afterSeq); },
      [&](sqlite3_stmt* s) { ReadValueEntry(s, out); });
}

LONG Store::EnumSubKey(KeyId key, DWORD index, SubKeyName& out) {
  std::lock_guard<std::mutex> lock(mu_);
  return EntryLocked(
      kEnumSubKey, key, [&](sqlite3_stmt* s) { sqlite3_bind_int64(s, 2, index); },
      [&](sqlite3_stmt* s) { ReadSubKeyName(s, out); });
}

// Continues after a folded name as ReadSubKeyName returned it, not after the name in its original
// spelling.
LONG Store::NextSubKey(KeyId key, const std::string& afterFolded, SubKeyName& out) {
  std::lock_guard<std::mutex> lock(mu_);
  return EntryLocked(
      kNextSubKey, key, [&](sqlite3_stmt* s) { BindBlob(s, 2, afterFolded.data(), afterFolded.size()); },
      [&](sqlite3_stmt* s) { ReadSubKeyName(s, out); });
}

LONG Store::ListSubKeys(KeyId key, std::vector<SubKeyName>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  out.clear();
  // Checked first because an empty result would look the same for a deleted key and for one
  // without subkeys.
  LONG err = KeyExistsLocked(key);
  if (err != ERROR_SUCCESS) return err;
  sqlite3_stmt* s = Get(kListSubKeys);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  sqlite3_bind_int64(s, 1, key);
  Resetter reset(s);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    SubKeyName entry;
    ReadSubKeyName(s, entry);
    out.push_back(std::move(entry));
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, db_);
}

LONG Store::Counts(KeyId key, KeyCounts& counts) {
  std::lock_guard<std::mutex> lock(mu_);
  LONG err = KeyExistsLocked(key);
  if (err != ERROR_SUCCESS) return err;
  sqlite3_stmt* s = Get(kCountKeys);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  sqlite3_bind_int64(s, 1, key);
  {
    Resetter reset(s);
    int rc = sqlite3_step(s);
    // An aggregate query yields a row even for no matches, so DONE here is treated as corruption;
    // passed on unchanged, FromSqlite would report it as success.
    if (rc != SQLITE_ROW) return FromSqlite(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc, db_);
    counts.subKeys = static_cast<DWORD>(sqlite3_column_int64(s, 0));
    // length() of a blob counts bytes, so a longest name of 10 bytes is reported as 5 UTF-16
    // units. The value data length further down stays in bytes.
    counts.maxSubKeyLen = static_cast<DWORD>(sqlite3_column_int64(s, 1) / 2);
  }
  s = Get(kCountValues);
  if (s == nullptr) return FromSqlite(sqlite3_errcode(db_), db_);
  sqlite3_bind_int64(s, 1, key);
  Resetter reset(s);
  int rc = sqlite3_step(s);
  if (rc != SQLITE_ROW) return FromSqlite(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc, db_);
  counts.values = static_cast<DWORD>(sqlite3_column_int64(s, 0));
  counts.maxValueNameLen = static_cast<DWORD>(sqlite3_column_int64(s, 1) / 2);
  counts.maxValueLen = static_cast<DWORD>(sqlite3_column_int64(s, 2));
  return ERROR_SUCCESS;
}

}  // namespace zyn::registry
