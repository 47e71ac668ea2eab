// Run-time choice between the processor's AES/SHA instructions and the portable code.
#pragma once

// True when the processor has AES-NI (with SSE4.1) and the portable path is not forced.
bool CryptoUseAesInstructions();
// True when the processor has the SHA extensions (with SSE4.1) and the portable path is not forced.
bool CryptoUseShaInstructions();

// Whether the processor itself offers the instructions (independent of the forcing below).
bool CryptoCpuHasAes();
bool CryptoCpuHasSha();

// Forces the portable implementations for the whole process (for tests that compare both paths).
void CryptoForcePortable(bool force);
