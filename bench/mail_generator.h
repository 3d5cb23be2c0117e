// E-mails that fire none of the module's tests: subjects and bodies of
// random lower-case letters (two such texts agree in about one position of
// 26, far below the similar-mail threshold, and their checksums differ),
// one recipient, and send times 100 seconds apart.
#pragma once

#include <windows.h>

#include <string>

#include "bench_mail_item.h"

namespace bench {

class MailGenerator
{
public:
    // tFirst: the first send time; each process uses its own range so that
    // e-mails recorded by concurrent processes are never close in time.
    MailGenerator(UINT32 nSeed, LONG tFirst);

    // Puts a new e-mail into the mail item.
    void Next(BenchMailItem *pMail, size_t nSubjectLen, size_t nBodyLen);

    LONG LastTime() const { return m_tNext - SecondsApart; }

    static constexpr LONG SecondsApart = 100;

private:
    void Fill(std::string *pText, size_t nLen);

    UINT32 m_nState;
    LONG m_tNext;
    std::string m_subject;
    std::string m_body;
};

// A process's first send time: far from every other process's range.
LONG FirstSendTime(int nProcessIndex);

} // namespace bench
