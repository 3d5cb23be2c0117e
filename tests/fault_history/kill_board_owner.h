// The controller's side of the kill board: a named block, every order
// unset, and the writer processes started on it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "kill_board.h"
#include "common/child_process.h"
#include "support/unique_resource.h"

class KillBoardOwner
{
public:
    // Creates the block under a name of this process's own.
    bool Create();

    KillBoard *Board() const { return static_cast<KillBoard *>(m_view.Get()); }
    const std::string &StartEventName() const { return m_startName; }
    HANDLE StartEvent() const { return m_start.Get(); }

    // Starts fault_child.exe writing nMails e-mails as nWriter.
    bool StartWriter(ChildProcess *pChild, int nWriter, int nMails, LONG nLingerMicros,
                     bool bHangInWrite = false) const;

    // The valid entries of the record log, in record order, as writer * 1000 + mail.
    std::vector<LONG> RecordLog(LONG nFrom = 0) const;

private:
    std::string m_name;
    std::string m_startName;
    ravelgate::ScopedHandle m_mapping;
    ravelgate::ScopedMappedView m_view;
    ravelgate::ScopedHandle m_start;
};
