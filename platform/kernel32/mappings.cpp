#include "platform/kernel32/mappings.h"

#include "platform/kernel32/namespace.h"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <sys/mman.h>

namespace zyn {

namespace {

constexpr uint64_t kAllocationGranularity = 65536;

class MappingObject : public KernelObject {
 public:
  explicit MappingObject(std::shared_ptr<NamedObject> named) : m_named(std::move(named)) {}
  const std::shared_ptr<NamedObject>& Named() const { return m_named; }

 private:
  std::shared_ptr<NamedObject> m_named;
};

struct View {
  size_t bytes;
  std::shared_ptr<NamedObject> named;  // keeps the mapping alive while the view exists
};

// The views of this process by base address. Never destroyed: views may outlive static destruction.
class ViewTable {
 public:
  void Add(void* base, View view) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_views.emplace(reinterpret_cast<uintptr_t>(base), std::move(view));
  }

  // Removes the view at `base`; false when there is none.
  bool Take(const void* base, View* view) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_views.find(reinterpret_cast<uintptr_t>(base));
    if (it == m_views.end()) return false;
    *view = std::move(it->second);
    m_views.erase(it);
    return true;
  }

  size_t Size(const void* base) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_views.find(reinterpret_cast<uintptr_t>(base));
    return it == m_views.end() ? 0 : it->second.bytes;
  }

 private:
  std::mutex m_mutex;
  std::map<uintptr_t, View> m_views;
};

ViewTable& Views() {
  static ViewTable* table = new ViewTable();
  return *table;
}

HANDLE InsertMapping(std::shared_ptr<NamedObject> named) {
  auto object = std::make_shared<MappingObject>(std::move(named));
  HANDLE handle = InsertHandle(object);
  if (handle == nullptr) {
    DWORD code = GetLastError();
    object.reset();
    SetLastErrorNonZero(code);
  }
  return handle;
}

}  // namespace

SIZE_T GetViewSize(LPCVOID baseAddress) {
  size_t bytes = Views().Size(baseAddress);
  if (bytes == 0) SetLastError(ERROR_INVALID_ADDRESS);
  return bytes;
}

}  // namespace zyn

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
  if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || name == nullptr || name[0] == 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!zyn::CheckObjectSecurity(security)) return nullptr;
  bool existed = false;
  std::shared_ptr<zyn::NamedObject> named =
      zyn::CreateNamedObject(name, zyn::NamedObjectKind::kMapping, size, nullptr, &existed);
  if (!named) return nullptr;
  HANDLE handle = zyn::InsertMapping(std::move(named));
  if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenFileMappingW(DWORD desiredAccess, BOOL /*inheritHandle*/, LPCWSTR name) {
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool writable = (desiredAccess & FILE_MAP_WRITE) != 0;
  std::shared_ptr<zyn::NamedObject> named = zyn::OpenNamedObject(name, zyn::NamedObjectKind::kMapping, writable);
  if (!named) return nullptr;
  return zyn::InsertMapping(std::move(named));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T bytesToMap) {
  std::shared_ptr<zyn::MappingObject> object = zyn::LookupHandleAs<zyn::MappingObject>(mapping);
  if (!object) return nullptr;
  const bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
  if (!write && (desiredAccess & FILE_MAP_READ) == 0) {
    SetLastError((desiredAccess & FILE_MAP_COPY) != 0 ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::shared_ptr<zyn::NamedObject>& named = object->Named();
  if (write && !named->Writable()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const uint64_t offset = (static_cast<uint64_t>(fileOffsetHigh) << 32) | fileOffsetLow;
  if (offset % zyn::kAllocationGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const uint64_t size = named->Header().dataSize;
  if (offset >= size || bytesToMap > size - offset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const size_t bytes = bytesToMap != 0 ? bytesToMap : static_cast<size_t>(size - offset);
  void* base = ::mmap(nullptr, bytes, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, named->Fd(),
                      static_cast<off_t>(named->Header().dataOffset + offset));
  if (base == MAP_FAILED) {
    zyn::SetLastErrorFromErrno();
    return nullptr;
  }
  zyn::Views().Add(base, zyn::View{bytes, named});
  return base;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
  zyn::View view{};
  if (baseAddress == nullptr || !zyn::Views().Take(baseAddress, &view)) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return FALSE;
  }
  ::munmap(const_cast<void*>(baseAddress), view.bytes);
  return TRUE;
}
