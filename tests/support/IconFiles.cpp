#include "tests/support/IconFiles.h"

#include "platform/advapi32/registry.h"
#include "platform/gdi32/gdi.h"
#include "platform/kernel32/paths.h"

#include <filesystem>
#include <vector>

namespace zyntest {

const uint32_t kIconPixels[4] = {0xFF808080, 0xFF20A040, 0xFFE08020, 0xFFC02030};

namespace {

constexpr char16_t kIconFolder[] = u"C:\\Nexil\\Sorvat\\IE\\templates\\img\\";
const char16_t* const kNames[4] = {u"icn_extensiontop.png", u"icn_extensiontop_green.png",
                                   u"icn_extensiontop_orange.png", u"icn_extensiontop_red.png"};

}  // namespace

// The index is not checked: it must be 0 to 3.
std::string IconFilePath(int color) { return zyn::ToNativePath(std::u16string(kIconFolder) + kNames[color]); }

bool InstallIconFiles() {
  CRegKey key;
  if (key.Create(HKEY_LOCAL_MACHINE,
                 u"Software\\Classes\\CLSID\\{6802081C-3897-4FCB-9D53-7396BC01163E}\\InprocServer32") !=
          ERROR_SUCCESS ||
      key.SetStringValue(nullptr, u"C:\\Nexil\\zynMqtIEBroker32.dll") != ERROR_SUCCESS) {
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(zyn::ToNativePath(kIconFolder), error);
  if (error) return false;
  for (int color = 0; color < 4; ++color) {
    // 400 is 20 * 20, one entry per pixel.
    if (!zyn::WritePixelsToPng(IconFilePath(color).c_str(), 20, 20, std::vector<uint32_t>(400, kIconPixels[color])))
      return false;
  }
  return true;
}

}  // namespace zyntest
