// The add-on's button icons for tests: four 20 x 20 opaque PNGs of one colour each, under the data path of a
// library registered at "C:\Nexil\zynMqtIEBroker32.dll" (so the settings store's data path is
// "C:\Nexil\Sorvat\IE\" and the icons are in "C:\Nexil\Sorvat\IE\templates\img\").
#pragma once

#include <cstdint>
#include <string>

namespace zyntest {

// The pixel (premultiplied ARGB) of each icon, by colour index 0 gray, 1 green, 2 orange, 3 red.
extern const uint32_t kIconPixels[4];

// Registers the library path in the machine's classes and writes the four icons; false on failure.
bool InstallIconFiles();
// The native path of the icon of a colour index.
std::string IconFilePath(int color);

}  // namespace zyntest
