// E-mails for the history tests, shaped as the verdict call hands them over
// (4096-byte heap texts), and the writer-stamped mails the concurrent
// processes record, whose every field can be checked against the others.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detection/email_info.h"

inline std::string WriterSubject(int nWriter, int i)
{
    return std::string(3000, static_cast<char>('A' + nWriter % 26)) + "#" + std::to_string(i);
}
inline std::string WriterBody(int nWriter, int i)
{
    return "body " + std::to_string(nWriter) + " " + std::to_string(i);
}
inline INT32 WriterTime(int nWriter, int i)
{
    return 1000000 + nWriter * 1000 + i;
}

class TestMail
{
public:
    // pszSubject/pszBody null: the text was not obtained.
    TestMail(const char *pszSubject, const char *pszBody, INT32 tSent, INT32 nRecipients = 1)
    {
        m_info.pszSubject = Text(pszSubject, &m_info.nSubjectLen);
        m_info.pszBody = Text(pszBody, &m_info.nBodyLen);
        m_info.tSent = tSent;
        m_info.nRecipients = nRecipients;
    }
    TestMail(int nWriter, int i)
        : TestMail(WriterSubject(nWriter, i).c_str(), WriterBody(nWriter, i).c_str(), WriterTime(nWriter, i))
    {
    }
    ~TestMail()
    {
        std::free(m_info.pszSubject);
        std::free(m_info.pszBody);
    }
    TestMail(const TestMail &) = delete;
    TestMail &operator=(const TestMail &) = delete;

    ravelgate::EmailInfo *Info() { return &m_info; }

private:
    static char *Text(const char *pszText, UINT32 *pnLen)
    {
        *pnLen = 0;
        if (!pszText)
            return nullptr;
        char *pszBlock = static_cast<char *>(std::calloc(4096, 1));
        std::strncpy(pszBlock, pszText, 4095);
        *pnLen = static_cast<UINT32>(std::strlen(pszBlock));
        return pszBlock;
    }

    ravelgate::EmailInfo m_info = {};
};
