// Texts of a double-byte code page that end in half a character: the mail
// item's texts are cut at a character boundary, and the recipient count
// never reads past a text's terminator. Runs when the process has a
// double-byte ANSI code page (the CTest twin under LC_ALL=ja_JP.UTF-8,
// code page 932); each list ends right at a no-access page, so a read past
// its terminator faults.
#include <gtest/gtest.h>

#include <mbctype.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "detection/email_info.h"
#include "detection_info/com_apartment.h"
#include "fakes/fake_mail_item.h"
#include "common/guarded_buffer.h"
#include "common/repeated_text.h"
#include "support/com_ptr.h"

using namespace ravelgate;

using fakes::FakeMailItem;
using fakes::MailFault;

namespace {

// 0x82 0xA0 is one character of code page 932; 0x82 alone is half of one.
bool DoubleByteProcess()
{
    return IsDBCSLeadByte(0x82) && _ismbblead(0x82);
}

TEST(DoubleByteCodePage, RecipientCountStaysInsideATextEndingInHalfACharacter)
{
    if (!DoubleByteProcess())
        GTEST_SKIP() << "code page " << GetACP() << " is single-byte";
    // What a full buffer holds after the cut at byte 4095: a lone lead byte
    // right before the terminator.
    const std::string full = RepeatToSize("a;\x82\xA0", RAVELGATE_MAIL_TEXT_SIZE - 2) + "\x82";
    struct Case
    {
        const char *pszName;
        std::string list;
        INT32 nExpected;
    };
    const Case cases[] = {
        {"lone lead byte after a separator", "a@x.example;\x82", 1},
        {"lone lead byte ending an address", "a@x.example;b@y.example\x82", 2},
        {"lead byte before a final separator", "a@x.example;b@y.example\x82;", 2},
        {"lead byte before a separator inside", "a@x.example\x82;b@y.example", 1},
        {"whole characters", "\x82\xA0@x.example;\x82\xA2@y.example", 2},
        {"full buffer ending in a lead byte", full, 1024},
    };
    faultinputs::GuardedBuffer buffer(RAVELGATE_MAIL_TEXT_SIZE);
    ASSERT_TRUE(buffer.IsValid());
    for (const Case &c : cases) {
        // The terminator is the last readable byte.
        const BYTE *pText = buffer.PlaceAtEnd(c.list.c_str(), c.list.size() + 1);
        EXPECT_EQ(c.nExpected, CountRecipients(reinterpret_cast<const char *>(pText))) << c.pszName;
        EXPECT_TRUE(c.list == reinterpret_cast<const char *>(pText)) << c.pszName << ": text changed";
    }
}

TEST(DoubleByteCodePage, MailTextsAreCutAtACharacterBoundary)
{
    if (!DoubleByteProcess())
        GTEST_SKIP() << "code page " << GetACP() << " is single-byte";
    ComApartment com;
    ASSERT_TRUE(SUCCEEDED(com.Result()));
    const std::string hiragana = "\x82\xA0";
    // Filled without a terminator, the cut at byte 4095 falls between the
    // two bytes of the character at 4094.
    const std::string pattern = "a;\x82\xA0";
    const std::string cut = RepeatToSize(pattern, RAVELGATE_MAIL_TEXT_SIZE - 2);
    struct Case
    {
        const char *pszName;
        std::string text;
        bool bUnterminated;
        std::string expected;
        INT32 nRecipients;
    };
    const Case cases[] = {
        {"unterminated 4096 bytes", pattern, true, cut, 1024},
        {"terminated, ending in a lead byte", "a@x.example;b@y.example" + hiragana + "\x82", false,
         "a@x.example;b@y.example" + hiragana, 2},
        {"terminated, whole characters", hiragana + ";" + hiragana, false, hiragana + ";" + hiragana, 2},
    };
    for (const Case &c : cases) {
        ravelgate::ComPtr<FakeMailItem> mail;
        mail.Attach(FakeMailItem::Create());
        FakeMailItem *pMail = mail.Get();
        for (LONG nProperty : {MailPropertyBody, MailPropertySubject, MailPropertyRecipients}) {
            pMail->SetText(nProperty, c.text);
            if (c.bUnterminated)
                pMail->SetTextFault(nProperty, MailFault::Unterminated);
        }
        pMail->SetTime(1000);
        EmailInfo *pInfo = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
        ASSERT_NE(pInfo, nullptr);
        EXPECT_TRUE(BuildEmailInfo(pMail, pInfo)) << c.pszName;
        ASSERT_NE(pInfo->pszBody, nullptr);
        ASSERT_NE(pInfo->pszSubject, nullptr);
        ASSERT_NE(pInfo->pszRecipients, nullptr);
        // Compared whole but not printed: the texts are up to 4 KB long.
        EXPECT_EQ(c.expected.size(), pInfo->nBodyLen) << c.pszName;
        EXPECT_TRUE(c.expected == pInfo->pszBody) << c.pszName << ": body";
        EXPECT_EQ(c.expected.size(), pInfo->nSubjectLen) << c.pszName;
        EXPECT_TRUE(c.expected == pInfo->pszSubject) << c.pszName << ": subject";
        EXPECT_EQ(c.expected.size(), std::strlen(pInfo->pszRecipients)) << c.pszName;
        EXPECT_TRUE(c.expected == pInfo->pszRecipients) << c.pszName << ": recipients";
        EXPECT_EQ(c.nRecipients, pInfo->nRecipients) << c.pszName;
        FreeEmailInfo(pInfo);
        EXPECT_EQ(1, pMail->RefCount()) << c.pszName;
    }
}

} // namespace
