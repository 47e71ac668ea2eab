#include "platform/files.h"
#include "platform/ini.h"
#include "platform/paths.h"
#include "platform/strings.h"
#include "platform/textfile.h"
#include "tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// ZYNMQT_ROOT must be set, because building a string from a null pointer is undefined. It must not
// end in a slash: the tests append "/dir" to it and expect "C:\" to map to exactly this text.
std::string Root() { return std::getenv("ZYNMQT_ROOT"); }

// Reads in binary mode so that byte order marks and carriage returns stay visible. A file that
// cannot be opened reads as empty.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent folders and replaces old content. The temporary stream closes at the end
// of its statement, so the bytes are written before the code under test opens the file.
void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Permission bits only, without the file type. The zeroed struct makes a failed stat yield 0,
// which cannot pass for 0600.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// ---- paths ----

TEST(Paths, WindowsFormMapsToTheDriveRoot) {
  // C:, D: and a leading backslash all lead to the root, while Z: leads to the host's own root.
  // Dot segments are resolved and ".." stops at the root: "C:\a\.\b\..\c" becomes /a/c, and
  // "C:\..\..\etc\passwd" stays below the root. A trailing slash is kept, except that a bare "C:\"
  // gives the root without one.
  const std::string r = Root();
  struct Case {
    const char16_t* windows;
    std::string native;
  } cases[] = {
      {u"C:\\dir\\f.txt", r + "/dir/f.txt"},
      {u"c:/dir/sub/", r + "/dir/sub/"},
      {u"D:\\x", r + "/x"},
      {u"\\log\\mqtBrokerx32.log", r + "/log/mqtBrokerx32.log"},
      {u"C:\\", r},
      {u"C:\\a\\.\\b\\..\\c", r + "/a/c"},
      {u"C:\\..\\..\\etc\\passwd", r + "/etc/passwd"},
      {u"\\\\?\\C:\\d\\e", r + "/d/e"},
      {u"C:\\caf\u00e9\\\U0001F600", r + "/caf\xC3\xA9/\xF0\x9F\x98\x80"},
      {u"Z:\\usr\\lib\\x.so", "/usr/lib/x.so"},
      {u"/usr/lib/x.so", "/usr/lib/x.so"},
      {u"rel\\f.txt", "rel/f.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(zyn::ToNativePath(c.windows), c.native) << zyn::Utf16ToUtf8(c.windows);
}

TEST(Paths, BadPathsFailWithTheirCode) {
  const char16_t lone[] = {u'C', u':', u'\\', 0xD800, u'x', 0};
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {{u"", ERROR_PATH_NOT_FOUND}, {u"\\\\server\\share\\f", ERROR_BAD_PATHNAME}, {lone, ERROR_INVALID_NAME}};
  for (const auto& c : cases) {
    // Cleared for each case, so a code left by the previous one cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(zyn::ToNativePath(c.path), "");
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Paths, NativePathsComeBackInWindowsFormAndOpenAgain) {
  const std::string r = Root();
  EXPECT_EQ(zyn::ToWindowsPath(r + "/data/log"), u"C:\\data\\log");
  EXPECT_EQ(zyn::ToWindowsPath(r), u"C:\\");
  EXPECT_EQ(zyn::ToWindowsPath("/usr/lib/x.so"), u"Z:\\usr\\lib\\x.so");
  // Drops the leading slash, for which "Z:\" stands. With root /tmp/r the path is /tmp/rx/y and
  // must become "Z:\tmp\rx\y": sharing a text prefix with the root is not being inside it.
  std::u16string outside = zyn::Utf8ToUtf16(r.substr(1) + "x/y");
  for (char16_t& c : outside) c = c == u'/' ? u'\\' : c;
  EXPECT_EQ(zyn::ToWindowsPath(r + "x/y"), u"Z:\\" + outside) << "a sibling of the root is outside it";
  for (const std::string& native : {r + "/data/f.txt", std::string("/usr/lib/x.so"), r + "x/y"}) {
    EXPECT_EQ(zyn::ToNativePath(zyn::ToWindowsPath(native)), native);
  }
}

TEST(Paths, WithoutARootTheDriveIsTheHostRoot) {
  // The environment belongs to the whole process, so the root is put back at the end. The checks
  // between are EXPECT, since a failing ASSERT would return before the restore and upset later
  // tests.
  const std::string saved = Root();
  unsetenv("ZYNMQT_ROOT");
  EXPECT_EQ(zyn::ToNativePath(u"C:\\usr\\lib"), "/usr/lib");
  EXPECT_EQ(zyn::ToNativePath(u"\\tmp"), "/tmp");
  EXPECT_EQ(zyn::ToWindowsPath("/usr/lib"), u"C:\\usr\\lib");
  setenv("ZYNMQT_ROOT", saved.c_str(), 1);
}

// ---- the log file ----

// The root's files as a fresh process finds them.
class FreshRoot : public ::testing::Test {
 protected:
  void SetUp() override { zyntest::ClearRoot(); }
};
using TextFile = FreshRoot;
using Files = FreshRoot;

TEST_F(TextFile, AppendsUtf8LinesWithBomAndCrLfInAFile0600) {
  const std::string native = Root() + "/log/a.log";
  zyn::TextFile file;
  SetLastError(0);
  EXPECT_FALSE(file.Open(u"C:\\log\\a.log", u"a+, ccs=UTF-8")) << "the log folder is never created";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(CreateDirectoryW(u"C:\\log", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\log", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  ASSERT_TRUE(file.Open(u"C:\\log\\a.log", u"a+, ccs=UTF-8"));
  EXPECT_EQ(file.Size(), 3) << "a new file holds its byte order mark at once";
  ASSERT_TRUE(file.Write(u"caf\u00e9 \U0001F600 100%\n"));
  ASSERT_TRUE(file.Print(u"%s=%d %hs\n", u"k", 5, "n"));
  EXPECT_EQ(file.Size(), static_cast<LONGLONG>(ReadBytes(native).size()));
  file.Close();

  ASSERT_TRUE(file.Open(u"C:\\log\\a.log", u"a+, ccs=UTF-8"));
  ASSERT_TRUE(file.Write(u"again\n"));
  file.Close();
  EXPECT_EQ(ReadBytes(native), "\xEF\xBB\xBF" "caf\xC3\xA9 \xF0\x9F\x98\x80 100%\r\nk=5 n\r\nagain\r\n");
  EXPECT_EQ(ModeOf(native), 0600u);

  ASSERT_TRUE(file.Open(u"C:\\log\\b.bin", u"ab"));
  ASSERT_TRUE(file.Write(u"x\ny"));
  file.Close();
  EXPECT_EQ(ReadBytes(Root() + "/log/b.bin"), "x\ny");
}

TEST_F(TextFile, NeverFollowsALinkAndRefusesUnknownModes) {
  const std::string target = Root() + "/victim1.txt";
  WriteBytes(target, "keep");
  fs::create_directories(Root() + "/linklog");
  fs::create_symlink(target, Root() + "/linklog/link.log");
  zyn::TextFile file;
  SetLastError(0);
  EXPECT_FALSE(file.Open(u"C:\\linklog\\link.log", u"a+, ccs=UTF-8"));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(ReadBytes(target), "keep");
  for (const char16_t* mode : {u"r", u"a, ccs=UTF-16LE", u"ax", u""}) {
    SetLastError(0);
    EXPECT_FALSE(file.Open(u"C:\\linklog\\other.log", mode));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(TextFile, LinesFromManyWritersStayWhole) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\many", nullptr));
  constexpr int kWriters = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < kLines; ++i) {
        zyn::TextFile file;
        ASSERT_TRUE(file.Open(u"C:\\many\\shared.log", u"a+, ccs=UTF-8"));
        std::u16string line(5000 + i, static_cast<char16_t>(u'a' + w));
        ASSERT_TRUE(file.Write(line + u"\n"));
      }
    });
  }
  for (auto& t : writers) t.join();
  std::string text = ReadBytes(Root() + "/many/shared.log");
  ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  std::istringstream lines(text.substr(3));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "a line was split by another writer";
    ++count;
  }
  EXPECT_EQ(count, kWriters * kLines);
}

// ---- files ----

TEST_F(Files, CreateOpenReadWriteAndTheirErrors) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
  HANDLE h = CreateFileW(u"C:\\d\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ModeOf(Root() + "/d/f.bin"), 0600u);

  h = CreateFileW(u"C:\\d\\f.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "hello");
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr)) << "opened for reading only";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);

  h = CreateFileW(u"C:\\d\\f.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)) << "CREATE_ALWAYS over an existing file";
  EXPECT_EQ(GetFileSize(h, nullptr), 0u);
  CloseHandle(h);

  struct Failure {
    const char16_t* path;
    DWORD creation;
    DWORD error;
  } failures[] = {
      {u"C:\\d\\f.bin", CREATE_NEW, ERROR_FILE_EXISTS},
      {u"C:\\d\\missing.bin", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {u"C:\\nodir\\f.bin", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {u"C:\\d", OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {u"\\\\.\\pipe\\nobody", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& f : failures) {
    SetLastError(0);
    EXPECT_EQ(CreateFileW(f.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, f.creation, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), f.error) << zyn::Utf16ToUtf8(f.path);
  }
}

TEST_F(Files, CreateAlwaysReplacesALinkInsteadOfWritingThroughIt) {
  const std::string target = Root() + "/victim2.txt";
  WriteBytes(target, "keep");
  fs::create_directories(Root() + "/dumps");
  fs::create_symlink(target, Root() + "/dumps/qdx.mdmp");
  HANDLE h = CreateFileW(u"C:\\dumps\\qdx.mdmp", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFile(h, "dump", 4, nullptr, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(target), "keep");
  EXPECT_FALSE(fs::is_symlink(Root() + "/dumps/qdx.mdmp"));
  EXPECT_EQ(ReadBytes(Root() + "/dumps/qdx.mdmp"), "dump");
  EXPECT_EQ(ModeOf(Root() + "/dumps/qdx.mdmp"), 0600u);
}

TEST_F(Files, AttributesSizeAndDelete) {
  WriteBytes(Root() + "/a/f.txt", "12345");
  EXPECT_EQ(GetFileAttributesW(u"C:\\a"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(u"C:\\a\\f.txt"), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(PathFileExistsW(u"C:\\a\\f.txt"));
  ULONGLONG size = 0;
  ASSERT_TRUE(zyn::GetFileSizeByPath(u"C:\\a\\f.txt", &size));
  EXPECT_EQ(size, 5u);

  EXPECT_FALSE(DeleteFileW(u"C:\\a")) << "a folder is not a file";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(DeleteFileW(u"C:\\a\\f.txt"));
  struct Missing {
    const char16_t* path;
    DWORD error;
  } missing[] = {{u"C:\\a\\f.txt", ERROR_FILE_NOT_FOUND}, {u"C:\\b\\f.txt", ERROR_PATH_NOT_FOUND}};
  for (const auto& m : missing) {
    EXPECT_FALSE(DeleteFileW(m.path));
    EXPECT_EQ(GetLastError(), m.error);
    EXPECT_EQ(GetFileAttributesW(m.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), m.error);
    EXPECT_FALSE(zyn::GetFileSizeByPath(m.path, &size));
    EXPECT_EQ(GetLastError(), m.error);
  }
  EXPECT_FALSE(PathFileExistsW(u"C:\\a\\f.txt"));
}

// ---- ini ----

const char kIni[] =
    "\xEF\xBB\xBF; settings\r\n"
    "[ Common ]\r\n"
    "  LogMaxSize = 4 \r\n"
    "DebugLogging=-7\r\n"
    "Hex=0x10\n"
    "Lead=42abc\n"
    "Plus=+12\n"
    "Wrap=4294967297\n"
    "Letters=abc\n"
    "Empty=\n"
    "Text = \"quoted value\" \n"
    "Inline=5 ; kept\n"
    ";Commented=9\n"
    "NoEquals\n"
    "[Other]\n"
    "LogMaxSize=77\n";

TEST(Ini, ReadsValuesWithThePlatformsRules) {
  WriteBytes(Root() + "/data/nexil5.ini", kIni);
  const char16_t* file = u"C:\\data\\nexil5.ini";
  // Names ignore case, and a number ends at the first character that is no digit: "42abc" gives
  // 42, "0x10" gives 0. Text without digits gives 0, but an empty value gives the default.
  // 4294967297 is 2^32 + 1 and wraps to 1, and -7 comes back as its unsigned 32-bit form.
  struct IntCase {
    const char16_t* section;
    const char16_t* key;
    INT defaultValue;
    UINT expected;
  } ints[] = {
      {u"Common", u"LogMaxSize", 2097152, 4},
      {u"COMMON", u"logmaxsize", 2097152, 4},
      {u"Other", u"LogMaxSize", 2097152, 77},
      {u"Common", u"DebugLogging", 0, static_cast<UINT>(-7)},
      {u"Common", u"Hex", 1, 0},
      {u"Common", u"Lead", 1, 42},
      {u"Common", u"Plus", 1, 12},
      {u"Common", u"Wrap", 1, 1},
      {u"Common", u"Letters", 1, 0},
      {u"Common", u"Empty", 9, 9},
      {u"Common", u"Inline", 1, 5},
      {u"Common", u"Commented", 3, 3},
      {u"Common", u"NoEquals", 3, 3},
      {u"Common", u"Missing", 2097152, 2097152},
      {u"Missing", u"LogMaxSize", -1, static_cast<UINT>(-1)},
  };
  for (const auto& c : ints) {
    EXPECT_EQ(GetPrivateProfileIntW(c.section, c.key, c.defaultValue, file), c.expected)
        << zyn::Utf16ToUtf8(c.section) << "/" << zyn::Utf16ToUtf8(c.key);
  }

  WCHAR buffer[64];
  // The size includes the terminator, so 4 leaves room for "quo", while the returned count leaves
  // it out. Enclosing quotes are removed, trailing blanks of the default are trimmed, and a null
  // default acts as an empty one.
  struct StringCase {
    const char16_t* key;
    const char16_t* defaultValue;
    DWORD size;
    const char16_t* expected;
  } strings[] = {
      {u"Text", u"", 64, u"quoted value"},
      {u"Inline", u"", 64, u"5 ; kept"},
      {u"Missing", u"dflt  ", 64, u"dflt"},
      {u"Missing", nullptr, 64, u""},
      {u"Text", u"", 4, u"quo"},
  };
  for (const auto& c : strings) {
    DWORD n = GetPrivateProfileStringW(u"common", c.key, c.defaultValue, buffer, c.size, file);
    EXPECT_EQ(std::u16string(buffer), c.expected);
    EXPECT_EQ(n, std::u16string(c.expected).size());
  }
  // Depends on the cut case standing last in the table; a case added after it would change what is
  // checked here.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA)) << "the last case was cut";
}

TEST(Ini, MissingOrOddFilesGiveDefaultsWithoutCrashing) {
  SetLastError(0);
  EXPECT_EQ(GetPrivateProfileIntW(u"Common", u"LogMaxSize", 2097152, u"C:\\nodir\\nexil5.ini"), 2097152u);
  // A missing folder is reported as a missing file here, unlike CreateFileW, which gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetPrivateProfileIntW(u"Common", u"LogMaxSize", 5, u"\\nexil5.ini"), 5u);

  // The value of Name is not valid UTF-8. The bad bytes turn into U+FFFD and must not stop the
  // reader from finding the key on the next line.
  WriteBytes(Root() + "/bad.ini", "[Common]\nName=\xC3\x28\xA0\xFF\nLogMaxSize=8\n");
  EXPECT_EQ(GetPrivateProfileIntW(u"Common", u"LogMaxSize", 0, u"C:\\bad.ini"), 8u);
  WCHAR buffer[16];
  GetPrivateProfileStringW(u"Common", u"Name", u"", buffer, 16, u"C:\\bad.ini");
  EXPECT_NE(std::u16string(buffer).find(u'\uFFFD'), std::u16string::npos);

  const char16_t utf16[] = u"\uFEFF[Common]\r\nDebugLogging=1\r\n";
  // Writes the UTF-16 code units as they lie in memory, mark included, and leaves out the two
  // bytes of the terminator.
  WriteBytes(Root() + "/wide.ini", std::string(reinterpret_cast<const char*>(utf16), sizeof(utf16) - 2));
  EXPECT_EQ(GetPrivateProfileIntW(u"Common", u"DebugLogging", 0, u"C:\\wide.ini"), 1u);
}

}  // namespace
