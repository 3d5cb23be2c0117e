/*
 * Tests how BuildEmailInfo copies body, subject, recipients and time from a fake mail item into an
 * EmailInfo record, and how FreeEmailInfo gives such a record back. The fixture prepares a
 * complete mail item and a zeroed record; a test then changes a text or plants a fault, builds,
 * and checks the fields, the order of calls and the item's reference count. The reads run in a
 * fixed order and stop at the first failure, so what the record holds shows how far the build
 * came. Whatever the outcome, the record stays with the test, whose owner object frees it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "detection/email_info.h"
#include "detection_info/com_apartment.h"
#include "fakes/fake_mail_item.h"
#include "fakes/foreign_object.h"
#include "support/com_ptr.h"

using namespace ravelgate;

using fakes::FakeMailItem;
using fakes::MailCall;
using fakes::MailFault;

namespace {

const char kBody[] = "Please find the document attached.";
const char kSubject[] = "Re: your document";
const char kRecipients[] = "ann@one.example;bob@two.example;cy@three.example";
// Not zero, so a tSent that was never filled can be told from one that was.
const LONG kTime = 1000000007;
// Shares one list with the property ids, so it must differ from all of them.
const LONG kTimeCall = 0; // how CallOrder() shows GetTime

// An EmailInfo as the verdict call allocates it, freed at the end.
struct EmailInfoOwner
{
    // calloc gives null texts and zero lengths, the state BuildEmailInfo starts from. The record
    // must come from the heap because FreeEmailInfo releases the record along with its texts.
    EmailInfo *p = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
    ~EmailInfoOwner()
    {
        if (p)
            FreeEmailInfo(p);
    }
};

// A mail item with all three texts and the time, released at the end.
class EmailInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SUCCEEDED(m_com.Result()));
        // Attach takes over the reference that comes with the new object, so the count starts at
        // 1. The tests expect 1 again after each build.
        m_mail.Attach(FakeMailItem::Create());
        m_pMail = m_mail.Get();
        m_pMail->SetText(MailPropertyBody, kBody);
        m_pMail->SetText(MailPropertySubject, kSubject);
        m_pMail->SetText(MailPropertyRecipients, kRecipients);
        m_pMail->SetTime(kTime);
    }

    // Declared first and so destroyed last, after the mail item has been released.
    ComApartment m_com;
    ravelgate::ComPtr<FakeMailItem> m_mail;
    // Adds no reference of its own and is good only as long as m_mail holds the object.
    FakeMailItem *m_pMail = nullptr; // m_mail's
    EmailInfoOwner m_info;
};

TEST_F(EmailInfoTest, FillsEveryFieldInOrder)
{
    ASSERT_NE(nullptr, m_info.p);
    EXPECT_TRUE(BuildEmailInfo(m_pMail, m_info.p));

    EXPECT_STREQ(kBody, m_info.p->pszBody);
    EXPECT_EQ(std::strlen(kBody), m_info.p->nBodyLen);
    EXPECT_STREQ(kSubject, m_info.p->pszSubject);
    EXPECT_EQ(std::strlen(kSubject), m_info.p->nSubjectLen);
    EXPECT_STREQ(kRecipients, m_info.p->pszRecipients);
    // Two semicolons separate three addresses.
    EXPECT_EQ(3, m_info.p->nRecipients);
    EXPECT_EQ(kTime, m_info.p->tSent);
    EXPECT_EQ(nullptr, m_info.p->pszAlertCaption);

    std::vector<LONG> expected = {MailPropertyBody, MailPropertySubject, MailPropertyRecipients, kTimeCall};
    EXPECT_EQ(expected, m_pMail->CallOrder());
    for (const MailCall &call : m_pMail->Calls()) {
        if (call.kind == MailCall::Text) {
            // Every text is requested with the full block size, however short it is.
            EXPECT_EQ(4096u, call.cbText);
            EXPECT_TRUE(call.bHadBuffer) << "property " << call.nPropertyId;
        }
    }
    EXPECT_EQ(1, m_pMail->RefCount()) << "the mail-item interface must be released";
}

// Which call fails, and what the record holds afterwards.
struct StopCase
{
    const char *pszName;
    LONG nFailing; // property id, or kTimeCall
    MailFault fault;
    std::vector<LONG> calls;
    // A text flag means the field holds the item's text. A Buffer flag without it means an
    // allocated but empty text, and neither means null. The body needs no Buffer flag, since its
    // block exists in every row.
    bool bBody, bSubjectBuffer, bSubject, bRecipientsBuffer, bRecipients;
};

// Each row moves the failure one call further. When the subject fails, the body is complete, the
// subject is an empty text and the recipients are still null, because each block is allocated just
// before its own read.
const StopCase kStopCases[] = {
    {"BodyFails", MailPropertyBody, MailFault::Fail, {MailPropertyBody}, false, false, false, false, false},
    {"SubjectFailsAfterBody",
     MailPropertySubject,
     MailFault::Fail,
     {MailPropertyBody, MailPropertySubject},
     true,
     true,
     false,
     false,
     false},
    {"RecipientsFail",
     MailPropertyRecipients,
     MailFault::Fail,
     {MailPropertyBody, MailPropertySubject, MailPropertyRecipients},
     true,
     true,
     true,
     true,
     false},
    {"TimeFails",
     kTimeCall,
     MailFault::Fail,
     {MailPropertyBody, MailPropertySubject, MailPropertyRecipients, kTimeCall},
     true,
     true,
     true,
     true,
     true},
};

class EmailInfoStopTest : public EmailInfoTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(EmailInfoStopTest, KeepsWhatArrivedAndStops)
{
    const StopCase &c = GetParam();
    // The time has no property id, so its fault is set through a separate call.
    if (c.nFailing == kTimeCall)
        m_pMail->SetTimeFault(c.fault, E_FAIL);
    else
        m_pMail->SetTextFault(c.nFailing, c.fault, E_FAIL);

    EXPECT_FALSE(BuildEmailInfo(m_pMail, m_info.p));
    // The failing call is itself in the list, and nothing may follow it.
    EXPECT_EQ(c.calls, m_pMail->CallOrder());

    EmailInfo &info = *m_info.p;
    if (c.bBody) {
        EXPECT_STREQ(kBody, info.pszBody);
        EXPECT_EQ(std::strlen(kBody), info.nBodyLen);
    } else {
        // The buffer was allocated as an empty text before the read failed.
        ASSERT_NE(nullptr, info.pszBody);
        EXPECT_STREQ("", info.pszBody);
        EXPECT_EQ(0u, info.nBodyLen);
    }
    if (c.bSubject) {
        EXPECT_STREQ(kSubject, info.pszSubject);
        EXPECT_EQ(std::strlen(kSubject), info.nSubjectLen);
    } else if (c.bSubjectBuffer) {
        ASSERT_NE(nullptr, info.pszSubject);
        EXPECT_STREQ("", info.pszSubject);
        EXPECT_EQ(0u, info.nSubjectLen);
    } else {
        EXPECT_EQ(nullptr, info.pszSubject);
        EXPECT_EQ(0u, info.nSubjectLen);
    }
    if (c.bRecipients) {
        EXPECT_STREQ(kRecipients, info.pszRecipients);
        EXPECT_EQ(3, info.nRecipients);
    } else if (c.bRecipientsBuffer) {
        ASSERT_NE(nullptr, info.pszRecipients);
        EXPECT_STREQ("", info.pszRecipients);
        EXPECT_EQ(0, info.nRecipients);
    } else {
        EXPECT_EQ(nullptr, info.pszRecipients);
        EXPECT_EQ(0, info.nRecipients);
    }
    // The time is read last, so it is unset in every row, including the one where only that call
    // fails.
    EXPECT_EQ(0, info.tSent);
    EXPECT_EQ(1, m_pMail->RefCount());
}

INSTANTIATE_TEST_SUITE_P(FailingCalls, EmailInfoStopTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase> &info) {
                             return std::string(info.param.pszName);
                         });

TEST_F(EmailInfoTest, ExceptionFromMailItemPassesThroughAndReleases)
{
    m_pMail->SetTextFault(MailPropertySubject, MailFault::Throw);
    // The exception is not turned into a false result. The interface must still be released on the
    // way out, which the count of 1 shows.
    EXPECT_THROW(BuildEmailInfo(m_pMail, m_info.p), std::runtime_error);
    EXPECT_EQ(1, m_pMail->RefCount());
    EXPECT_STREQ(kBody, m_info.p->pszBody);
    // The block was allocated and stored in the record before the throw, so the record's owner can
    // still free it.
    ASSERT_NE(nullptr, m_info.p->pszSubject);
    EXPECT_EQ(nullptr, m_info.p->pszRecipients);
}

TEST_F(EmailInfoTest, ForeignObjectLeavesRecordEmpty)
{
    ravelgate::ComPtr<fakes::ForeignObject> foreign;
    foreign.Attach(fakes::ForeignObject::Create());
    EXPECT_FALSE(BuildEmailInfo(foreign.Get(), m_info.p));
    // Has to be checked before Reset, while the test's own reference keeps the object alive.
    EXPECT_EQ(1, foreign->RefCount());
    foreign.Reset();

    const EmailInfo zero = {};
    // Comparing the whole record catches a write to any field, the block pointers included.
    EXPECT_EQ(0, std::memcmp(&zero, m_info.p, sizeof(EmailInfo)));
}

TEST_F(EmailInfoTest, NullArgumentsChangeNothing)
{
    EXPECT_FALSE(BuildEmailInfo(nullptr, m_info.p));
    EXPECT_FALSE(BuildEmailInfo(m_pMail, nullptr));
    // With a null record the mail item must not even be asked for a text.
    EXPECT_TRUE(m_pMail->Calls().empty());
    EXPECT_EQ(1, m_pMail->RefCount());
    const EmailInfo zero = {};
    EXPECT_EQ(0, std::memcmp(&zero, m_info.p, sizeof(EmailInfo)));
}

// A mail item that fills all 4096 bytes without a terminator: the stored
// text ends at byte 4095, inside the block.
class EmailInfoUnterminatedTest : public EmailInfoTest, public ::testing::WithParamInterface<LONG>
{
};

TEST_P(EmailInfoUnterminatedTest, TextIsCutInsideTheBlock)
{
    LONG nProperty = GetParam();
    m_pMail->SetText(nProperty, "U"); // repeated over the whole buffer
    m_pMail->SetTextFault(nProperty, MailFault::Unterminated);
    EXPECT_TRUE(BuildEmailInfo(m_pMail, m_info.p));

    EmailInfo &info = *m_info.p;
    // Picks the field that belongs to the property under test.
    char *pszText = nProperty == MailPropertyBody      ? info.pszBody
                    : nProperty == MailPropertySubject ? info.pszSubject
                                                       : info.pszRecipients;
    ASSERT_NE(nullptr, pszText);
    // Index 4095 is the last byte of the 4096-byte block. It goes to the terminator, which leaves
    // 4095 characters of text.
    EXPECT_EQ('\0', pszText[4095]);
    EXPECT_EQ(std::string(4095, 'U'), std::string(pszText));
    if (nProperty == MailPropertyBody) {
        EXPECT_EQ(4095u, info.nBodyLen);
    } else if (nProperty == MailPropertySubject) {
        EXPECT_EQ(4095u, info.nSubjectLen);
    } else {
        // A run of U has no separator, so it counts as one recipient.
        EXPECT_EQ(1, info.nRecipients);
    }
    // A cut text is not a failure: the build goes on to the time.
    EXPECT_EQ(kTime, info.tSent);
}

INSTANTIATE_TEST_SUITE_P(Properties, EmailInfoUnterminatedTest,
                         ::testing::Values(MailPropertyBody, MailPropertySubject, MailPropertyRecipients));

// An empty text is a successful read. The block is there, the length is 0 and no recipient is
// counted, whereas any text without a separator would count as one.
TEST_F(EmailInfoTest, EmptyTextsGiveZeroLengthsAndNoRecipients)
{
    m_pMail->SetText(MailPropertyBody, "");
    m_pMail->SetText(MailPropertySubject, "");
    m_pMail->SetText(MailPropertyRecipients, "");
    EXPECT_TRUE(BuildEmailInfo(m_pMail, m_info.p));
    EXPECT_EQ(0u, m_info.p->nBodyLen);
    EXPECT_EQ(0u, m_info.p->nSubjectLen);
    EXPECT_EQ(0, m_info.p->nRecipients);
    ASSERT_NE(nullptr, m_info.p->pszRecipients);
}

// FreeEmailInfo on records in the states the verdict call leaves them.
struct FreeCase
{
    const char *pszName;
    bool bRecord;
    // Only valid together with bRecord, since the texts are hung on the record.
    bool bTexts;
    // 0 when there was no record to free, 1 when one was freed.
    int nExpected;
};

const FreeCase kFreeCases[] = {
    {"NullRecord", false, false, 0},
    {"AllTextsNull", true, false, 1},
    {"TextsAndCaption", true, true, 1},
};

class FreeEmailInfoTest : public ::testing::TestWithParam<FreeCase>
{
};

TEST_P(FreeEmailInfoTest, ReleasesRecord)
{
    const FreeCase &c = GetParam();
    EmailInfo *info = nullptr;
    if (c.bRecord) {
        info = static_cast<EmailInfo *>(std::calloc(1, sizeof(EmailInfo)));
        ASSERT_NE(nullptr, info);
    }
    if (c.bTexts) {
        // The blocks stay unfilled, as only their release is tested. They come from malloc, like
        // the record from calloc, because FreeEmailInfo has to free them all.
        info->pszSubject = static_cast<char *>(std::malloc(4096));
        info->pszBody = static_cast<char *>(std::malloc(4096));
        info->pszRecipients = static_cast<char *>(std::malloc(4096));
        // BuildEmailInfo leaves the caption null, so this fourth text is added by hand. It has to
        // be a heap copy, as a literal could not be freed.
        info->pszAlertCaption = _strdup("Possible worm");
    }
    // Takes the record with it, so info must not be used or freed after this.
    EXPECT_EQ(c.nExpected, FreeEmailInfo(info));
}

INSTANTIATE_TEST_SUITE_P(Records, FreeEmailInfoTest, ::testing::ValuesIn(kFreeCases),
                         [](const ::testing::TestParamInfo<FreeCase> &info) {
                             return std::string(info.param.pszName);
                         });

} // namespace
