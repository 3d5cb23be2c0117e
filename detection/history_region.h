// Format of the send history shared by every process that loads the module:
// a named, paging-file-backed region of fixed-size records at fixed offsets.
#pragma once

#include <windows.h>

#include <cstddef>

namespace ravelgate {

constexpr const char *kHistoryRegionName = "RAVELGATEALERT_MMF_DATA";
constexpr const char *kStatsMutexName = "RAVELGATE_STATS_MUTEX";
constexpr int kHistoryCapacity = 20;
constexpr int kHistorySubjectSize = 4100;

#pragma pack(push, 4)
struct HistoryHeader
{
    INT32 nCount;       // used slots, 0 to 20
    UINT32 reserved[3]; // zero; never read or written
};

struct HistorySlot
{
    char szSubject[kHistorySubjectSize]; // zero-terminated, the rest zero
    UINT32 nSubjectLen;
    UINT32 dwBodyCrc;
    INT32 tSent;
};
#pragma pack(pop)

static_assert(sizeof(HistoryHeader) == 16, "history header is 16 bytes");
static_assert(sizeof(HistorySlot) == 4112, "history slot is 4112 bytes");
static_assert(offsetof(HistorySlot, nSubjectLen) == 4100, "slot layout");
static_assert(offsetof(HistorySlot, dwBodyCrc) == 4104, "slot layout");
static_assert(offsetof(HistorySlot, tSent) == 4108, "slot layout");

constexpr DWORD kHistoryRegionSize = sizeof(HistoryHeader) + kHistoryCapacity * sizeof(HistorySlot);
static_assert(kHistoryRegionSize == 82256, "history region is 82256 bytes");

// The region's bytes as one record: a copy taken under the stats mutex, or
// a history that lives in one process only.
struct HistoryImage
{
    HistoryHeader header;
    HistorySlot slots[kHistoryCapacity];
};
static_assert(sizeof(HistoryImage) == kHistoryRegionSize, "an image holds the region exactly");

} // namespace ravelgate
