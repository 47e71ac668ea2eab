// The type library zynMqtIEBrokerLib 1.0: its interfaces, coclasses and enumerations.
#pragma once

#include "com/zynMqtIEBrokerLib.h"
#include "platform/oleaut32/typelib.h"

extern const ZynTypeLib TYPELIB_zynMqtIEBrokerLib;
