#include <gtest/gtest.h>

#include "suite/mail/host_mail_item.h"

#include "support/com_ptr.h"

#include <cstring>
#include <string>
#include <vector>

using namespace ravelmail;

namespace {

class HostMailItemTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_message.strSubject = "Quarterly report";
        m_message.strBody = "Numbers attached.\r\n";
        m_message.strRecipients = "a@example.com;b@example.org";
        m_message.tSent = 1710148500;
        ASSERT_EQ(S_OK, CreateHostMailItem(m_message, m_item.Receive()));
        ASSERT_TRUE(m_item);
    }

    // GetText into a buffer of cb bytes pre-filled with 'X'.
    HRESULT Text(LONG nProperty, ULONG cb, std::string &text)
    {
        // With cb = 8 the buffer has 24 bytes; the item is told of 8, and bytes 8 to 23 must still
        // hold 'X' afterwards.
        std::vector<char> buffer(cb + 16, 'X');
        char *pBuffer = buffer.data();
        const HRESULT hr = m_item->GetText(nProperty, &pBuffer, cb);
        EXPECT_EQ(buffer.data(), pBuffer) << "the caller's buffer must stay in place";
        for (size_t i = cb; i < buffer.size(); ++i)
            EXPECT_EQ('X', buffer[i]) << "written past the given size at " << i;
        // strnlen stops at cb, so a text left without terminator comes out cb bytes long and fails
        // the caller's comparison instead of being read past the end.
        text.assign(buffer.data(), strnlen(buffer.data(), cb));
        return hr;
    }

    MailMessage m_message;
    ravelgate::ComPtr<MailItem> m_item;
};

TEST_F(HostMailItemTest, GivesEachPropertyIntoTheCallersBuffer)
{
    const struct
    {
        LONG nProperty;
        const std::string *pExpected;
    } kProperties[] = {{MailPropertySubject, &m_message.strSubject},
                       {MailPropertyBody, &m_message.strBody},
                       {MailPropertyRecipients, &m_message.strRecipients}};
    for (const auto &property : kProperties) {
        std::string text;
        EXPECT_EQ(S_OK, Text(property.nProperty, RAVELGATE_MAIL_TEXT_SIZE, text));
        EXPECT_EQ(*property.pExpected, text) << property.nProperty;
    }
    LONG tSent = 0;
    EXPECT_EQ(S_OK, m_item->GetTime(&tSent));
    EXPECT_EQ(1710148500, tSent);
}

TEST_F(HostMailItemTest, SmallBufferGetsATerminatedPrefix)
{
    // The subject has 16 characters: 17 bytes hold it whole, 8 bytes give "Quarter", and 1 byte
    // has room for the terminator alone.
    for (ULONG cb : {1ul, 2ul, 8ul, 17ul}) {
        std::string text;
        EXPECT_EQ(S_OK, Text(MailPropertySubject, cb, text));
        EXPECT_EQ(m_message.strSubject.substr(0, cb - 1), text) << cb;
    }
}

TEST_F(HostMailItemTest, BadArgumentsFail)
{
    char szBuffer[16] = "untouched";
    char *pBuffer = szBuffer;
    char *pNull = nullptr;
    EXPECT_EQ(E_POINTER, m_item->GetText(MailPropertySubject, nullptr, sizeof(szBuffer)));
    EXPECT_EQ(E_POINTER, m_item->GetText(MailPropertySubject, &pNull, sizeof(szBuffer)));
    EXPECT_EQ(E_INVALIDARG, m_item->GetText(MailPropertySubject, &pBuffer, 0));
    EXPECT_STREQ("untouched", szBuffer);
    // An unknown property empties the buffer, whereas the failures above leave it as it was; that
    // check therefore has to come first.
    EXPECT_EQ(E_INVALIDARG, m_item->GetText(209, &pBuffer, sizeof(szBuffer)));
    EXPECT_STREQ("", szBuffer);
    EXPECT_EQ(E_POINTER, m_item->GetTime(nullptr));
}

TEST_F(HostMailItemTest, QueryInterfaceAndReferenceCount)
{
    ravelgate::ComPtr<IUnknown> unknown;
    ASSERT_EQ(S_OK, m_item->QueryInterface(IID_IUnknown, unknown.ReceiveVoid()));
    EXPECT_EQ(static_cast<IUnknown *>(m_item.Get()), unknown.Get());

    ravelgate::ComPtr<MailItem> again;
    ASSERT_EQ(S_OK, unknown->QueryInterface(IID_MailItem, again.ReceiveVoid()));
    EXPECT_EQ(m_item.Get(), again.Get());

    // Starts as a non-null value to show that a failed query clears the pointer itself.
    void *pOther = reinterpret_cast<void *>(1);
    EXPECT_EQ(E_NOINTERFACE, m_item->QueryInterface(IID_IDispatch, &pOther));
    EXPECT_EQ(nullptr, pOther);
    EXPECT_EQ(E_POINTER, m_item->QueryInterface(IID_IUnknown, nullptr));

    // Three references now: m_item, unknown, again.
    EXPECT_EQ(4u, m_item->AddRef());
    EXPECT_EQ(3u, m_item->Release());
}

TEST(HostMailItem, CreateRejectsANullOutPointer)
{
    EXPECT_EQ(E_POINTER, CreateHostMailItem(MailMessage(), nullptr));
}

} // namespace

namespace {

// Who sends is asked of the host only when the module asks for it, once;
// without an answer the item has no such text, and the module names the
// process instead.
TEST(HostMailItemSender, IsAskedWhenTheModuleAsksAndOnlyOnce)
{
    struct
    {
        const char *pszCase;
        bool bGiven;
        std::string sAnswer;
        HRESULT hrExpected;
    } cases[] = {
        {"named", true, "a mail client on 127.0.0.1:54321", S_OK},
        {"empty answer", true, "", E_INVALIDARG},
        {"not given", false, "", E_INVALIDARG},
    };
    for (const auto &c : cases) {
        int nAsked = 0;
        MailMessage message;
        message.strSubject = "s";
        if (c.bGiven)
            message.fnSendingProgram = [&] {
                ++nAsked;
                return c.sAnswer;
            };
        ravelgate::ComPtr<MailItem> item;
        ASSERT_EQ(S_OK, CreateHostMailItem(message, item.Receive()));
        char szSubject[RAVELGATE_MAIL_TEXT_SIZE];
        char *pszSubject = szSubject;
        ASSERT_EQ(S_OK, item->GetText(MailPropertySubject, &pszSubject, sizeof szSubject));
        EXPECT_EQ(nAsked, 0) << c.pszCase << ": asked before the module asked";
        for (int nRead = 0; nRead < 2; ++nRead) {
            char szText[RAVELGATE_MAIL_TEXT_SIZE];
            std::memset(szText, 'X', sizeof szText);
            char *pszText = szText;
            EXPECT_EQ(c.hrExpected, item->GetText(MailPropertySendingProgram, &pszText, sizeof szText)) << c.pszCase;
            EXPECT_EQ(std::string(szText, strnlen(szText, sizeof szText)), c.sAnswer) << c.pszCase;
        }
        EXPECT_LE(nAsked, 1) << c.pszCase;
    }
}

} // namespace
