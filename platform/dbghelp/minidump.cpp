// The mini-dump writer (see minidump.h). The dump is built in memory, then written with one WriteFile.
#include "platform/dbghelp/minidump.h"

#include "platform/base/strings.h"
#include "platform/kernel32/files.h"
#include "platform/kernel32/proc_maps.h"

#include <cpuid.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// File layout of the dump: little-endian, packed to 4 bytes as the platform declares it.
#pragma pack(push, 4)
struct LocationDescriptor {
  // DataSize counts bytes. Rva is an offset from the start of the dump, not an address in the
  // process.
  uint32_t DataSize;
  uint32_t Rva;
};
// Ties a range of the process's memory to its copy in the dump: StartOfMemoryRange is the address
// it had in the process, and Memory says where the bytes lie in the file.
struct MemoryDescriptor {
  uint64_t StartOfMemoryRange;
  LocationDescriptor Memory;
};
struct Header {
  uint32_t Signature;
  uint32_t Version;
  uint32_t NumberOfStreams;
  uint32_t StreamDirectoryRva;
  uint32_t CheckSum;
  uint32_t TimeDateStamp;
  uint64_t Flags;
};
struct Directory {
  uint32_t StreamType;
  LocationDescriptor Location;
};
struct Thread {
  uint32_t ThreadId;
  uint32_t SuspendCount;
  uint32_t PriorityClass;
  uint32_t Priority;
  uint64_t Teb;
  MemoryDescriptor Stack;
  LocationDescriptor ThreadContext;
};
struct FixedFileInfo {
  uint32_t Fields[13];
};
struct Module {
  uint64_t BaseOfImage;
  uint32_t SizeOfImage;
  uint32_t CheckSum;
  uint32_t TimeDateStamp;
  uint32_t ModuleNameRva;
  FixedFileInfo VersionInfo;
  LocationDescriptor CvRecord;
  LocationDescriptor MiscRecord;
  uint64_t Reserved0;
  uint64_t Reserved1;
};
struct Exception {
  uint32_t ExceptionCode;
  uint32_t ExceptionFlags;
  uint64_t ExceptionRecord;
  uint64_t ExceptionAddress;
  uint32_t NumberParameters;
  uint32_t UnusedAlignment;
  uint64_t ExceptionInformation[15];
};
struct ExceptionStream {
  uint32_t ThreadId;
  uint32_t Alignment;
  Exception ExceptionRecord;
  LocationDescriptor ThreadContext;
};
struct SystemInfo {
  uint16_t ProcessorArchitecture;
  uint16_t ProcessorLevel;
  uint16_t ProcessorRevision;
  uint8_t NumberOfProcessors;
  uint8_t ProductType;
  uint32_t MajorVersion;
  uint32_t MinorVersion;
  uint32_t BuildNumber;
  uint32_t PlatformId;
  uint32_t CSDVersionRva;
  uint16_t SuiteMask;
  uint16_t Reserved2;
  uint32_t VendorId[3];
  uint32_t VersionInformation;
  uint32_t FeatureInformation;
  uint32_t AMDExtendedCpuFeatures;
};
struct MiscInfo {
  uint32_t SizeOfInfo;
  uint32_t Flags1;
  uint32_t ProcessId;
  uint32_t ProcessCreateTime;
  uint32_t ProcessUserTime;
  uint32_t ProcessKernelTime;
};
#pragma pack(pop)
// These sizes hold only under the 4-byte packing. With natural alignment, Reserved0 in Module
// would move from offset 92 to 96 and the struct would grow from 108 to 112 bytes, so a reader
// stepping through the module list would lose its place after the first entry.
static_assert(sizeof(Header) == 32 && sizeof(Directory) == 12 && sizeof(Thread) == 48 && sizeof(Module) == 108 &&
                  sizeof(ExceptionStream) == 168 && sizeof(SystemInfo) == 56 && sizeof(MiscInfo) == 24,
              "dump file layout");

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kVersion = 0xA793;
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kMiscProcessId = 0x1;
constexpr uint32_t kCvElfBuildId = 0x4270454C;  // "BpEL": the debug record carries the ELF build id
// The x86-64 System V ABI lets a function use 128 bytes below the stack pointer without moving it,
// so live data can lie there.
constexpr uint64_t kRedZone = 128;
// Upper limit for a stack read live by ReadLiveStack. A stack taken from the fault snapshot is not
// cut to it.
constexpr uint64_t kMaxStack = 1024 * 1024;

// The growing image of the dump. Positions are handed out as offsets, not pointers, so they stay
// valid when the vector reallocates, and Put can fill in a block once its contents are known.
class DumpBuffer {
 public:
  // Pads to a multiple of 8 before taking the offset: at 13 bytes, three zeros are added and the
  // block starts at 16. `data` must not point into this buffer, as the insert may move it. A size
  // of 0 just aligns and returns the position.
  uint32_t Append(const void* data, size_t size) {
    Align();
    uint32_t rva = static_cast<uint32_t>(m_bytes.size());
    const auto* p = static_cast<const uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
    return rva;
  }
  template <typename T>
  uint32_t AppendObject(const T& value) {
    return Append(&value, sizeof(value));
  }
  // A string as the dump stores it: byte length, UTF-16 text, a terminating zero.
  uint32_t AppendString(const std::u16string& text) {
    // The stored length leaves out the terminating zero: "ab" gives a length of 4, followed by 4
    // bytes of text and 2 zero bytes. The text is inserted directly rather than through Append,
    // whose alignment would open a gap after the length.
    uint32_t bytes = static_cast<uint32_t>(text.size() * sizeof(char16_t));
    uint32_t rva = Append(&bytes, sizeof(bytes));
    m_bytes.insert(m_bytes.end(), reinterpret_cast<const uint8_t*>(text.data()),
                   reinterpret_cast<const uint8_t*>(text.data()) + bytes);
    m_bytes.push_back(0);
    m_bytes.push_back(0);
    return rva;
  }
  // A list stream: a 32-bit count directly followed by the entries.
  template <typename T>
  uint32_t AppendList(const std::vector<T>& items) {
    // Count and entries are joined in one block first, because two separate appends would pad
    // between them. An empty list is still written, as a count of 0.
    std::vector<uint8_t> block(4 + items.size() * sizeof(T));
    uint32_t count = static_cast<uint32_t>(items.size());
    std::memcpy(block.data(), &count, 4);
    if (!items.empty()) std::memcpy(block.data() + 4, items.data(), items.size() * sizeof(T));
    return Append(block.data(), block.size());
  }
  // Adds zero bytes without aligning, so the caller aligns first when the offset matters.
  void Reserve(size_t size) { m_bytes.resize(m_bytes.size() + size); }
  template <typename T>
  void Put(uint32_t rva, const T& value) {
    // Overwrites in place and never grows the buffer: the whole range from `rva` must have been
    // appended or reserved before.
    std::memcpy(m_bytes.data() + rva, &value, sizeof(value));
  }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  void Align() {
    while (m_bytes.size() % 8 != 0) m_bytes.push_back(0);
  }
  std::vector<uint8_t> m_bytes;
};

// The exception as Linux dump readers expect it: the signal number as the code and the faulting address
// (the data address of an access fault, else the instruction's). Codes that no fault produces give 0.
uint32_t SignalOf(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_STACK_OVERFLOW: return SIGSEGV;
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT: return SIGBUS;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return SIGILL;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_UNDERFLOW: return SIGFPE;
    default: return 0;
  }
}

uint64_t FaultAddressOf(const EXCEPTION_RECORD& record) {
  const bool access = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
                      record.ExceptionCode == EXCEPTION_STACK_OVERFLOW || record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR;
  // For these codes the second parameter holds the data address and the first tells the kind of
  // access. With fewer than two parameters the instruction address is used instead.
  if (access && record.NumberParameters >= 2) return record.ExceptionInformation[1];
  return reinterpret_cast<uint64_t>(record.ExceptionAddress);
}

// `address` is where bytes[0] lay in the process. Both stay zero and empty when the stack pointer
// is in no known mapping.
struct StackCopy {
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
};

// The stack as it is now, from `rsp` (less the red zone) up to the end of its mapping.
StackCopy ReadLiveStack(uint64_t rsp) {
  StackCopy copy;
  zyn::MemoryMapping mapping;
  if (!zyn::FindMapping(rsp, &mapping)) return copy;
  // Keeps the start inside the mapping: for one starting at 0x1000, an rsp of 0x2000 gives 0x1F80,
  // while 0x1050 has less than 128 bytes below it and gives 0x1000.
  uint64_t start = rsp >= mapping.start + kRedZone ? rsp - kRedZone : mapping.start;
  // The stack grows down, so cutting at the high end keeps the innermost frames and drops the
  // outermost callers.
  uint64_t end = mapping.end - start > kMaxStack ? start + kMaxStack : mapping.end;
  std::vector<uint8_t> buffer(static_cast<size_t>(end - start));
  size_t copied = 0;
  uint64_t low = zyn::ReadOwnMemoryTail(start, buffer.data(), buffer.size(), &copied);
  copy.address = low;
  // Drops the part of the buffer below `low`, so that the first byte kept matches copy.address.
  // With start 0x7000 and low 0x8000, the first 0x1000 bytes go.
  copy.bytes.assign(buffer.begin() + static_cast<ptrdiff_t>(low - start), buffer.end());
  return copy;
}

// Build ids of the loaded ELF objects, by the address their first segment is mapped at.
int CollectBuildId(struct dl_phdr_info* info, size_t, void* data) {
  auto* ids = static_cast<std::map<uint64_t, std::vector<uint8_t>>*>(data);
  uint64_t lowest = ~0ull;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest) {
      lowest = info->dlpi_phdr[i].p_vaddr;
    }
  }
  if (lowest == ~0ull) return 0;
  // Segments are mapped at page boundaries, so the lowest address is rounded down to its page. The
  // result must equal the start address in the memory map, since AppendModuleList looks the build
  // id up by it.
  const uint64_t base = (info->dlpi_addr + lowest) & ~uint64_t(getpagesize() - 1);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
    const uint8_t* end = p + ph.p_memsz;
    while (p + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, p, sizeof(note));
      const uint8_t* name = p + sizeof(note);
      // Name and descriptor are each padded to 4 bytes in the note: a size of 5 takes up 8, a size
      // of 20 stays 20.
      const uint8_t* desc = name + ((note.n_namesz + 3) & ~3u);
      const uint8_t* next = desc + ((note.n_descsz + 3) & ~3u);
      // Checked before the name or descriptor is read, so a note that claims to reach past its
      // segment ends the scan.
      if (next > end) break;
      // The name size of 4 includes the terminating zero of "GNU", which the comparison covers
      // too.
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        (*ids)[base].assign(desc, desc + note.n_descsz);
        break;
      }
      p = next;
    }
  }
  // A nonzero result would make dl_iterate_phdr stop before the remaining objects.
  return 0;
}

struct ModuleImage {
  uint64_t base = 0;
  uint64_t end = 0;
  std::string path;
};

// Every ELF file mapped in the process: from its mapping at file offset 0 to the end of its last mapping.
std::vector<ModuleImage> MappedImages() {
  std::vector<ModuleImage> images;
  for (const zyn::MemoryMapping& m : zyn::ReadMemoryMappings()) {
    // Anonymous memory and special entries such as [stack] have no absolute path. Skipping them
    // also lets an image continue across an anonymous gap between its segments.
    if (m.path.empty() || m.path[0] != '/') continue;
    // Later segments extend the image found last. Mappings of one file at 0x1000-0x2000 (offset 0)
    // and 0x2000-0x5000 (offset 0x1000) become one image, 0x1000-0x5000. Another mapping at offset
    // 0 starts a new image, even for the same path.
    if (!images.empty() && images.back().path == m.path && m.offset != 0) {
      images.back().end = m.end;
      continue;
    }
    if (m.offset != 0 || !m.readable) continue;
    char magic[4] = {};
    if (zyn::ReadOwnMemory(m.start, magic, sizeof(magic)) != sizeof(magic) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) {
      continue;
    }
    images.push_back({m.start, m.end, m.path});
  }
  return images;
}

uint32_t AppendModuleList(DumpBuffer& dump) {
  std::map<uint64_t, std::vector<uint8_t>> buildIds;
  dl_iterate_phdr(CollectBuildId, &buildIds);
  const std::vector<ModuleImage> images = MappedImages();
  std::vector<Module> modules;
  for (const ModuleImage& image : images) {
    Module mod{};
    mod.BaseOfImage = image.base;
    mod.SizeOfImage = static_cast<uint32_t>(image.end - image.base);
    // Names and build ids go into the dump while the entries are still being collected. The list
    // is appended after them all, so its entries stay contiguous and can refer to offsets already
    // known.
    mod.ModuleNameRva = dump.AppendString(zyn::Utf8ToUtf16(image.path));
    auto id = buildIds.find(image.base);
    // A file that is mapped but has no build id under this base keeps a zeroed CvRecord, which
    // means no debug record.
    if (id != buildIds.end() && !id->second.empty()) {
      std::vector<uint8_t> cv(4 + id->second.size());
      std::memcpy(cv.data(), &kCvElfBuildId, 4);
      std::memcpy(cv.data() + 4, id->second.data(), id->second.size());
      mod.CvRecord.Rva = dump.Append(cv.data(), cv.size());
      mod.CvRecord.DataSize = static_cast<uint32_t>(cv.size());
    }
    modules.push_back(mod);
  }
  return dump.AppendList(modules);
}

uint32_t AppendSystemInfo(DumpBuffer& dump) {
  SystemInfo info{};
  info.ProcessorArchitecture = kArchitectureAmd64;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    // CPUID leaf 0 returns the 12-character vendor text in the order EBX, EDX, ECX.
    info.VendorId[0] = ebx;
    info.VendorId[1] = edx;
    info.VendorId[2] = ecx;
  }
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    info.VersionInformation = eax;
    info.FeatureInformation = edx;
    // The extended family is added only when the base family is 15, and the extended model
    // supplies the model's high four bits. An eax of 0x906EA gives family 6, model 0x9E and
    // stepping 0xA, so ProcessorRevision becomes 0x9E0A.
    unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model |= ((eax >> 16) & 0xF) << 4;
    info.ProcessorLevel = static_cast<uint16_t>(family);
    info.ProcessorRevision = static_cast<uint16_t>((model << 8) | (eax & 0xF));
  }
  if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx)) info.AMDExtendedCpuFeatures = ecx;
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  // The field has 8 bits: 256 processors would wrap to 0 without the upper limit, and a failed
  // sysconf (-1) counts as 1.
  info.NumberOfProcessors = static_cast<uint8_t>(cpus < 1 ? 1 : (cpus > 255 ? 255 : cpus));
  info.PlatformId = kPlatformLinux;
  std::string version;
  struct utsname uts {};
  if (uname(&uts) == 0) {
    unsigned major = 0, minor = 0, build = 0;
    // Parsing stops at the first part that does not fit, and the numbers not reached stay 0:
    // "1.2.3-abc" gives 1, 2, 3.
    std::sscanf(uts.release, "%u.%u.%u", &major, &minor, &build);
    info.MajorVersion = major;
    info.MinorVersion = minor;
    info.BuildNumber = build;
    version = std::string(uts.sysname) + " " + uts.release + " " + uts.version + " " + uts.machine;
  }
  info.CSDVersionRva = dump.AppendString(zyn::Utf8ToUtf16(version));
  return dump.AppendObject(info);
}

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a DWORD length, so large dumps go out in chunks of at most 1 GiB. The loop
    // advances by what was written, so a short write continues from there.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return false;
    // A write that succeeds with 0 bytes would otherwise repeat forever.
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace

BOOL MiniDumpWriteDump(HANDLE process, DWORD processId, HANDLE file, MINIDUMP_TYPE /*dumpType*/,
                       PMINIDUMP_EXCEPTION_INFORMATION exceptionParam, PMINIDUMP_USER_STREAM_INFORMATION userStreamParam,
                       PMINIDUMP_CALLBACK_INFORMATION callbackParam) {
  // Only the calling process can be dumped, named by the pseudo handle -1 and its own id, because
  // memory, modules and context are all read from within.
  if (process != reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)) || processId != static_cast<DWORD>(getpid())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (userStreamParam != nullptr || callbackParam != nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const EXCEPTION_POINTERS* pointers = exceptionParam != nullptr ? exceptionParam->ExceptionPointers : nullptr;
  // Past this check, a non-null `pointers` also guarantees an exception record. The context record
  // may still be null, and the current context then stands in for it.
  if (exceptionParam != nullptr && (pointers == nullptr || pointers->ExceptionRecord == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  // The dumped thread: its context, and its stack as it was at the fault when the fault layer kept it.
  CONTEXT context;
  if (pointers != nullptr && pointers->ContextRecord != nullptr) {
    context = *pointers->ContextRecord;
  } else {
    zyn::CaptureCurrentContext(&context);
  }
  const uint32_t threadId = exceptionParam != nullptr ? exceptionParam->ThreadId : static_cast<uint32_t>(gettid());
  StackCopy stack;
  uint64_t snapshotAddress = 0;
  const uint8_t* snapshotBytes = nullptr;
  size_t snapshotSize = 0;
  if (pointers != nullptr && zyn::GetFaultStackSnapshot(pointers, &snapshotAddress, &snapshotBytes, &snapshotSize)) {
    stack.address = snapshotAddress;
    stack.bytes.assign(snapshotBytes, snapshotBytes + snapshotSize);
  } else {
    stack = ReadLiveStack(context.Rsp);
  }

  // Used to size the directory before any stream exists. It must hold as many entries as are
  // pushed to `directory` below: one entry too few here and the final Put calls would overwrite
  // the start of the context.
  std::vector<uint32_t> types = {kThreadListStream, kModuleListStream, kMemoryListStream};
  if (pointers != nullptr) types.push_back(kExceptionStream);
  types.push_back(kSystemInfoStream);
  types.push_back(kMiscInfoStream);

  DumpBuffer dump;
  Header header{};
  dump.AppendObject(header);
  // Appending nothing aligns the buffer and gives the position where the reserved directory
  // begins: 32, right after the header. Six streams take 72 bytes, five take 60.
  const uint32_t directoryRva = dump.Append(nullptr, 0);
  dump.Reserve(types.size() * sizeof(Directory));
  std::vector<Directory> directory;
  // Takes the stream's size as everything from `rva` to the current end of the buffer, so it must
  // be called right after the stream is appended and before anything else is added.
  auto stream = [&](uint32_t type, uint32_t rva) {
    directory.push_back({type, {static_cast<uint32_t>(dump.bytes().size()) - rva, rva}});
  };

  const uint32_t contextRva = dump.AppendObject(context);
  const uint32_t stackRva = dump.Append(stack.bytes.data(), stack.bytes.size());
  // The stack bytes are stored once. The thread entry and the memory list both point to them
  // through this descriptor.
  const MemoryDescriptor stackMemory{stack.address, {static_cast<uint32_t>(stack.bytes.size()), stackRva}};

  Thread thread{};
  thread.ThreadId = threadId;
  thread.Teb = static_cast<uint64_t>(pthread_self());
  thread.Stack = stackMemory;
  thread.ThreadContext = {sizeof(CONTEXT), contextRva};
  uint32_t rva = dump.AppendList(std::vector<Thread>{thread});
  stream(kThreadListStream, rva);

  rva = AppendModuleList(dump);
  stream(kModuleListStream, rva);

  rva = dump.AppendList(std::vector<MemoryDescriptor>{stackMemory});
  stream(kMemoryListStream, rva);

  if (pointers != nullptr) {
    const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
    ExceptionStream exception{};
    exception.ThreadId = threadId;
    exception.ExceptionRecord.ExceptionCode = SignalOf(record.ExceptionCode);
    exception.ExceptionRecord.ExceptionFlags = record.ExceptionFlags;
    exception.ExceptionRecord.ExceptionAddress = FaultAddressOf(record);
    // Limits the count to the size of the ExceptionInformation array, which keeps the copy loop in
    // bounds on both sides.
    exception.ExceptionRecord.NumberParameters =
        record.NumberParameters > EXCEPTION_MAXIMUM_PARAMETERS ? EXCEPTION_MAXIMUM_PARAMETERS : record.NumberParameters;
    for (uint32_t i = 0; i < exception.ExceptionRecord.NumberParameters; ++i) {
      exception.ExceptionRecord.ExceptionInformation[i] = record.ExceptionInformation[i];
    }
    exception.ThreadContext = {sizeof(CONTEXT), contextRva};
    rva = dump.AppendObject(exception);
    stream(kExceptionStream, rva);
  }

  rva = AppendSystemInfo(dump);  // its version text lies before it
  directory.push_back({kSystemInfoStream, {sizeof(SystemInfo), rva}});

  MiscInfo misc{};
  misc.SizeOfInfo = sizeof(MiscInfo);
  misc.Flags1 = kMiscProcessId;
  misc.ProcessId = static_cast<uint32_t>(getpid());
  rva = dump.AppendObject(misc);
  stream(kMiscInfoStream, rva);

  header.Signature = kSignature;
  header.Version = kVersion;
  header.NumberOfStreams = static_cast<uint32_t>(directory.size());
  header.StreamDirectoryRva = directoryRva;
  header.TimeDateStamp = static_cast<uint32_t>(std::time(nullptr));
  header.Flags = MiniDumpNormal;
  // Replaces the zeroed header appended at the start, now that the stream count is known. The
  // directory entries follow into their reserved space.
  dump.Put(0, header);
  for (size_t i = 0; i < directory.size(); ++i) {
    dump.Put(directoryRva + static_cast<uint32_t>(i * sizeof(Directory)), directory[i]);
  }
  // The file is first touched here, so a call refused by the checks above leaves it unchanged. A
  // write failing midway can leave part of the dump behind.
  return WriteAll(file, dump.bytes()) ? TRUE : FALSE;
}
