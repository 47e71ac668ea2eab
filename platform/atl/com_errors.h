// The HRESULT of a C++ exception at a COM boundary: no exception leaves a COM method.
#pragma once

#include "platform/base/base.h"

#include <new>

namespace zyn::com {

// Inside a catch block: the HRESULT of a CAtlException, E_OUTOFMEMORY for std::bad_alloc, E_FAIL otherwise.
inline HRESULT HResultFromCurrentException() noexcept {
  try {
    throw;
  } catch (const CAtlException& e) {
    return e.m_hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace zyn::com
