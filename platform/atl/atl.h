// The COM and ATL layer for the library's code, in one include: BSTR and CComBSTR, SAFEARRAY, CComPtr,
// objects and their class factories, connection points, the DLL module with its class table, registry scripts,
// type libraries and activation.
#pragma once

#include "platform/atl/com_connpoint.h"
#include "platform/atl/com_errors.h"
#include "platform/atl/com_module.h"
#include "platform/atl/com_object.h"
#include "platform/atl/com_ptr.h"
#include "platform/atl/registrar.h"
#include "platform/ole32/cocreate.h"
#include "platform/ole32/com_base.h"
#include "platform/ole32/com_interfaces.h"
#include "platform/oleaut32/bstr.h"
#include "platform/oleaut32/safearray.h"
#include "platform/oleaut32/typelib.h"
