// The data of one message, written to a file of its own as it arrives (the
// way mail servers keep a queue file per message), so that a session costs
// the same few kilobytes of memory whatever the size of its message: data
// shorter than one write stays in memory, in no file at all. The file is
// made in the spool folder at the first write, opened by this process
// alone, and deleted by the system when its last handle closes, also when
// the process dies. Once finished it is only read: by the judging thread (the start of
// it) and by whoever keeps or relays the message (all of it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "suite/base/failure.h"
#include "support/unique_resource.h"

namespace ravelproxy {

class MessageSpool
{
public:
    // A new, empty spool whose file, once one is needed, is made in folder
    // (made when missing); a file that cannot be made fails the spool.
    static std::shared_ptr<MessageSpool> Create(const std::wstring &folder, ravelbase::Failure *pFailure);

    MessageSpool(const MessageSpool &) = delete;
    MessageSpool &operator=(const MessageSpool &) = delete;

    // Buffered; false once a write has failed (the message cannot be taken).
    bool Append(const char *pData, size_t cbData);
    bool Append(const std::string &text) { return Append(text.data(), text.size()); }
    // Writes what is buffered; after it the spool is only read.
    bool Finish();
    bool Failed() const { return m_bFailed; }
    uint64_t Size() const { return m_cbSize; }

    // At most nMax bytes from the start (the part a verdict needs).
    bool ReadPrefix(size_t nMax, std::string *pText) const;
    // Every byte in order, a chunk at a time; false when a read failed or
    // pfnChunk returned false.
    bool ForEachChunk(const std::function<bool(const char *, size_t)> &pfnChunk) const;
    // The whole data in memory: for tests and small messages only.
    std::string ReadAll() const;

private:
    explicit MessageSpool(const std::wstring &folder) : m_folder(folder) {}
    bool OpenFile(const std::wstring &folder, ravelbase::Failure *pFailure);
    bool Flush();
    bool ReadAt(uint64_t nOffset, char *pBuffer, DWORD cbWanted, DWORD *pcbRead) const;

    std::wstring m_folder;
    ravelgate::ScopedHandle m_file; // none while everything fits in m_pending
    std::string m_pending;          // written at the next flush; the whole data when there is no file
    uint64_t m_cbSize = 0;          // every byte appended, written or pending
    bool m_bFailed = false;
};

} // namespace ravelproxy
