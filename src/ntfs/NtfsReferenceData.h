#pragma once
#include <cstdint>

namespace quarra {

// Index (0..4) of the reference $AttrDef sector equal to these 512 bytes, or -1.
int MatchAttrDefSector(const uint8_t* sector);
// True when the 512 bytes equal the sector of the reference $UpCase table that their
// second byte names (sector n starts with code unit 256 * n).
bool MatchUpCaseSector(const uint8_t* sector);

// The reference tables themselves (2560 and 131072 bytes).
const uint8_t* ReferenceAttrDef();
const uint8_t* ReferenceUpCase();

}  // namespace quarra
