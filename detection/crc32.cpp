/*
 * Computes a CRC-32 byte by byte through a table, continuing from the value the caller passes in,
 * so text can be fed in pieces.
 */
#include "detection/send_history.h"

namespace ravelgate {

namespace {

// The standard table of the reflected polynomial 0xEDB88320, built at
// compile time.
struct Crc32Table
{
    UINT32 entries[256];
    constexpr Crc32Table() : entries()
    {
        for (UINT32 i = 0; i < 256; ++i) {
            UINT32 c = i;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            entries[i] = c;
        }
    }
};

constexpr Crc32Table kCrcTable;
static_assert(kCrcTable.entries[1] == 0x77073096u, "standard CRC-32 table");

} // namespace

// No inversion is applied before or after, so from a start of 0 leading zero bytes leave the value
// at 0.
void UpdateCrc32(const void *pBytes, UINT32 cb, UINT32 *pdwCrc)
{
    if (!pBytes || !pdwCrc)
        return;
    const BYTE *p = static_cast<const BYTE *>(pBytes);
    UINT32 dwCrc = *pdwCrc;
    for (UINT32 i = 0; i < cb; ++i)
        dwCrc = (dwCrc >> 8) ^ kCrcTable.entries[(dwCrc ^ p[i]) & 0xFF];
    *pdwCrc = dwCrc;
}

} // namespace ravelgate
