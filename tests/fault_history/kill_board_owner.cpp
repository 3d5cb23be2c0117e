/*
 * Creates the shared board and the start event under names unique to this process, and passes both
 * names to each writer on its command line. Create must succeed first: StartWriter needs the names
 * it builds and RecordLog the view it maps.
 */
#include "kill_board_owner.h"

#include <cstring>

bool KillBoardOwner::Create()
{
    const std::string stem = std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount());
    m_name = "rg_fault_board_" + stem;
    m_startName = "rg_fault_start_" + stem;
    m_mapping.Attach(
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(KillBoard), m_name.c_str()));
    if (!m_mapping)
        return false;
    m_view.Attach(MapViewOfFile(m_mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(KillBoard)));
    // Manual-reset, so a single SetEvent also lets through writers that begin to wait later.
    m_start.Attach(CreateEventA(nullptr, TRUE, FALSE, m_startName.c_str()));
    if (!m_view || !m_start)
        return false;
    KillBoard *pBoard = Board();
    std::memset(pBoard, 0, sizeof(*pBoard));
    // Zero is a valid record number and mail index, so clearing the block cannot mark these fields
    // unset.
    for (volatile LONG &nEntry : pBoard->log)
        nEntry = -1;
    for (WriterBoard &writer : pBoard->writers) {
        writer.nCurrent = -1;
        for (int i = 0; i < BoardMails; ++i)
            writer.order[i] = -1;
    }
    return true;
}

bool KillBoardOwner::StartWriter(ChildProcess *pChild, int nWriter, int nMails, LONG nLingerMicros,
                                 bool bHangInWrite) const
{
    return pChild->Start(SiblingPath("fault_child.exe"),
                         "write " + m_name + " " + std::to_string(nWriter) + " " + std::to_string(nMails) + " " +
                             m_startName + " " + std::to_string(nLingerMicros) + (bHangInWrite ? " hang" : ""));
}

std::vector<LONG> KillBoardOwner::RecordLog(LONG nFrom) const
{
    std::vector<LONG> log;
    const LONG nNext = Board()->nNextOrder;
    // A writer killed between taking a number and filling its log entry leaves -1 there; such gaps
    // are skipped.
    for (LONG g = nFrom; g < nNext; ++g)
        if (const LONG nEntry = Board()->log[g]; nEntry != -1)
            log.push_back(nEntry);
    return log;
}
