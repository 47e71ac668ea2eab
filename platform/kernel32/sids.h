// Binary SIDs of the layer (revision 1, a 48-bit authority, up to 15 sub-authorities) and the SIDs of this
// process's user and session. Used by the token and the descriptor code.
#pragma once

#include "platform/base/base.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zyn::sids {

constexpr size_t kMaxSubAuthorities = 15;

std::vector<BYTE> Make(uint64_t authority, std::initializer_list<DWORD> subAuthorities);

// Checks the structure of the SID at `sid`, reading no more than `available` bytes (SIZE_MAX: unknown).
bool IsValid(const BYTE* sid, size_t available = SIZE_MAX);
size_t Length(const BYTE* sid);

// "S-1-<authority>-<sub>..." (the authority in hexadecimal "0x..." above 2^32, as the platform writes it).
std::u16string ToString(const BYTE* sid);
// Parses a string SID; false when it is malformed.
bool Parse(std::u16string_view text, std::vector<BYTE>& sid);

std::vector<BYTE> CurrentUser();      // S-1-5-21-0-0-0-<uid>
std::vector<BYTE> CurrentLogon();     // S-1-5-5-0-<session id>
std::vector<BYTE> Everyone();         // S-1-1-0
std::vector<BYTE> MediumIntegrity();  // S-1-16-8192
std::vector<BYTE> LowIntegrity();     // S-1-16-4096

// A capability SID ("S-1-15-3-...").
bool IsCapability(const BYTE* sid);

}  // namespace zyn::sids
