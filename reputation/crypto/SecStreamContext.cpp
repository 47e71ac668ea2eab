/*
 * Frees what the Init functions allocated with new, wiping the key first.
 */
#include <new>

#include "reputation/crypto/SecStream.h"
#include "reputation/crypto/SecureZero.h"

void SecReleaseStreamContext(SecStreamContext* ctx) {
  if (ctx == nullptr) return;
  SecureZero(ctx, sizeof(*ctx));
  delete ctx;
}
