#include "host/registry/registry_store.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/registry/reg_text.h"
#include "host/registry/text_encoding.h"

namespace host {
namespace {

// Another process holding the write lock is waited for up to this long per attempt; a store that
// stays locked through every attempt reports STATUS_IO_TIMEOUT.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kWriteAttempts = 6;
constexpr int kSchemaVersion = 2;

// Keys are stored by parent: each row holds its own name only, so that a deep key costs what its
// names cost rather than its whole path once per level.
const char* const kSchema =
    "CREATE TABLE keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"  // the parent's id; 0 for a hive
    "  folded TEXT NOT NULL,"     // upper-cased name: the lookup form
    "  name TEXT NOT NULL"        // the name in the case it was created with
    ");"
    "CREATE UNIQUE INDEX keys_by_parent ON keys(parent, folded);"
    "CREATE TABLE vals("
    "  key INTEGER NOT NULL,"     // the key's id
    "  folded TEXT NOT NULL,"     // upper-cased value name
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)"
    ") WITHOUT ROWID;";

// What one import may add: bounded so that a small file cannot grow the store without limit.
constexpr int64_t kMaxImportKeys = 16'384;
constexpr int64_t kMaxImportBytes = int64_t{8} << 20;

// The hives, stored as one name each under parent 0.
const char* const kHives[] = {"Registry\\MACHINE", "Registry\\USER"};

}  // namespace

// The statements a store object has prepared, kept for the next call that runs the same SQL: parsing
// and planning a statement costs more than running it on a registry this size. A statement is
// reset when it is handed back, so a kept one holds no read open between calls.
class StatementCache {
 public:
  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() {
    for (auto& [sql, entry] : kept_) sqlite3_finalize(entry.stmt);
  }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The kept statement for `sql` when no one holds it; otherwise a new one, which `kept` says is
  // not to be handed back (a statement may run while another of the same SQL is still open).
  int Take(std::string_view sql, sqlite3_stmt** stmt, bool* kept) {
    auto it = kept_.find(sql);
    if (it == kept_.end()) {
      int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), stmt, nullptr);
      if (rc != SQLITE_OK) {
        *kept = false;
        return rc;
      }
      it = kept_.emplace(std::string(sql), Entry{*stmt, false}).first;
    }
    if (it->second.busy) {
      *kept = false;
      return sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), stmt, nullptr);
    }
    it->second.busy = true;
    *stmt = it->second.stmt;
    *kept = true;
    return SQLITE_OK;
  }
  void Give(std::string_view sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto it = kept_.find(sql);
    if (it != kept_.end()) it->second.busy = false;
  }

 private:
  struct Entry {
    sqlite3_stmt* stmt;
    bool busy;
  };
  sqlite3* db_;
  std::map<std::string, Entry, std::less<>> kept_;
};

namespace {

// One prepared statement: a new one finalized when it goes out of scope, or one of the store's
// kept statements, reset and handed back.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(StatementCache& cache, std::string_view sql) : cache_(&cache), sql_(sql) {
    rc_ = cache.Take(sql, &stmt_, &kept_);
  }
  ~Statement() {
    if (kept_) cache_->Give(sql_, stmt_);
    else sqlite3_finalize(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  void Bind(int index, std::string_view text) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, int64_t number) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, number);
  }
  void BindBlob(int index, const std::vector<uint8_t>& data) {
    // A zero-length blob, not NULL: the column is NOT NULL and an empty binary value is a value.
    if (rc_ == SQLITE_OK)
      rc_ = data.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                         : sqlite3_bind_blob(stmt_, index, data.data(), static_cast<int>(data.size()),
                                             SQLITE_TRANSIENT);
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  std::string Text(int column) {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p),
                                                      static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::vector<uint8_t> Blob(int column) {
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + n);
  }

 private:
  StatementCache* cache_ = nullptr;
  std::string_view sql_;
  bool kept_ = false;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// A statement over a key and all its subkeys, whose ids the recursive table `subtree` lists.
constexpr const char* kSubtree =
    "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN subtree ON keys.parent = subtree.id) ";

// A path for sqlite3_open_v2's URI form: the characters URIs give meaning to are escaped.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?" + query;
}

}  // namespace

RegistryStore::RegistryStore(sqlite3* db, std::string path, bool readOnly)
    : db_(db), statements_(std::make_unique<StatementCache>(db)), path_(std::move(path)), readOnly_(readOnly) {}

RegistryStore::~RegistryStore() {
  statements_.reset();
  sqlite3_close_v2(db_);
}

NTSTATUS RegistryStore::SqlStatus(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return STATUS_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return STATUS_IO_TIMEOUT;
    case SQLITE_NOMEM: return STATUS_INSUFFICIENT_RESOURCES;
    case SQLITE_TOOBIG: return STATUS_INVALID_PARAMETER;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return STATUS_ACCESS_DENIED;
    default: return STATUS_IO_DEVICE_ERROR;
  }
}

std::string RegistryStore::LastError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sqlite3_errmsg(db_);
}

NTSTATUS RegistryStore::Exec(const char* sql) { return SqlStatus(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

namespace {

// SQLite takes a device or a folder for a store and fails later with messages that name no cause.
bool CheckStoreFile(const std::string& path, bool mustExist, std::string* why) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT && !mustExist) return true;
    *why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *why = "not a registry store (not a regular file)";
    return false;
  }
  return true;
}

}  // namespace

NTSTATUS RegistryStore::OpenReadOnly(const std::string& path, std::unique_ptr<RegistryStore>* store,
                                     std::string* message) {
  const auto fail = [&](NTSTATUS status, const std::string& why) {
    if (message != nullptr) *message = path + ": " + why;
    return status;
  };
  std::string why;
  if (!CheckStoreFile(path, true, &why)) return fail(STATUS_OBJECT_NAME_NOT_FOUND, why);
  // A store in WAL mode needs its shared-memory file to be read. In a folder this process may not
  // write, where that file cannot be made, the store is read as an unchanging file instead.
  for (const char* query : {"mode=ro", "immutable=1"}) {
    sqlite3* db = nullptr;
    const std::string uri = FileUri(path, query);
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<RegistryStore> opened(new RegistryStore(db, path, true));
    if (rc != SQLITE_OK) {
      why = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
      continue;
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    Statement version(db, "PRAGMA user_version");
    rc = version.Step();
    if (rc != SQLITE_ROW) {
      why = sqlite3_errmsg(db);
      continue;
    }
    const int64_t current = version.Int(0);
    if (current > kSchemaVersion) return fail(STATUS_NOT_SUPPORTED, "the store was written by a newer version");
    if (current < kSchemaVersion)
      return fail(STATUS_ACCESS_DENIED, "the store needs an upgrade, which needs write access to it");
    *store = std::move(opened);
    return STATUS_SUCCESS;
  }
  return fail(STATUS_ACCESS_DENIED, why);
}

NTSTATUS RegistryStore::Open(const std::string& path, std::unique_ptr<RegistryStore>* store, std::string* message,
                             Mode mode) {
  store->reset();
  if (mode == Mode::kReadOnly) return OpenReadOnly(path, store, message);
  const auto fail = [&](NTSTATUS status, const std::string& why) {
    if (message != nullptr) *message = path + ": " + why;
    return status;
  };
  std::string why;
  if (!CheckStoreFile(path, false, &why)) return fail(STATUS_OBJECT_NAME_INVALID, why);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    why = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close_v2(db);
    return fail(rc == SQLITE_CANTOPEN ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_IO_DEVICE_ERROR, why);
  }
  std::unique_ptr<RegistryStore> opened(new RegistryStore(db, path, false));
  // A file SQLite could only open for reading: say so rather than fail at the first write.
  if (sqlite3_db_readonly(db, "main") == 1) return fail(STATUS_ACCESS_DENIED, "the store cannot be written");
  sqlite3_busy_timeout(db, kBusyTimeoutMs);

  // Switching to WAL needs a moment without other connections' locks. When several processes open
  // a new store at once, SQLite answers busy at once rather than wait (each holds the lock the other
  // needs), so the switch is retried with a growing pause until the busy time-out is spent.
  for (int waitedMs = 0, pauseMs = 1;; waitedMs += pauseMs, pauseMs = std::min(pauseMs * 2, 64)) {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    rc = wal.Step();
    if (rc == SQLITE_ROW) {
      // A store in memory keeps its journal in memory too; nobody else can open it.
      const std::string journal = FoldCase(wal.Text(0));
      if (journal != "WAL" && !(path == kInMemory && journal == "MEMORY"))
        return fail(STATUS_NOT_SUPPORTED, "the store cannot use WAL mode");
      break;
    }
    if (!IsBusy(rc) || waitedMs >= kBusyTimeoutMs) return fail(opened->SqlStatus(rc), sqlite3_errmsg(db));
    sqlite3_sleep(pauseMs);
  }
  // In WAL mode NORMAL keeps every committed change through a crash of the process.
  opened->Exec("PRAGMA synchronous=NORMAL");

  NTSTATUS status = opened->Write([&]() -> NTSTATUS {
    int64_t current = 0;
    {
      // Finished before the schema changes: a table cannot be dropped while a statement runs.
      Statement version(db, "PRAGMA user_version");
      if (version.Step() != SQLITE_ROW) return opened->SqlStatus(version.rc());
      current = version.Int(0);
    }
    if (current > kSchemaVersion) return STATUS_NOT_SUPPORTED;
    if (current == 1) {
      NTSTATUS s = opened->MigrateFromPathsLocked();
      if (!NT_SUCCESS(s)) return s;
    } else if (current < kSchemaVersion) {
      NTSTATUS s = opened->Exec(kSchema);
      if (!NT_SUCCESS(s)) return s;
    }
    if (current < kSchemaVersion) {
      NTSTATUS s = opened->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      if (!NT_SUCCESS(s)) return s;
    }
    for (const char* hive : kHives) {
      Statement insert(db, "INSERT OR IGNORE INTO keys(parent, folded, name) VALUES(0, ?, ?)");
      insert.Bind(1, FoldCase(hive));
      insert.Bind(2, hive);
      if (insert.Step() != SQLITE_DONE) return opened->SqlStatus(insert.rc());
    }
    return STATUS_SUCCESS;
  });
  if (status == STATUS_NOT_SUPPORTED) return fail(status, "the store was written by a newer version");
  if (!NT_SUCCESS(status)) return fail(status, sqlite3_errmsg(db));
  *store = std::move(opened);
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::MigrateFromPathsLocked() {
  NTSTATUS status = Exec("ALTER TABLE keys RENAME TO keys_by_path; ALTER TABLE vals RENAME TO vals_by_path;"
                         "DROP INDEX IF EXISTS keys_by_parent;");
  if (!NT_SUCCESS(status)) return status;
  status = Exec(kSchema);
  if (!NT_SUCCESS(status)) return status;
  for (const char* hive : kHives) {
    Statement insert(db_, "INSERT INTO keys(parent, folded, name) VALUES(0, ?, ?)");
    insert.Bind(1, FoldCase(hive));
    insert.Bind(2, hive);
    if (insert.Step() != SQLITE_DONE) return SqlStatus(insert.rc());
  }
  {
    Statement keys(db_, "SELECT native FROM keys_by_path ORDER BY folded");
    int rc;
    while ((rc = keys.Step()) == SQLITE_ROW) {
      KeyPath path;
      // A key the store could no longer name (deeper than the registry allows) is left behind.
      if (!NT_SUCCESS(ParseKeyPath(keys.Text(0), &path))) continue;
      int64_t id = 0;
      status = CreateKeyLocked(path, &id);
      if (!NT_SUCCESS(status)) return status;
    }
    if (rc != SQLITE_DONE) return SqlStatus(rc);
  }
  {
    Statement values(db_,
                     "SELECT k.native, v.name, v.type, v.data FROM vals_by_path v JOIN keys_by_path k ON k.folded = v.key");
    int rc;
    while ((rc = values.Step()) == SQLITE_ROW) {
      KeyPath path;
      if (!NT_SUCCESS(ParseKeyPath(values.Text(0), &path))) continue;
      RegistryValue value;
      value.name = values.Text(1);
      value.type = static_cast<ULONG>(values.Int(2));
      value.data = values.Blob(3);
      status = SetValueLocked(path, value);
      if (!NT_SUCCESS(status)) return status;
    }
    if (rc != SQLITE_DONE) return SqlStatus(rc);
  }
  // The tables are dropped once no statement reads them.
  return Exec("DROP TABLE keys_by_path; DROP TABLE vals_by_path;");
}

template <class Body>
NTSTATUS RegistryStore::Write(Body body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (readOnly_) return STATUS_ACCESS_DENIED;
  for (int attempt = 0;; ++attempt) {
    // IMMEDIATE takes the write lock up front, so the transaction never fails half-way on a lock
    // another process took after our first read.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (IsBusy(rc) && attempt + 1 < kWriteAttempts) continue;
    if (rc != SQLITE_OK) return SqlStatus(rc);
    NTSTATUS status = body();
    if (!NT_SUCCESS(status)) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return status;
    }
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return status;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    if (!IsBusy(rc) || attempt + 1 == kWriteAttempts) return SqlStatus(rc);
  }
}

template <class Body>
NTSTATUS RegistryStore::Read(Body body) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One snapshot for reads of several statements (a key and its values, a subtree).
  int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return SqlStatus(rc);
  NTSTATUS status = body();
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  return status;
}

NTSTATUS RegistryStore::FindKeyLocked(const KeyPath& key, int64_t* id, std::string* native) {
  int64_t parent = 0;
  std::string path;
  for (size_t i = 1; i < key.parts.size(); ++i) {
    // The hive is one stored name, "Registry\MACHINE".
    const std::string name = i == 1 ? key.parts[0] + "\\" + key.parts[1] : key.parts[i];
    Statement find(*statements_, "SELECT id, name FROM keys WHERE parent = ? AND folded = ?");
    find.Bind(1, parent);
    find.Bind(2, FoldCase(name));
    int rc = find.Step();
    if (rc == SQLITE_DONE) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (rc != SQLITE_ROW) return SqlStatus(rc);
    parent = find.Int(0);
    if (native != nullptr) path += "\\" + find.Text(1);
  }
  if (key.parts.size() < 2) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (id != nullptr) *id = parent;
  if (native != nullptr) *native = std::move(path);
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::CreateKeyLocked(const KeyPath& key, int64_t* id, int64_t* created) {
  KeyPath prefix;
  prefix.parts.assign(key.parts.begin(), key.parts.begin() + 2);
  int64_t parent = 0;
  NTSTATUS status = FindKeyLocked(prefix, &parent);
  if (!NT_SUCCESS(status)) return status;
  for (size_t i = 2; i < key.parts.size(); ++i) {
    Statement find(*statements_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    find.Bind(1, parent);
    find.Bind(2, FoldCase(key.parts[i]));
    int rc = find.Step();
    if (rc == SQLITE_ROW) {
      parent = find.Int(0);
      continue;
    }
    if (rc != SQLITE_DONE) return SqlStatus(rc);
    // A new key keeps the case of its own name; its parents keep theirs.
    Statement insert(*statements_, "INSERT INTO keys(parent, folded, name) VALUES(?, ?, ?)");
    insert.Bind(1, parent);
    insert.Bind(2, FoldCase(key.parts[i]));
    insert.Bind(3, key.parts[i]);
    if (insert.Step() != SQLITE_DONE) return SqlStatus(insert.rc());
    parent = sqlite3_last_insert_rowid(db_);
    if (created != nullptr) ++*created;
  }
  *id = parent;
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::SetValueLocked(const KeyPath& key, const RegistryValue& value, int64_t* created) {
  if (!IsValidValueName(value.name)) return STATUS_OBJECT_NAME_INVALID;
  if (value.IsString() && !IsValidUtf8(value.Text())) return STATUS_INVALID_PARAMETER;
  int64_t id = 0;
  NTSTATUS status = CreateKeyLocked(key, &id, created);
  if (!NT_SUCCESS(status)) return status;
  // A rewrite under another case keeps the name as first written, as the registry does.
  Statement upsert(*statements_,
                   "INSERT INTO vals(key, folded, name, type, data) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  upsert.Bind(1, id);
  upsert.Bind(2, FoldCase(value.name));
  upsert.Bind(3, value.name);
  upsert.Bind(4, static_cast<int64_t>(value.type));
  upsert.BindBlob(5, value.data);
  if (upsert.Step() != SQLITE_DONE) return SqlStatus(upsert.rc());
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::DeleteValueLocked(const KeyPath& key, std::string_view name) {
  int64_t id = 0;
  NTSTATUS status = FindKeyLocked(key, &id);
  if (!NT_SUCCESS(status)) return status;
  Statement remove(*statements_, "DELETE FROM vals WHERE key = ? AND folded = ?");
  remove.Bind(1, id);
  remove.Bind(2, FoldCase(name));
  if (remove.Step() != SQLITE_DONE) return SqlStatus(remove.rc());
  return sqlite3_changes(db_) == 0 ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_SUCCESS;
}

NTSTATUS RegistryStore::DeleteKeyLocked(const KeyPath& key) {
  if (key.IsHive()) return STATUS_ACCESS_DENIED;
  int64_t id = 0;
  NTSTATUS status = FindKeyLocked(key, &id);
  if (!NT_SUCCESS(status)) return status;
  const std::string statements[] = {
      std::string(kSubtree) + "DELETE FROM vals WHERE key IN subtree",
      std::string(kSubtree) + "DELETE FROM keys WHERE id IN subtree",
  };
  for (const std::string& sql : statements) {
    Statement remove(*statements_, sql);
    remove.Bind(1, id);
    if (remove.Step() != SQLITE_DONE) return SqlStatus(remove.rc());
  }
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::ListValuesLocked(int64_t id, std::vector<RegistryValue>* values) {
  values->clear();
  Statement list(*statements_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded");
  list.Bind(1, id);
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    RegistryValue value;
    value.name = list.Text(0);
    value.type = static_cast<ULONG>(list.Int(1));
    value.data = list.Blob(2);
    values->push_back(std::move(value));
  }
  return rc == SQLITE_DONE ? STATUS_SUCCESS : SqlStatus(rc);
}

bool RegistryStore::IsEmptyLocked(NTSTATUS* status) {
  Statement count(*statements_, "SELECT (SELECT count(*) FROM vals), (SELECT count(*) FROM keys WHERE parent != 0)");
  if (count.Step() != SQLITE_ROW) {
    *status = SqlStatus(count.rc());
    return false;
  }
  *status = STATUS_SUCCESS;
  return count.Int(0) == 0 && count.Int(1) == 0;
}

NTSTATUS RegistryStore::ApplyLocked(std::string_view regText, std::string* message) {
  std::vector<RegOperation> operations;
  NTSTATUS status = ParseRegText(regText, &operations, message);
  if (!NT_SUCCESS(status)) return status;
  int64_t keysAdded = 0;
  int64_t bytesAdded = 0;
  for (const RegOperation& op : operations) {
    int64_t id = 0;
    switch (op.kind) {
      case RegOperation::Kind::kCreateKey: status = CreateKeyLocked(op.key, &id, &keysAdded); break;
      case RegOperation::Kind::kSetValue:
        status = SetValueLocked(op.key, op.value, &keysAdded);
        bytesAdded += static_cast<int64_t>(op.value.name.size() + op.value.data.size());
        break;
      case RegOperation::Kind::kDeleteKey:
        status = DeleteKeyLocked(op.key);
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) status = STATUS_SUCCESS;
        break;
      case RegOperation::Kind::kDeleteValue:
        status = DeleteValueLocked(op.key, op.value.name);
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) status = STATUS_SUCCESS;
        break;
    }
    if (op.kind == RegOperation::Kind::kCreateKey || op.kind == RegOperation::Kind::kSetValue) {
      for (const std::string& part : op.key.parts) bytesAdded += static_cast<int64_t>(part.size());
    }
    if (!NT_SUCCESS(status)) {
      if (message != nullptr) *message = "line " + std::to_string(op.line) + ": the store refused the change";
      return status;
    }
    if (keysAdded > kMaxImportKeys || bytesAdded > kMaxImportBytes) {
      if (message != nullptr)
        *message = "line " + std::to_string(op.line) + ": one import may add at most " +
                   std::to_string(kMaxImportKeys) + " keys and " + std::to_string(kMaxImportBytes >> 20) +
                   " MiB of names and data";
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- public operations

NTSTATUS RegistryStore::GetValue(std::string_view key, std::string_view name, RegistryValue* value) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  return Read([&]() -> NTSTATUS {
    int64_t id = 0;
    NTSTATUS s = FindKeyLocked(path, &id);
    if (!NT_SUCCESS(s)) return s;
    Statement get(*statements_, "SELECT name, type, data FROM vals WHERE key = ? AND folded = ?");
    get.Bind(1, id);
    get.Bind(2, FoldCase(name));
    int rc = get.Step();
    if (rc == SQLITE_DONE) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (rc != SQLITE_ROW) return SqlStatus(rc);
    value->name = get.Text(0);
    value->type = static_cast<ULONG>(get.Int(1));
    value->data = get.Blob(2);
    return STATUS_SUCCESS;
  });
}

NTSTATUS RegistryStore::SetValue(std::string_view key, const RegistryValue& value) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  return Write([&] { return SetValueLocked(path, value); });
}

NTSTATUS RegistryStore::SetDword(std::string_view key, std::string_view name, ULONG value) {
  return SetValue(key, RegistryValue::Dword(name, value));
}

NTSTATUS RegistryStore::SetString(std::string_view key, std::string_view name, std::string_view text) {
  return SetValue(key, RegistryValue::String(name, text));
}

NTSTATUS RegistryStore::DeleteValue(std::string_view key, std::string_view name) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  return Write([&] { return DeleteValueLocked(path, name); });
}

NTSTATUS RegistryStore::CreateKey(std::string_view key) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  return Write([&] {
    int64_t id = 0;
    return CreateKeyLocked(path, &id);
  });
}

bool RegistryStore::KeyExists(std::string_view key) {
  KeyPath path;
  if (!NT_SUCCESS(ParseKeyPath(key, &path))) return false;
  return NT_SUCCESS(Read([&] { return FindKeyLocked(path, nullptr); }));
}

NTSTATUS RegistryStore::GetKeyPath(std::string_view key, KeyPath* stored) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  std::string native;
  status = Read([&] { return FindKeyLocked(path, nullptr, &native); });
  if (!NT_SUCCESS(status)) return status;
  return ParseKeyPath(native, stored);
}

NTSTATUS RegistryStore::DeleteKey(std::string_view key) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  return Write([&] { return DeleteKeyLocked(path); });
}

NTSTATUS RegistryStore::ListValues(std::string_view key, std::vector<RegistryValue>* values) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  return Read([&]() -> NTSTATUS {
    int64_t id = 0;
    NTSTATUS s = FindKeyLocked(path, &id);
    if (!NT_SUCCESS(s)) return s;
    return ListValuesLocked(id, values);
  });
}

NTSTATUS RegistryStore::ListSubkeys(std::string_view key, std::vector<std::string>* names) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  names->clear();
  return Read([&]() -> NTSTATUS {
    int64_t id = 0;
    NTSTATUS s = FindKeyLocked(path, &id);
    if (!NT_SUCCESS(s)) return s;
    Statement list(*statements_, "SELECT name FROM keys WHERE parent = ? ORDER BY folded");
    list.Bind(1, id);
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) names->push_back(list.Text(0));
    return rc == SQLITE_DONE ? STATUS_SUCCESS : SqlStatus(rc);
  });
}

NTSTATUS RegistryStore::Import(std::string_view regText, std::string* message) {
  return Write([&] { return ApplyLocked(regText, message); });
}

NTSTATUS RegistryStore::ImportIfEmpty(std::string_view regText, bool* imported, std::string* message) {
  *imported = false;
  return Write([&]() -> NTSTATUS {
    NTSTATUS status;
    if (!IsEmptyLocked(&status)) return status;
    status = ApplyLocked(regText, message);
    *imported = NT_SUCCESS(status);
    return status;
  });
}

NTSTATUS RegistryStore::Export(std::string_view key, std::string* regText) {
  const bool whole = key.empty();
  KeyPath root;
  if (!whole) {
    NTSTATUS status = ParseKeyPath(key, &root);
    if (!NT_SUCCESS(status)) return status;
  }
  return Read([&]() -> NTSTATUS {
    // Depth first: parents before children, siblings by name.
    struct Pending {
      int64_t id;
      std::string native;
    };
    std::vector<Pending> stack;
    if (whole) {
      Statement hives(*statements_, "SELECT id, name FROM keys WHERE parent = 0 ORDER BY folded DESC");
      int rc;
      while ((rc = hives.Step()) == SQLITE_ROW) stack.push_back({hives.Int(0), "\\" + hives.Text(1)});
      if (rc != SQLITE_DONE) return SqlStatus(rc);
    } else {
      Pending top;
      NTSTATUS s = FindKeyLocked(root, &top.id, &top.native);
      if (!NT_SUCCESS(s)) return s;
      stack.push_back(std::move(top));
    }
    std::string out = std::string(kRegHeader) + "\n\n";
    while (!stack.empty()) {
      Pending current = std::move(stack.back());
      stack.pop_back();
      std::vector<RegistryValue> values;
      NTSTATUS s = ListValuesLocked(current.id, &values);
      if (!NT_SUCCESS(s)) return s;
      KeyPath path;
      s = ParseKeyPath(current.native, &path);
      if (!NT_SUCCESS(s)) return STATUS_IO_DEVICE_ERROR;  // a stored path the store would not accept
      // Hives exist in every store; a whole export names them only when they hold values.
      if (!(whole && path.IsHive() && values.empty())) AppendRegSection(&out, path, values);
      Statement children(*statements_, "SELECT id, name FROM keys WHERE parent = ? ORDER BY folded DESC");
      children.Bind(1, current.id);
      int rc;
      while ((rc = children.Step()) == SQLITE_ROW)
        stack.push_back({children.Int(0), current.native + "\\" + children.Text(1)});
      if (rc != SQLITE_DONE) return SqlStatus(rc);
    }
    *regText = std::move(out);
    return STATUS_SUCCESS;
  });
}

}  // namespace host
