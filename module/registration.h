// The registry scripts of the module (its resources) and the module's AppID.
#pragma once

#include "platform/atl/atl.h"

// Registry script resources.
#define IDR_ZYNMQTIEBROKER 101  // the module's AppID script
#define IDR_SERVICE 109
#define IDR_BROKERSERVER 110
#define IDR_URLINFO 113
#define IDR_SORVAT 114
#define IDR_PHISHING 115
#define IDR_BLOCKER 116
#define IDR_TYPO 117
#define IDR_BAZARKIT 118
#define IDR_URLINFOARRAY 119
#define IDR_SETTINGS 121
#define IDR_SEARCHCOLORINGRULE 123
#define IDR_DNTRULE 124
#define IDR_BSTRARRAY 125
#define IDR_BROKERNOTIFICATION 126
#define IDR_NOTIFICATIONSARRAY 127

// The module's AppID, the value of the "APPID" replacement.
inline constexpr OLECHAR kZynMqtIEBrokerAppId[] = u"{D7256B7A-7963-43F7-A365-E41CD553B34B}";

// The scripts: the AppID script (an empty HKCR block) and one script per class, each with its class id and title
// (ended by an entry with a null script). For CAtlModule::SetRegistryResources.
const _ATL_REGISTRY_RESOURCE* ZynRegistryResources();
