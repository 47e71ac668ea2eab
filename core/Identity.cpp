/*
 * Fills a protobuf Identity from the module's texts and the settings store, leaving fields unset
 * when their text is empty.
 */
#include "core/Utilities.h"

#include "Urlinfo.pb.h"
#include "module/zynMqtIEBrokerModule.h"

void FillIdentity(com::nexil::cloud::sorvat::proto::Identity* identity) {
  if (identity == nullptr) return;
  identity->set_browsertype(com::nexil::cloud::sorvat::proto::Identity::IE);
  const CStringA guid = WideToUtf8(_AtlModule.GetGuid());
  if (!guid.IsEmpty()) identity->set_guid(guid.str());
  const CStringA xuid = WideToUtf8(_AtlModule.GetXuid());
  // The module's xuid travels in the message field nuid.
  if (!xuid.IsEmpty()) identity->set_nuid(xuid.str());
  CStringW userId;
  // The user id is used only after a successful read.
  if (SUCCEEDED(_AtlModule.GetSettingsStore().GetUserId(userId)) && !userId.IsEmpty()) {
    identity->set_userid(WideToUtf8(userId).str());
  }
}
