// The persistent registry of the host: a tree of keys and typed values under absolute paths, kept in
// an SQLite database in WAL mode so that several processes (the process hosting the driver,
// applications, the service-mode client) read and write it at once. Every change is one transaction:
// a value write, a key deletion with its subtree, a whole .reg import.
//
// Key arguments take either path form ("\Registry\MACHINE\..." or "HKEY_LOCAL_MACHINE\..."). Names
// compare case-insensitively and keep the case of their creation. One store object may be used from
// several threads; calls are serialized.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/registry/key_path.h"
#include "host/registry/registry_value.h"

struct sqlite3;

namespace host {

class StatementCache;

class RegistryStore {
 public:
  enum class Mode {
    kReadWrite,  // opens or creates the store
    // Opens an existing store for reading only, for commands that only read: it works on a store
    // file and folder this process cannot write (every write then fails with
    // STATUS_ACCESS_DENIED).
    kReadOnly,
  };
  // The path of a store held in this process's memory: it starts empty, no other connection sees
  // it, and it is gone when closed. For programs that run the driver alone and need every run to
  // start from the same registry.
  static constexpr const char* kInMemory = ":memory:";
  // Opens the store at `path` (the folder must exist). On failure `message`, when given, says why.
  static NTSTATUS Open(const std::string& path, std::unique_ptr<RegistryStore>* store,
                       std::string* message = nullptr, Mode mode = Mode::kReadWrite);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  const std::string& Path() const { return path_; }
  bool ReadOnly() const { return readOnly_; }

  // STATUS_OBJECT_NAME_NOT_FOUND when the key or the value does not exist.
  NTSTATUS GetValue(std::string_view key, std::string_view name, RegistryValue* value);
  // Creates the key and its parents when missing. Strings must be valid UTF-8.
  NTSTATUS SetValue(std::string_view key, const RegistryValue& value);
  NTSTATUS SetDword(std::string_view key, std::string_view name, ULONG value);
  NTSTATUS SetString(std::string_view key, std::string_view name, std::string_view text);
  NTSTATUS DeleteValue(std::string_view key, std::string_view name);

  NTSTATUS CreateKey(std::string_view key);
  bool KeyExists(std::string_view key);
  // The key's path in the case its parts were created with.
  NTSTATUS GetKeyPath(std::string_view key, KeyPath* stored);
  // Deletes the key with all its subkeys and values. A hive cannot be deleted.
  NTSTATUS DeleteKey(std::string_view key);
  // Values sorted by name (the default value first); subkey names sorted, as created.
  NTSTATUS ListValues(std::string_view key, std::vector<RegistryValue>* values);
  NTSTATUS ListSubkeys(std::string_view key, std::vector<std::string>* names);

  // Applies .reg text as one transaction: on a syntax fault (message "line N: ...") or a failed write
  // nothing changes. One import adds at most 16,384 keys and 8 MiB of names and data
  // (STATUS_INSUFFICIENT_RESOURCES, naming the line that passed the limit).
  NTSTATUS Import(std::string_view regText, std::string* message = nullptr);
  // Imports only when the store holds no key and no value besides the hives, in the same transaction
  // as the check, so that two processes opening a new store fill it once. `imported` tells which.
  NTSTATUS ImportIfEmpty(std::string_view regText, bool* imported, std::string* message = nullptr);
  // The key and its subtree as .reg text; an empty key exports the whole store.
  NTSTATUS Export(std::string_view key, std::string* regText);

  // The last SQLite error message, for diagnostics.
  std::string LastError();

 private:
  RegistryStore(sqlite3* db, std::string path, bool readOnly);
  static NTSTATUS OpenReadOnly(const std::string& path, std::unique_ptr<RegistryStore>* store, std::string* message);

  NTSTATUS Exec(const char* sql);
  // Runs `body` in a write transaction, retrying while another process holds the write lock.
  template <class Body>
  NTSTATUS Write(Body body);
  template <class Body>
  NTSTATUS Read(Body body);

  // The key's id and, when asked, its path in the stored case.
  NTSTATUS FindKeyLocked(const KeyPath& key, int64_t* id, std::string* native = nullptr);
  // Creates the key and its missing parents; `created` (when given) grows by the keys made.
  NTSTATUS CreateKeyLocked(const KeyPath& key, int64_t* id, int64_t* created = nullptr);
  NTSTATUS SetValueLocked(const KeyPath& key, const RegistryValue& value, int64_t* created = nullptr);
  NTSTATUS DeleteValueLocked(const KeyPath& key, std::string_view name);
  NTSTATUS DeleteKeyLocked(const KeyPath& key);
  NTSTATUS ListValuesLocked(int64_t id, std::vector<RegistryValue>* values);
  // Moves a store of the first layout (whole paths per key) to keys by parent.
  NTSTATUS MigrateFromPathsLocked();
  NTSTATUS ApplyLocked(std::string_view regText, std::string* message);
  bool IsEmptyLocked(NTSTATUS* status);
  NTSTATUS SqlStatus(int rc);

  std::mutex mutex_;  // serializes the connection: one transaction at a time per store object
  sqlite3* db_;
  std::unique_ptr<StatementCache> statements_;  // guarded by mutex_, like the connection
  std::string path_;
  bool readOnly_ = false;
};

}  // namespace host
