// The broker server object that the module creates when this process becomes the broker.
#include "broker/BrokerServer.h"
#include "module/zynMqtIEBrokerModule.h"

CComObject<CBrokerServer>* CreateBrokerServerObject() {
  CComObject<CBrokerServer>* server = nullptr;
  if (FAILED(CComObject<CBrokerServer>::CreateInstance(&server))) return nullptr;
  return server;
}

// Destroyed directly, not through Release: the module owns it for the life of the process.
void DestroyBrokerServerObject(CComObject<CBrokerServer>* server) { delete server; }
