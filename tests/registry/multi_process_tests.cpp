/*
 * Checks that concurrent writers to one registry store lose no values, first as separate processes
 * with a store object each, then as threads sharing one object. Each writer uses its own value
 * names, so the final number of values shows whether a write was lost. The process test holds its
 * children at a pipe so that they open and write the store together.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "host/registry/registry_store.h"
#include "tests/registry/temp_folder.h"

namespace {

constexpr const char* kKey = "\\Registry\\MACHINE\\Software\\KESTREL\\Shared";
constexpr int kWriters = 4;
constexpr int kValuesPerWriter = 40;

std::string ValueName(int writer, int index) { return "W" + std::to_string(writer) + "_" + std::to_string(index); }

// A writer process: opens the store itself (possibly creating it at the same moment as the others),
// then writes its values one transaction each, every other write through an import.
int WriterMain(const std::string& path, int writer, int startPipe) {
  char go;
  // Blocks until the parent writes one byte per child; end of file yields 0 and ends the writer.
  // The return codes 10 to 13 tell the parent which step failed.
  if (read(startPipe, &go, 1) != 1) return 10;
  // Opened only after the fork, so no store object is shared between processes.
  std::unique_ptr<host::RegistryStore> store;
  std::string why;
  if (!NT_SUCCESS(host::RegistryStore::Open(path, &store, &why))) { fprintf(stderr, "open: %s\n", why.c_str()); return 11; }
  for (int i = 0; i < kValuesPerWriter; ++i) {
    NTSTATUS status;
    if (i % 2 == 0) {
      status = store->SetDword(kKey, ValueName(writer, i), static_cast<ULONG>(writer * 1000 + i));
    } else {
      char line[96];
      // The value is written as eight hex digits: writer 3, index 7 gives 3007, or 00000bbf.
      // Indexes stay below 1000, so no two writers produce the same number.
      snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", ValueName(writer, i).c_str(), writer * 1000 + i);
      status = store->Import(std::string("Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\Software\\"
                                         "KESTREL\\Shared]\n") + line);
    }
    if (!NT_SUCCESS(status)) return 12;
    // Every writer also rewrites one common value: the last write wins, whole.
    if (!NT_SUCCESS(store->SetString(kKey, "Common", "writer " + std::to_string(writer)))) return 13;
  }
  return 0;
}

TEST(RegistryConcurrency, WriterProcessesLoseNothing) {
  orbcam_test::TempFolder folder;
  const std::string path = folder / "registry.db";
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Drops the child's copy of the write end; while a copy stays open, a waiting reader never
      // sees end of file.
      close(start[1]);
      // _exit keeps the child from continuing with the parent's part of the test and from running
      // its destructors.
      _exit(WriterMain(path, writer, start[0]));
    }
    children.push_back(pid);
  }
  close(start[0]);
  // Release all writers at once.
  ASSERT_EQ(write(start[1], std::string(kWriters, 'g').data(), kWriters), kWriters);
  close(start[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  std::unique_ptr<host::RegistryStore> store;
  ASSERT_EQ(host::RegistryStore::Open(path, &store), STATUS_SUCCESS);
  std::vector<host::RegistryValue> values;
  ASSERT_EQ(store->ListValues(kKey, &values), STATUS_SUCCESS);
  // 4 writers with 40 values each, plus the shared "Common", make 161.
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValuesPerWriter + 1));
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kValuesPerWriter; ++i) {
      host::RegistryValue value;
      ASSERT_EQ(store->GetValue(kKey, ValueName(writer, i), &value), STATUS_SUCCESS) << ValueName(writer, i);
      ULONG dword = 0;
      EXPECT_TRUE(value.GetDword(&dword));
      EXPECT_EQ(dword, static_cast<ULONG>(writer * 1000 + i));
    }
  }
  // Which writer comes last is not determined, so only the start of the text is checked.
  host::RegistryValue common;
  ASSERT_EQ(store->GetValue(kKey, "Common", &common), STATUS_SUCCESS);
  EXPECT_EQ(common.Text().substr(0, 7), "writer ");
}

TEST(RegistryConcurrency, ThreadsSharingOneStoreLoseNothing) {
  orbcam_test::TempFolder folder;
  std::unique_ptr<host::RegistryStore> store;
  ASSERT_EQ(host::RegistryStore::Open(folder / "registry.db", &store), STATUS_SUCCESS);
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    // writer is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&store, writer] {
      for (int i = 0; i < kValuesPerWriter; ++i) {
        store->SetDword(kKey, ValueName(writer, i), static_cast<ULONG>(i));
        std::vector<host::RegistryValue> values;
        // Listing mixes reads with the other threads' writes. Results are ignored here; a lost
        // write shows in the count after the join.
        store->ListValues(kKey, &values);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<host::RegistryValue> values;
  ASSERT_EQ(store->ListValues(kKey, &values), STATUS_SUCCESS);
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kValuesPerWriter));
}

}  // namespace
