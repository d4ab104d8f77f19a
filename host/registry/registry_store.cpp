#include "host/registry/registry_store.h"

#include <sqlite3.h>

#include <algorithm>

#include "host/registry/reg_text.h"
#include "host/registry/text_encoding.h"

namespace host {
namespace {

// Another process holding the write lock is waited for up to this long per attempt; a store that
// stays locked through every attempt reports STATUS_IO_TIMEOUT.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kWriteAttempts = 6;
constexpr int kSchemaVersion = 1;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  folded TEXT PRIMARY KEY,"  // upper-cased native path: the lookup form
    "  native TEXT NOT NULL,"     // native path in the case each part was created with
    "  parent TEXT"               // folded path of the parent; NULL for a hive
    ") WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent);"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key TEXT NOT NULL,"        // folded path of the key
    "  folded TEXT NOT NULL,"     // upper-cased value name
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, folded)"
    ") WITHOUT ROWID;";

const char* const kHives[] = {"\\Registry\\MACHINE", "\\Registry\\USER"};

// One prepared statement; finalized when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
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
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// The folded paths of a key's subtree lie in [K + "\", K + "]"): ']' follows '\' in byte order.
std::string SubtreeLow(const std::string& folded) { return folded + "\\"; }
std::string SubtreeHigh(const std::string& folded) { return folded + "]"; }

std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

RegistryStore::RegistryStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

RegistryStore::~RegistryStore() { sqlite3_close_v2(db_); }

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

NTSTATUS RegistryStore::Open(const std::string& path, std::unique_ptr<RegistryStore>* store, std::string* message) {
  store->reset();
  const auto fail = [&](NTSTATUS status, const std::string& why) {
    if (message != nullptr) *message = path + ": " + why;
    return status;
  };
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string why = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close_v2(db);
    return fail(rc == SQLITE_CANTOPEN ? STATUS_OBJECT_PATH_NOT_FOUND : STATUS_IO_DEVICE_ERROR, why);
  }
  std::unique_ptr<RegistryStore> opened(new RegistryStore(db, path));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);

  // Switching to WAL needs a moment without other connections' locks. When several processes open
  // a new store at once, SQLite answers busy at once rather than wait (each holds the lock the other
  // needs), so the switch is retried with a growing pause until the busy time-out is spent.
  for (int waitedMs = 0, pauseMs = 1;; waitedMs += pauseMs, pauseMs = std::min(pauseMs * 2, 64)) {
    Statement wal(db, "PRAGMA journal_mode=WAL");
    rc = wal.Step();
    if (rc == SQLITE_ROW) {
      if (FoldCase(wal.Text(0)) != "WAL") return fail(STATUS_NOT_SUPPORTED, "the store cannot use WAL mode");
      break;
    }
    if (!IsBusy(rc) || waitedMs >= kBusyTimeoutMs) return fail(opened->SqlStatus(rc), sqlite3_errmsg(db));
    sqlite3_sleep(pauseMs);
  }
  // In WAL mode NORMAL keeps every committed change through a crash of the process.
  opened->Exec("PRAGMA synchronous=NORMAL");

  NTSTATUS status = opened->Write([&]() -> NTSTATUS {
    Statement version(db, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) return opened->SqlStatus(version.rc());
    int64_t current = version.Int(0);
    if (current > kSchemaVersion) return STATUS_NOT_SUPPORTED;
    if (current < kSchemaVersion) {
      NTSTATUS s = opened->Exec(kSchema);
      if (!NT_SUCCESS(s)) return s;
      s = opened->Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
      if (!NT_SUCCESS(s)) return s;
    }
    for (const char* hive : kHives) {
      Statement insert(db, "INSERT OR IGNORE INTO keys(folded, native, parent) VALUES(?, ?, NULL)");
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

template <class Body>
NTSTATUS RegistryStore::Write(Body body) {
  std::lock_guard<std::mutex> lock(mutex_);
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

NTSTATUS RegistryStore::FindKeyLocked(const KeyPath& key, std::string* native) {
  Statement find(db_, "SELECT native FROM keys WHERE folded = ?");
  find.Bind(1, key.Folded());
  int rc = find.Step();
  if (rc == SQLITE_DONE) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  if (native != nullptr) *native = find.Text(0);
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::CreateKeyLocked(const KeyPath& key) {
  NTSTATUS status = FindKeyLocked(key, nullptr);
  if (status != STATUS_OBJECT_NAME_NOT_FOUND) return status;
  KeyPath prefix;
  prefix.parts.assign(key.parts.begin(), key.parts.begin() + 2);
  std::string parentNative;
  status = FindKeyLocked(prefix, &parentNative);
  if (!NT_SUCCESS(status)) return status;
  for (size_t i = 2; i < key.parts.size(); ++i) {
    std::string parentFolded = prefix.Folded();
    prefix.parts.push_back(key.parts[i]);
    std::string native;
    status = FindKeyLocked(prefix, &native);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
      // A new key keeps the case of its own name; its parents keep theirs.
      native = parentNative + "\\" + key.parts[i];
      Statement insert(db_, "INSERT INTO keys(folded, native, parent) VALUES(?, ?, ?)");
      insert.Bind(1, prefix.Folded());
      insert.Bind(2, native);
      insert.Bind(3, parentFolded);
      if (insert.Step() != SQLITE_DONE) return SqlStatus(insert.rc());
    } else if (!NT_SUCCESS(status)) {
      return status;
    }
    parentNative = native;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::SetValueLocked(const KeyPath& key, const RegistryValue& value) {
  if (!IsValidValueName(value.name)) return STATUS_OBJECT_NAME_INVALID;
  if (value.IsString() && !IsValidUtf8(value.Text())) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = CreateKeyLocked(key);
  if (!NT_SUCCESS(status)) return status;
  // A rewrite under another case keeps the name as first written, as the registry does.
  Statement upsert(db_,
                   "INSERT INTO vals(key, folded, name, type, data) VALUES(?, ?, ?, ?, ?) "
                   "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  upsert.Bind(1, key.Folded());
  upsert.Bind(2, FoldCase(value.name));
  upsert.Bind(3, value.name);
  upsert.Bind(4, static_cast<int64_t>(value.type));
  upsert.BindBlob(5, value.data);
  if (upsert.Step() != SQLITE_DONE) return SqlStatus(upsert.rc());
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::DeleteValueLocked(const KeyPath& key, std::string_view name) {
  Statement remove(db_, "DELETE FROM vals WHERE key = ? AND folded = ?");
  remove.Bind(1, key.Folded());
  remove.Bind(2, FoldCase(name));
  if (remove.Step() != SQLITE_DONE) return SqlStatus(remove.rc());
  return sqlite3_changes(db_) == 0 ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_SUCCESS;
}

NTSTATUS RegistryStore::DeleteKeyLocked(const KeyPath& key) {
  if (key.IsHive()) return STATUS_ACCESS_DENIED;
  NTSTATUS status = FindKeyLocked(key, nullptr);
  if (!NT_SUCCESS(status)) return status;
  const std::string folded = key.Folded();
  const char* const statements[] = {
      "DELETE FROM vals WHERE key = ?1 OR (key >= ?2 AND key < ?3)",
      "DELETE FROM keys WHERE folded = ?1 OR (folded >= ?2 AND folded < ?3)",
  };
  for (const char* sql : statements) {
    Statement remove(db_, sql);
    remove.Bind(1, folded);
    remove.Bind(2, SubtreeLow(folded));
    remove.Bind(3, SubtreeHigh(folded));
    if (remove.Step() != SQLITE_DONE) return SqlStatus(remove.rc());
  }
  return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::ListValuesLocked(const std::string& folded, std::vector<RegistryValue>* values) {
  values->clear();
  Statement list(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded");
  list.Bind(1, folded);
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
  Statement count(db_, "SELECT (SELECT count(*) FROM vals), (SELECT count(*) FROM keys WHERE parent IS NOT NULL)");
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
  for (const RegOperation& op : operations) {
    switch (op.kind) {
      case RegOperation::Kind::kCreateKey: status = CreateKeyLocked(op.key); break;
      case RegOperation::Kind::kSetValue: status = SetValueLocked(op.key, op.value); break;
      case RegOperation::Kind::kDeleteKey:
        status = DeleteKeyLocked(op.key);
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) status = STATUS_SUCCESS;
        break;
      case RegOperation::Kind::kDeleteValue:
        status = DeleteValueLocked(op.key, op.value.name);
        if (status == STATUS_OBJECT_NAME_NOT_FOUND) status = STATUS_SUCCESS;
        break;
    }
    if (!NT_SUCCESS(status)) {
      if (message != nullptr) *message = "line " + std::to_string(op.line) + ": the store refused the change";
      return status;
    }
  }
  return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- public operations

NTSTATUS RegistryStore::GetValue(std::string_view key, std::string_view name, RegistryValue* value) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  std::lock_guard<std::mutex> lock(mutex_);
  Statement get(db_, "SELECT name, type, data FROM vals WHERE key = ? AND folded = ?");
  get.Bind(1, path.Folded());
  get.Bind(2, FoldCase(name));
  int rc = get.Step();
  if (rc == SQLITE_DONE) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (rc != SQLITE_ROW) return SqlStatus(rc);
  value->name = get.Text(0);
  value->type = static_cast<ULONG>(get.Int(1));
  value->data = get.Blob(2);
  return STATUS_SUCCESS;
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
  return Write([&] { return CreateKeyLocked(path); });
}

bool RegistryStore::KeyExists(std::string_view key) {
  KeyPath path;
  if (!NT_SUCCESS(ParseKeyPath(key, &path))) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return NT_SUCCESS(FindKeyLocked(path, nullptr));
}

NTSTATUS RegistryStore::GetKeyPath(std::string_view key, KeyPath* stored) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  std::string native;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status = FindKeyLocked(path, &native);
  }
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
    NTSTATUS s = FindKeyLocked(path, nullptr);
    if (!NT_SUCCESS(s)) return s;
    return ListValuesLocked(path.Folded(), values);
  });
}

NTSTATUS RegistryStore::ListSubkeys(std::string_view key, std::vector<std::string>* names) {
  KeyPath path;
  NTSTATUS status = ParseKeyPath(key, &path);
  if (!NT_SUCCESS(status)) return status;
  names->clear();
  return Read([&]() -> NTSTATUS {
    NTSTATUS s = FindKeyLocked(path, nullptr);
    if (!NT_SUCCESS(s)) return s;
    Statement list(db_, "SELECT native FROM keys WHERE parent = ? ORDER BY folded");
    list.Bind(1, path.Folded());
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) {
      std::string native = list.Text(0);
      names->push_back(native.substr(native.rfind('\\') + 1));
    }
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
  bool whole = key.empty();
  KeyPath root;
  if (!whole) {
    NTSTATUS status = ParseKeyPath(key, &root);
    if (!NT_SUCCESS(status)) return status;
  }
  return Read([&]() -> NTSTATUS {
    std::vector<std::pair<std::vector<std::string>, std::string>> keys;  // folded parts, native path
    if (!whole) {
      NTSTATUS s = FindKeyLocked(root, nullptr);
      if (!NT_SUCCESS(s)) return s;
    }
    Statement list(db_, whole ? "SELECT folded, native FROM keys"
                              : "SELECT folded, native FROM keys WHERE folded = ?1 OR (folded >= ?2 AND folded < ?3)");
    if (!whole) {
      std::string folded = root.Folded();
      list.Bind(1, folded);
      list.Bind(2, SubtreeLow(folded));
      list.Bind(3, SubtreeHigh(folded));
    }
    int rc;
    while ((rc = list.Step()) == SQLITE_ROW) keys.emplace_back(SplitPath(list.Text(0)), list.Text(1));
    if (rc != SQLITE_DONE) return SqlStatus(rc);
    // Parents before children, siblings by name.
    std::sort(keys.begin(), keys.end());

    std::string out = std::string(kRegHeader) + "\n\n";
    for (const auto& [foldedParts, native] : keys) {
      std::vector<RegistryValue> values;
      std::string folded;
      for (const std::string& part : foldedParts) folded += "\\" + part;
      NTSTATUS s = ListValuesLocked(folded, &values);
      if (!NT_SUCCESS(s)) return s;
      KeyPath path;
      s = ParseKeyPath(native, &path);
      if (!NT_SUCCESS(s)) return STATUS_IO_DEVICE_ERROR;  // a stored path the store would not accept
      // Hives exist in every store; a whole export names them only when they hold values.
      if (whole && path.IsHive() && values.empty()) continue;
      AppendRegSection(&out, path, values);
    }
    *regText = std::move(out);
    return STATUS_SUCCESS;
  });
}

}  // namespace host
