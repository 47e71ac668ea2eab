// The library's boundary: loaded as the platform loads it, it exports the entry points of an in-process server
// and nothing else, and the platform library exports its programming interface only.
#include "platform/base/strings.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/process.h"

#include <cxxabi.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kEntryPoints = {"DllCanUnloadNow",   "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer", "DllInstall",        "DllMain"};

// Names that the linker and the C and C++ run times put into every shared object's table.
bool IsRuntimeName(const std::string& name) {
  static const std::set<std::string> kLinkerNames = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  return kLinkerNames.count(name) != 0 || name.rfind("__asan", 0) == 0 || name.rfind("__tsan", 0) == 0 ||
         name.rfind("__ubsan", 0) == 0 || name.rfind("__sanitizer", 0) == 0;
}

// The defined names of the dynamic symbol table of a 64-bit ELF file (what the dynamic linker can bind to).
std::vector<std::string> ExportedNames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> names;
  if (image.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    const char* strings = image.data() + sections[section.sh_link].sh_offset;
    const size_t count = section.sh_size / sizeof(Elf64_Sym);
    for (size_t i = 1; i < count; ++i) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, image.data() + section.sh_offset + i * sizeof(Elf64_Sym), sizeof symbol);
      if (symbol.st_shndx == SHN_UNDEF) continue;
      names.emplace_back(strings + symbol.st_name);
    }
  }
  return names;
}

std::string Demangled(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                    &std::free);
  return status == 0 && text != nullptr ? std::string(text.get()) : name;
}

std::string PathOf(HMODULE module) {
  WCHAR path[4096] = {0};
  const DWORD length = GetModuleFileNameW(module, path, 4096);
  return length == 0 ? std::string() : zyn::ToNativePath(path);
}

TEST(ModuleExports, TheLoadedModuleExportsItsEntryPointsAndNothingElse) {
  HMODULE module = LoadLibraryW(zyn::Utf8ToUtf16(ZYN_MODULE_PATH).c_str());
  ASSERT_NE(module, nullptr) << zyn::LastLoadErrorText();
  for (const std::string& name : kEntryPoints) {
    void* entry = reinterpret_cast<void*>(GetProcAddress(module, name.c_str()));
    EXPECT_NE(entry, nullptr) << name;
    EXPECT_EQ(zyn::ModuleOfAddress(entry), module) << name << " is the module's own";
  }
  const std::string path = PathOf(module);
  ASSERT_FALSE(path.empty());
  std::set<std::string> exported;
  for (const std::string& name : ExportedNames(path)) {
    if (!IsRuntimeName(name)) exported.insert(name);
  }
  EXPECT_EQ(exported, kEntryPoints);
  // The module stays loaded, as activation keeps it: its generated message descriptors stay registered in the
  // process-wide pool.
}

TEST(ModuleExports, ThePlatformLibraryKeepsItsInternalsToItself) {
  HMODULE platform = zyn::ModuleOfAddress(reinterpret_cast<const void*>(&GetLastError));
  ASSERT_NE(platform, nullptr);
  std::set<std::string> names;
  for (const std::string& name : ExportedNames(PathOf(platform))) names.insert(Demangled(name));
  ASSERT_FALSE(names.empty());
  const auto exported = [&names](const std::string& function) {
    return names.count(function) != 0 ||
           std::any_of(names.begin(), names.end(), [&](const std::string& name) { return name.rfind(function + "(", 0) == 0; });
  };
  // The calls of the interface, and the hooks through which tests make the layer fail.
  for (const char* api : {"GetLastError", "CreateNamedPipeW", "RegQueryValueExW", "SysAllocString", "WinHttpSendRequest",
                          "CryptProtectData", "CoCreateInstance", "zyn::Utf8ToUtf16[abi:cxx11]",
                          "zyn::com::SetAllocationFailureCountdown", "zyn::SetGdiplusFault",
                          "zyn::SetPeerUidOverrideForTests"}) {
    EXPECT_TRUE(exported(api)) << api;
  }
  // The registry's store, the HTTP exchange, the named objects and the pipe endpoints are the layer's own
  // business, and so is every template instance and type description that names them.
  for (const std::string& name : names) {
    for (const char* inside : {"zyn::registry::", "zyn::http::", "zyn::sids::", "zyn::windows_detail::",
                               "zyn::PipeListener", "zyn::PipeEndpoint", "zyn::NamedObject", "zyn::MemoryMapping"}) {
      EXPECT_EQ(name.find(inside), std::string::npos) << name;
    }
    // The product's crypto unit belongs to the module; data protection stands on the system's cipher library.
    for (const char* product : {"Aes256", "HmacSha1", "HkdfSha1", "Sha1", "SecDeriveKey", "SecEncrypt", "SecDecrypt"}) {
      EXPECT_NE(name.rfind(product, 0), 0u) << name;
    }
  }
}

}  // namespace
