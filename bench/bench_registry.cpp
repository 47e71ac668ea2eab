// Registry value read on an open key against a raw SQLite single-row read by primary key on a table of the same
// shape, and enumerating all values and all subkeys of a key of 10,000 against one of 1,000, in one run; the last
// lines give the ratios.
#include "platform/registry.h"
#include "platform/strings.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kRows = 1000;
constexpr const char* kRegistryBench = "BM_RegistryQueryDword";
constexpr const char* kRawBench = "BM_RawSqlitePrimaryKeyRead";
constexpr int kSmallKey = 1000;
constexpr int kLargeKey = 10000;

// Filled by the two set-up functions before any benchmark runs and released at the end of main.
// The benchmarks share these without a lock, so they must stay single-threaded.
HKEY g_key = nullptr;
sqlite3* g_raw = nullptr;
sqlite3_stmt* g_rawRead = nullptr;
std::string g_rawName;  // folded "counter", as the registry stores it

// Writes each lower-cased UTF-16 unit as two bytes, high byte first, so that a bytewise blob
// comparison orders names by code unit. "counter" becomes 14 bytes beginning 00 63.
std::string Folded(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    char16_t l = zyn::ToLower(c);
    out += static_cast<char>(l >> 8);
    out += static_cast<char>(l & 0xff);
  }
  return out;
}

bool SetUpRegistry() {
  if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Nexil Software\\MQTv2\\Tidewell", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &g_key, nullptr) != ERROR_SUCCESS)
    return false;
  // The filler values make the lookup search among 1001 names. %04d keeps the names equally long,
  // from domain0000 to domain0999.
  for (int i = 0; i < kRows; ++i) {
    CStringW name;
    name.Format(u"domain%04d.example", i);
    DWORD v = static_cast<DWORD>(i);
    if (RegSetValueExW(g_key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) != ERROR_SUCCESS) return false;
  }
  DWORD v = 1;
  return RegSetValueExW(g_key, u"counter", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4) == ERROR_SUCCESS;
}

// Software\Bench\<count>: `count` values and `count` subkeys, named like allowed domains.
bool SetUpEnumerationKey(int count) {
  CStringW path;
  path.Format(u"Software\\Bench\\%d", count);
  CRegKey key;
  if (key.Create(HKEY_CURRENT_USER, path) != ERROR_SUCCESS) return false;
  for (int i = 0; i < count; ++i) {
    CStringW name;
    name.Format(u"site%05d.example", (i * 7919) % count);
    CRegKey sub;
    if (key.SetStringValue(name, u"allowed") != ERROR_SUCCESS || sub.Create(key, name) != ERROR_SUCCESS) return false;
  }
  return true;
}

bool Exec(const char* sql) { return sqlite3_exec(g_raw, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

bool SetUpRaw(const std::string& file) {
  // NOMUTEX leaves out SQLite's own locking on this connection, so only one thread may use it at a
  // time.
  if (sqlite3_open_v2(file.c_str(), &g_raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return false;
  // WITHOUT ROWID keeps the row inside the primary key's tree, so a read needs one tree search.
  // The closing BEGIN stays open over all the inserts, which then commit once instead of 1001
  // times.
  if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE vals(key INTEGER NOT NULL, folded BLOB NOT NULL, name BLOB NOT NULL, seq INTEGER NOT NULL,"
            " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded)) WITHOUT ROWID;"
            "BEGIN"))
    return false;
  sqlite3_stmt* insert = nullptr;
  // Parameter ?1 fills both the folded and the name column. The fixed key 7 must match the one
  // bound in BM_RawSqlitePrimaryKeyRead, and the type 4 equals REG_DWORD.
  sqlite3_prepare_v2(g_raw, "INSERT INTO vals VALUES(7, ?1, ?1, ?2, 4, ?3)", -1, &insert, nullptr);
  // The bound is inclusive: i from 0 to 999 inserts the filler names, and i = 1000 inserts
  // "counter", giving the same 1001 entries as the registry side.
  for (int i = 0; i <= kRows; ++i) {
    CStringW name;
    name.Format(u"domain%04d.example", i);
    const std::string folded = i < kRows ? Folded(name.str()) : Folded(u"counter");
    DWORD v = static_cast<DWORD>(i);
    // TRANSIENT makes SQLite copy the bytes, since the binding outlasts this iteration's locals.
    sqlite3_bind_blob(insert, 1, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, i + 1);
    sqlite3_bind_blob(insert, 3, &v, 4, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) return false;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (!Exec("COMMIT")) return false;
  g_rawName = Folded(u"counter");
  return sqlite3_prepare_v3(g_raw, "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2", -1,
                            SQLITE_PREPARE_PERSISTENT, &g_rawRead, nullptr) == SQLITE_OK;
}

void BM_RegistryQueryDword(benchmark::State& state) {
  for (auto _ : state) {
    // The size goes in as the buffer's capacity and comes back as the length of the data, so it is
    // set afresh each time.
    DWORD type = 0, value = 0, size = sizeof(value);
    LONG rc = RegQueryValueExW(g_key, u"counter", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_RegistryQueryDword);

void BM_RawSqlitePrimaryKeyRead(benchmark::State& state) {
  for (auto _ : state) {
    DWORD type = 0, value = 0;
    sqlite3_bind_int64(g_rawRead, 1, 7);
    // STATIC means SQLite keeps the pointer without copying, so g_rawName must not change while
    // the statement is in use.
    sqlite3_bind_blob(g_rawRead, 2, g_rawName.data(), static_cast<int>(g_rawName.size()), SQLITE_STATIC);
    if (sqlite3_step(g_rawRead) == SQLITE_ROW) {
      type = static_cast<DWORD>(sqlite3_column_int64(g_rawRead, 0));
      const void* data = sqlite3_column_blob(g_rawRead, 1);
      if (sqlite3_column_bytes(g_rawRead, 1) == sizeof(value)) std::memcpy(&value, data, sizeof(value));
    }
    // The reset is needed before the next bind, which fails on a statement still in progress. It
    // also invalidates the blob pointer, hence the copy above it.
    sqlite3_reset(g_rawRead);
    benchmark::DoNotOptimize(type);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_RawSqlitePrimaryKeyRead);

// Opens Software\Bench\<count> anew for each pass, as a reader of the whole key does.
template <typename EnumerateOne>
void EnumerateAll(benchmark::State& state, EnumerateOne enumerateOne) {
  CStringW path;
  path.Format(u"Software\\Bench\\%d", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    CRegKey key;
    if (key.Open(HKEY_CURRENT_USER, path, KEY_READ) != ERROR_SUCCESS) {
      state.SkipWithError("open failed");
      return;
    }
    DWORD count = 0;
    for (DWORD i = 0;; ++i) {
      WCHAR name[64];
      DWORD chars = 64;
      if (enumerateOne(key.m_hKey, i, name, &chars) != ERROR_SUCCESS) break;
      ++count;
    }
    if (count != static_cast<DWORD>(state.range(0))) {
      state.SkipWithError("wrong count");
      return;
    }
  }
}

void BM_EnumerateValues(benchmark::State& state) {
  EnumerateAll(state, [](HKEY key, DWORD i, LPWSTR name, LPDWORD chars) {
    return RegEnumValueW(key, i, name, chars, nullptr, nullptr, nullptr, nullptr);
  });
}
BENCHMARK(BM_EnumerateValues)->Arg(kSmallKey)->Arg(kLargeKey)->Unit(benchmark::kMillisecond);

void BM_EnumerateSubKeys(benchmark::State& state) {
  EnumerateAll(state, [](HKEY key, DWORD i, LPWSTR name, LPDWORD chars) {
    return RegEnumKeyExW(key, i, name, chars, nullptr, nullptr, nullptr, nullptr);
  });
}
BENCHMARK(BM_EnumerateSubKeys)->Arg(kSmallKey)->Arg(kLargeKey)->Unit(benchmark::kMillisecond);

// Keeps the mean time per iteration of each benchmark while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // Single runs, or the means when only aggregates are reported.
      const bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
      if (run.run_type != Run::RT_Iteration && !mean) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      auto& [sum, count] = (mean ? means_ : times_)[name];
      sum += run.GetAdjustedRealTime();
      ++count;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Mean(const std::string& name) const {
    for (const auto* times : {&times_, &means_}) {
      auto it = times->find(name);
      if (it != times->end() && it->second.second != 0) return it->second.first / it->second.second;
    }
    return 0.0;
  }

 private:
  std::map<std::string, std::pair<double, int>> times_, means_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string templ = (std::filesystem::temp_directory_path() / "zynbench-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) return 2;
  setenv("ZYNMQT_ROOT", templ.c_str(), 1);
  // Repetitions run interleaved unless asked otherwise, so that a change of machine load hits both alike.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=6", interleave = "--benchmark_enable_random_interleaving=true";
  bool own = false;
  for (int i = 1; i < argc; ++i) own = own || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  if (!own) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  int rc = 0;
  if (!SetUpRegistry() || !SetUpRaw(templ + "/raw.db") || !SetUpEnumerationKey(kSmallKey) ||
      !SetUpEnumerationKey(kLargeKey)) {
    std::fprintf(stderr, "bench_registry: set-up failed\n");
    rc = 1;
  } else {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double registry = reporter.Mean(kRegistryBench), raw = reporter.Mean(kRawBench);
    if (registry > 0 && raw > 0)
      std::printf("ratio %s / %s = %.2f (target < 1.5)\n", kRegistryBench, kRawBench, registry / raw);
    for (const char* bench : {"BM_EnumerateValues", "BM_EnumerateSubKeys"}) {
      const std::string name = bench;
      const double small = reporter.Mean(name + "/" + std::to_string(kSmallKey));
      const double large = reporter.Mean(name + "/" + std::to_string(kLargeKey));
      if (small > 0 && large > 0)
        std::printf("ratio %s %d / %d = %.2f (target: about 10)\n", bench, kLargeKey, kSmallKey, large / small);
    }
  }
  benchmark::Shutdown();
  sqlite3_finalize(g_rawRead);
  sqlite3_close(g_raw);
  RegCloseKey(g_key);
  std::error_code ec;
  std::filesystem::remove_all(templ, ec);
  return rc;
}
