// The COM and ATL layer for the library's code, in one include: BSTR and CComBSTR, SAFEARRAY, CComPtr,
// objects and their class factories, connection points, the DLL module with its class table, registry scripts,
// type libraries and activation.
#pragma once

#include "platform/bstr.h"
#include "platform/cocreate.h"
#include "platform/com_base.h"
#include "platform/com_connpoint.h"
#include "platform/com_errors.h"
#include "platform/com_interfaces.h"
#include "platform/com_module.h"
#include "platform/com_object.h"
#include "platform/com_ptr.h"
#include "platform/registrar.h"
#include "platform/safearray.h"
#include "platform/typelib.h"
