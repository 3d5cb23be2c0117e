#include "mail_generator.h"

namespace bench {

namespace {

const char kRecipientList[] = "friend@example.org";

} // namespace

MailGenerator::MailGenerator(UINT32 nSeed, LONG tFirst) : m_nState(nSeed ? nSeed : 0x9E3779B9u), m_tNext(tFirst)
{
}

void MailGenerator::Fill(std::string *pText, size_t nLen)
{
    pText->resize(nLen);
    for (size_t i = 0; i < nLen; ++i) {
        // xorshift32: fast, and good enough to keep texts apart.
        m_nState ^= m_nState << 13;
        m_nState ^= m_nState >> 17;
        m_nState ^= m_nState << 5;
        (*pText)[i] = static_cast<char>('a' + m_nState % 26);
    }
}

void MailGenerator::Next(BenchMailItem *pMail, size_t nSubjectLen, size_t nBodyLen)
{
    Fill(&m_subject, nSubjectLen);
    Fill(&m_body, nBodyLen);
    pMail->Set(m_subject, m_body, kRecipientList, m_tNext);
    m_tNext += SecondsApart;
}

LONG FirstSendTime(int nProcessIndex)
{
    // 10 million seconds per process: 100,000 e-mails before two ranges meet.
    return 1000000000 + nProcessIndex * 10000000;
}

} // namespace bench
