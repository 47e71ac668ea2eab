// Test hooks of the drawing subset: not part of the programming interface, exported for the tests.
#pragma once

#include <functional>
#include <string>

namespace zyn {

// Replaces the text measurement of GdipMeasureString (text, em size in pixels) -> width, height. An empty
// function restores the real measurement.
using TextMeasurer = std::function<void(const std::u16string& text, float emPixels, float* width, float* height)>;
void SetGdiplusTextMeasurer(TextMeasurer measurer);

// While set, a GDI+ call whose name the predicate accepts (for example "GdipCreateBitmapFromFile") fails with
// GenericError.
using GdiplusFault = std::function<bool(const char* call)>;
void SetGdiplusFault(GdiplusFault fault);

}  // namespace zyn
