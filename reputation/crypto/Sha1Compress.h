// SHA-1 compression of whole 64-byte blocks: the portable code and the SHA-extension code.
#pragma once

#include <cstddef>
#include <cstdint>

void Sha1CompressPortable(uint32_t state[5], const uint8_t* blocks, std::size_t blockCount);
// Only to be called when CryptoCpuHasSha().
void Sha1CompressShaNi(uint32_t state[5], const uint8_t* blocks, std::size_t blockCount);

// Chooses the implementation at run time.
void Sha1Compress(uint32_t state[5], const uint8_t* blocks, std::size_t blockCount);
