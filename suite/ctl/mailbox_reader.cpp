/*
 * Indexes a mailbox in one pass and then reads its messages singly by MailRef. Open settles the
 * kind and must succeed before Index or Read: it leaves either an open mbox file or a list of
 * paths, and the later steps branch on that kind. Index runs the scanner for the kind, gives
 * undated messages a time and sorts the result; Read then uses the offset and length, or the file
 * index, of a MailRef. A MailRef is therefore good only for the Mailbox that made it. In an mbox,
 * Index and Read share one file position, so each seeks first.
 */
#include "suite/ctl/mailbox_reader.h"

#include "suite/ctl/judged_mail.h"
#include "suite/mail/mail_date.h"
#include "support/unique_resource.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ravelctl {

namespace {

// The proxy's fields of a stored file are never longer than this.
constexpr size_t kMaxStoredHead = 4 * 1024 * 1024;

using ScopedFind =
    ravelgate::UniqueResource<ravelgate::ClosedBy<HANDLE, &FindClose, ravelgate::ClosedWhen::NonZero, true>>;

bool IsFolder(const std::string &path)
{
    const DWORD dwAttributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so a missing path
    // must be ruled out before that bit is tested.
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Names of the plain files in a folder matching pszPattern, sorted.
std::vector<std::string> FilesIn(const std::string &folder, const char *pszPattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    const ScopedFind find(FindFirstFileA((folder + "\\" + pszPattern).c_str(), &found));
    if (!find)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(folder + "\\" + found.cFileName);
    } while (FindNextFileA(find.Get(), &found));
    // The order in which Windows lists files depends on the file system; sorting keeps a message's
    // place the same from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// "2027-01-02" or "2027-01-02-2": a folder of one day's messages, as the
// proxy keeps its outbox and quarantine.
bool IsDayFolder(const std::string &name)
{
    static const char kShape[] = "dddd-dd-dd";
    if (name.size() < 10)
        return false;
    for (size_t i = 0; i < 10; ++i)
        if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != kShape[i])
            return false;
    if (name.size() == 10)
        return true;
    // After the ten characters come a dash and a number without a leading zero: 2027-01-02-10
    // passes, while 2027-01-02-, 2027-01-02-0 and 2027-01-02-02 do not.
    if (name[10] != '-' || name.size() == 11 || name[11] == '0')
        return false;
    for (size_t i = 11; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// The .eml files of folder and of its day folders, each folder's in name order.
std::vector<std::string> EmlFilesIn(const std::string &folder)
{
    std::vector<std::string> names = FilesIn(folder, "*.eml");
    std::vector<std::string> days;
    WIN32_FIND_DATAA found;
    {
        const ScopedFind find(FindFirstFileA((folder + "\\*").c_str(), &found));
        if (find) {
            do {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsDayFolder(found.cFileName))
                    days.push_back(found.cFileName);
            } while (FindNextFileA(find.Get(), &found));
        }
    }
    std::sort(days.begin(), days.end());
    for (const std::string &day : days) {
        const std::vector<std::string> more = FilesIn(folder + "\\" + day, "*.eml");
        names.insert(names.end(), more.begin(), more.end());
    }
    return names;
}

std::string WindowsPath(std::string path)
{
    std::replace(path.begin(), path.end(), '/', '\\');
    while (path.size() > 3 && path.back() == '\\')
        path.pop_back();
    return path;
}

// "From sender date...": a separator line with its sender and a date.
bool FromLineIsWhole(const std::string &line)
{
    size_t nWords = 0;
    bool bInWord = false;
    // Starts after the five characters of "From ". "From a@b Sat" has two words and is whole;
    // "From a@b" has one and is not.
    for (size_t i = 5; i < line.size(); ++i) {
        const bool bSpace = line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n';
        if (!bSpace && !bInWord)
            ++nWords;
        bInWord = !bSpace;
    }
    return nWords >= 2;
}

// Undated messages keep their place in the file: a run of them between two
// dated ones is spread evenly over the time between those, so that the
// placing itself makes no burst; before the first dated message they take
// its time, after the last one its time.
void PlaceUndated(std::vector<MailRef> &refs)
{
    size_t i = 0;
    while (i < refs.size()) {
        if (!(refs[i].nOrder & kUndatedFlag)) {
            ++i;
            continue;
        }
        size_t nEnd = i;
        while (nEnd < refs.size() && (refs[nEnd].nOrder & kUndatedFlag))
            ++nEnd;
        // When i > 0, refs[i - 1] is dated, since the run takes in all undated messages that stand
        // together. With no dated message at all, both ends are missing and the whole mailbox gets
        // time 0.
        const bool bBefore = i > 0;
        const bool bAfter = nEnd < refs.size();
        const int64_t tBefore = bBefore ? refs[i - 1].tSent : (bAfter ? refs[nEnd].tSent : 0);
        const int64_t tAfter = bAfter ? refs[nEnd].tSent : tBefore;
        const int64_t nRun = static_cast<int64_t>(nEnd - i);
        for (size_t j = i; j < nEnd; ++j) {
            const int64_t nStep = static_cast<int64_t>(j - i) + 1;
            // Two undated messages between times 100 and 400 get 100 + 300 * 1 / 3 = 200 and 100 +
            // 300 * 2 / 3 = 300. If the dated message after the run is not later than the one
            // before it, the run takes the time of the one before.
            refs[j].tSent = (bBefore && bAfter && tAfter > tBefore)
                                ? static_cast<int32_t>(tBefore + (tAfter - tBefore) * nStep / (nRun + 1))
                                : static_cast<int32_t>(bBefore ? tBefore : tAfter);
        }
        i = nEnd;
    }
}

} // namespace

const char *MailboxKindName(MailboxKind kind)
{
    switch (kind) {
    case MailboxKind::Maildir:
        return "maildir";
    case MailboxKind::EmlFolder:
        return "eml-folder";
    default:
        return "mbox";
    }
}

bool HeaderDate(const std::string &head, int32_t *ptSent)
{
    // Lines up to the first empty one; "Date:" in any case, folded lines joined.
    size_t i = 0;
    while (i < head.size()) {
        size_t nEnd = head.find('\n', i);
        if (nEnd == std::string::npos)
            nEnd = head.size();
        std::string line = head.substr(i, nEnd - i);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            return false;
        if (line.size() > 5 && _strnicmp(line.c_str(), "Date:", 5) == 0) {
            std::string value = line.substr(5);
            size_t j = nEnd + 1;
            while (j < head.size() && (head[j] == ' ' || head[j] == '\t')) {
                size_t nNext = head.find('\n', j);
                if (nNext == std::string::npos)
                    nNext = head.size();
                value += " " + head.substr(j, nNext - j);
                j = nNext + 1;
            }
            value.erase(std::remove(value.begin(), value.end(), '\r'), value.end());
            // The first Date field decides: if it does not parse, or gives 0 or less, the result
            // is false and no later Date field is tried.
            return ravelmail::ParseMailDate(value, *ptSent) && *ptSent > 0;
        }
        i = nEnd + 1;
    }
    return false;
}

Mailbox::~Mailbox()
{
    if (m_pFile)
        std::fclose(m_pFile);
}

bool Mailbox::Open(const std::string &path, ravelbase::Failure *pFailure)
{
    m_path = WindowsPath(path);
    if (IsFolder(m_path)) {
        if (IsFolder(m_path + "\\cur") && IsFolder(m_path + "\\new")) {
            m_kind = MailboxKind::Maildir;
            // Messages from cur precede those from new whatever their names, and the order of this
            // list becomes their place in the mailbox. Two empty folders are accepted as an empty
            // mailbox, unlike a folder without .eml files.
            m_files = FilesIn(m_path + "\\cur", "*");
            std::vector<std::string> fresh = FilesIn(m_path + "\\new", "*");
            m_files.insert(m_files.end(), fresh.begin(), fresh.end());
        } else {
            m_kind = MailboxKind::EmlFolder;
            m_files = EmlFilesIn(m_path);
            if (m_files.empty())
                return ravelbase::Fail(
                    pFailure, path + ": not a mailbox: a folder without .eml files and no Maildir (cur/, new/)");
        }
        return true;
    }
    m_kind = MailboxKind::Mbox;
    m_pFile = std::fopen(m_path.c_str(), "rb");
    if (!m_pFile)
        return ravelbase::FailWithLastError(pFailure, path + ": cannot be opened");
    // This test uses up the first five bytes; IndexMbox seeks back to the start before it scans.
    char szStart[5] = {};
    if (std::fread(szStart, 1, 5, m_pFile) != 5 || std::memcmp(szStart, "From ", 5) != 0)
        return ravelbase::Fail(
            pFailure, path + ": not a mailbox: an mbox file starts with a \"From \" line, and this is no folder");
    return true;
}

bool Mailbox::Index(std::vector<MailRef> &refs, std::vector<std::string> &warnings, ravelbase::Failure *pFailure,
                    const std::function<void(size_t)> &pfnProgress)
{
    // The scanners number messages from refs.size(), so refs has to come in empty for places to
    // start at 0.
    const bool bIndexed = m_kind == MailboxKind::Mbox ? IndexMbox(refs, warnings, pFailure, pfnProgress)
                                                      : IndexFiles(refs, warnings, pFailure, pfnProgress);
    if (!bIndexed)
        return false;
    // Must come before the sort: the neighbours of an undated message are found by place in the
    // mailbox, and its time is still 0, which would sort it away from them.
    PlaceUndated(refs);
    // Send-time order; messages of one second (and the undated) keep their place.
    std::stable_sort(refs.begin(), refs.end(), [](const MailRef &a, const MailRef &b) { return a.tSent < b.tSent; });
    return true;
}

// Reads the file in blocks of 1 MiB and joins lines that cross from one to the next. onLine looks
// at each line; a separator closes the current message through finish and opens the next one. The
// last message has no separator after it and is closed by the finish call after the loop.
bool Mailbox::IndexMbox(std::vector<MailRef> &refs, std::vector<std::string> &warnings, ravelbase::Failure *pFailure,
                        const std::function<void(size_t)> &pfnProgress)
{
    std::fseek(m_pFile, 0, SEEK_SET);
    std::string line;
    std::string head; // the first bytes of the current message, for its Date
    bool bInMessage = false;
    bool bInHead = false;
    // Starts true so that the From line at the very start of the file counts as a separator.
    bool bPreviousBlank = true;
    uint64_t nOffset = 0;
    uint64_t nLineNumber = 0;
    uint64_t nMessageLine = 0;
    MailRef current;
    std::vector<char> buffer(1 << 20);

    // nEnd is the offset of the next From line or of the end of the file, so the blank line before
    // a separator is part of the length.
    auto finish = [&](uint64_t nEnd) {
        if (!bInMessage)
            return;
        const uint64_t nLength = nEnd - current.nOffset;
        if (nLength > kMaxReplayMessageBytes)
            warnings.push_back("line " + std::to_string(nMessageLine) + ": a message of " + std::to_string(nLength) +
                               " bytes; only its first " + std::to_string(kMaxReplayMessageBytes) + " are read");
        current.nLength = static_cast<uint32_t>(std::min<uint64_t>(nLength, kMaxReplayMessageBytes));
        int32_t tSent = 0;
        const bool bDated = HeaderDate(head, &tSent);
        current.tSent = bDated ? tSent : 0;
        // The top bit marks an undated message and the other bits hold its place, from 0: an
        // undated fifth message gets 0x80000004.
        current.nOrder = static_cast<uint32_t>(refs.size()) | (bDated ? 0 : kUndatedFlag);
        refs.push_back(current);
        if (pfnProgress && refs.size() % 10000 == 0)
            pfnProgress(refs.size());
    };
    auto onLine = [&](const std::string &text, uint64_t nStart) {
        ++nLineNumber;
        // A body may hold lines that start with "From ", so such a line separates messages only
        // after a blank one.
        const bool bSeparator = bPreviousBlank && text.compare(0, 5, "From ") == 0;
        if (bSeparator) {
            // finish reads current, head and nMessageLine, so it has to run before they are set
            // for the new message.
            finish(nStart);
            if (!FromLineIsWhole(text))
                warnings.push_back("line " + std::to_string(nLineNumber) +
                                   ": a broken From line (no sender and date); taken as the start of a message");
            current = MailRef();
            current.nOffset = nStart + text.size();
            bInMessage = true;
            bInHead = true;
            head.clear();
            nMessageLine = nLineNumber;
        } else if (bInHead) {
            if (head.size() < 64 * 1024)
                head += text;
            if (text == "\n" || text == "\r\n")
                bInHead = false;
        }
        bPreviousBlank = text == "\n" || text == "\r\n";
    };

    uint64_t nLineStart = 0;
    size_t nRead = 0;
    while ((nRead = std::fread(buffer.data(), 1, buffer.size(), m_pFile)) > 0) {
        size_t i = 0;
        while (i < nRead) {
            const void *pNewline = std::memchr(buffer.data() + i, '\n', nRead - i);
            // One past the newline, so that the line keeps it. Without a newline the rest of the
            // block is taken, and the line goes on in the next block.
            const size_t nEnd = pNewline ? static_cast<const char *>(pNewline) - buffer.data() + 1 : nRead;
            // Only the start of a line matters past the header: a long line
            // is not kept whole.
            if (line.size() < 64 * 1024)
                line.append(buffer.data() + i, std::min(nEnd - i, 64 * 1024 - line.size()));
            // Counts the bytes left out of a long line too, so that nLineStart stays a true file
            // offset for the lines after it.
            nOffset += nEnd - i;
            i = nEnd;
            if (pNewline) {
                onLine(line, nLineStart);
                line.clear();
                nLineStart = nOffset;
            }
        }
    }
    if (!line.empty())
        onLine(line, nLineStart);
    if (std::ferror(m_pFile))
        return ravelbase::Fail(pFailure, m_path + ": a read error");
    finish(nOffset);
    return true;
}

std::string Mailbox::FileName(const MailRef &ref) const
{
    if (m_kind == MailboxKind::Mbox || ref.nFile >= m_files.size())
        return std::string();
    const std::string &path = m_files[ref.nFile];
    const size_t nSlash = path.find_last_of("\\/");
    return nSlash == std::string::npos ? path : path.substr(nSlash + 1);
}

bool Mailbox::IndexFiles(std::vector<MailRef> &refs, std::vector<std::string> &warnings, ravelbase::Failure *pFailure,
                         const std::function<void(size_t)> &pfnProgress)
{
    for (size_t i = 0; i < m_files.size(); ++i) {
        MailRef ref;
        ref.nFile = static_cast<uint32_t>(i);
        std::string head(64 * 1024, '\0');
        FILE *pFile = std::fopen(m_files[i].c_str(), "rb");
        if (!pFile) {
            // A file left out keeps its index in m_files but takes no place in refs, so nFile and
            // the place in nOrder can differ from here on.
            warnings.push_back(m_files[i] + ": cannot be opened; left out");
            continue;
        }
        head.resize(std::fread(&head[0], 1, head.size(), pFile));
        // A file the proxy stored was judged at its arrival: it takes its
        // place by that, and its proxy fields may be longer than the head.
        if (LooksStored(head) && head.size() == 64 * 1024) {
            // The first 64 KiB are already in head and the file position is just after them, so
            // the second read only adds to them. If it brings 10,000 bytes, head ends at 65,536 +
            // 10,000 = 75,536 bytes; its upper bound is kMaxStoredHead.
            head.resize(kMaxStoredHead);
            head.resize(64 * 1024 + std::fread(&head[64 * 1024], 1, head.size() - 64 * 1024, pFile));
        }
        std::fclose(pFile);
        int32_t tSent = 0;
        // A stored file whose proxy fields give no arrival counts as undated; its Date field is
        // not tried instead.
        const bool bDated = LooksStored(head) ? StoredArrival(head, &tSent) : HeaderDate(head, &tSent);
        ref.tSent = bDated ? tSent : 0;
        ref.nOrder = static_cast<uint32_t>(refs.size()) | (bDated ? 0 : kUndatedFlag);
        refs.push_back(ref);
        if (pfnProgress && refs.size() % 10000 == 0)
            pfnProgress(refs.size());
    }
    return true;
}

bool Mailbox::Read(const MailRef &ref, std::string &data, ravelbase::Failure *pFailure)
{
    if (m_kind != MailboxKind::Mbox) {
        const std::string &file = m_files[ref.nFile];
        FILE *pFile = std::fopen(file.c_str(), "rb");
        if (!pFile)
            return ravelbase::FailWithLastError(pFailure, file + ": cannot be opened");
        _fseeki64(pFile, 0, SEEK_END);
        const long long nSize = _ftelli64(pFile);
        _fseeki64(pFile, 0, SEEK_SET);
        // A failed size query gives -1, which becomes 0 and so an empty message; a size above the
        // bound is cut to it. The resize after the read keeps only the bytes that really came.
        data.resize(static_cast<size_t>(std::min<long long>(nSize > 0 ? nSize : 0, kMaxReplayMessageBytes)));
        if (!data.empty())
            data.resize(std::fread(&data[0], 1, data.size(), pFile));
        std::fclose(pFile);
        return true;
    }
    data.resize(ref.nLength);
    if (_fseeki64(m_pFile, static_cast<long long>(ref.nOffset), SEEK_SET) != 0 ||
        std::fread(&data[0], 1, ref.nLength, m_pFile) != ref.nLength)
        return ravelbase::Fail(pFailure, m_path + ": a read error");
    // ">From " (with any number of ">") was quoted by whoever wrote the
    // mbox: one ">" comes off.
    size_t nAt = 0;
    while ((nAt = data.find(">From ", nAt)) != std::string::npos) {
        // The search finds the last ">" before "From "; going back over the others finds where the
        // quoting starts. Only at the start of a line does it count: ">>From " there becomes
        // ">From ".
        size_t nStart = nAt;
        while (nStart > 0 && data[nStart - 1] == '>')
            --nStart;
        if (nStart == 0 || data[nStart - 1] == '\n') {
            data.erase(nStart, 1);
            // Moves past the five characters from nStart on, so a line that still begins with
            // ">From " is not found again and loses one ">" only.
            nAt = nStart + 5;
        } else {
            nAt += 6;
        }
    }
    return true;
}

} // namespace ravelctl
