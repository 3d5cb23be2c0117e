// Files the proxy kept in its quarantine and outbox, explained and replayed
// as the proxy judged them: by their envelope's recipients and their
// arrival, the proxy's own fields no part of the e-mail.
#include "ctl_fixture.h"

#include "suite/mail/host_mail_item.h"
#include "suite/mail/mail_message.h"
#include "suite/proxy/message_spool.h"
#include "suite/proxy/message_store.h"
#include "support/com_ptr.h"

#include <ravelgate/ravelgate.h>

using namespace ravelgate;

namespace {

constexpr INT32 kArrived = 1798200000; // Thu, 25 Dec 2026 16:00:00 +0000
// What the client wrote as its Date: years before the message arrived.
constexpr INT32 kClientDate = 1710987265;

struct Kept
{
    std::string data;
    std::vector<std::string> recipients;
    INT32 tArrived;
};

std::vector<std::string> Addresses(const char *pszStem, int n)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < n; ++i)
        addresses.push_back(pszStem + std::to_string(i) + "@example.net");
    return addresses;
}

class CtlProxyFiles : public CtlProcess
{
protected:
    void SetUp() override
    {
        CtlProcess::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        m_store = m_folder + "\\quarantine";
        m_module.Attach(LoadLibraryA((BinFolder() + "Tolvaran.dll").c_str()));
        ASSERT_TRUE(m_module) << "Tolvaran.dll beside the tests";
        m_pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
            reinterpret_cast<void *>(GetProcAddress(m_module.Get(), RAVELGATE_EXPORT_VERDICT)));
        ASSERT_NE(nullptr, m_pfnVerdict);
    }

    void TearDown() override
    {
        for (const std::string &file : m_kept)
            DeleteFileA(file.c_str());
        for (const std::string &file : m_files)
            DeleteFileA(file.c_str());
        RemoveDirectoryA(m_store.c_str());
        CtlProcess::TearDown();
    }

    // Kept by the proxy's own store, as the proxy keeps a stopped message.
    std::string Keep(const Kept &kept)
    {
        ravelproxy::SmtpMessage message;
        message.sender = "lena@example.org";
        message.recipients = kept.recipients;
        ravelbase::Failure failure;
        message.spool = ravelproxy::MessageSpool::Create(std::wstring(m_folder.begin(), m_folder.end()), &failure);
        EXPECT_TRUE(message.spool) << failure.text;
        if (!message.spool)
            return std::string();
        message.spool->Append(kept.data);
        message.spool->Finish();
        ravelproxy::MessageStore store(std::wstring(m_store.begin(), m_store.end()));
        std::wstring path;
        ravelbase::Failure unkept;
        EXPECT_TRUE(store.Save(message, kept.tArrived, "stopped", &path, &unkept)) << unkept.nCode;
        message.spool.reset();
        const std::string narrow(path.begin(), path.end());
        m_kept.push_back(narrow);
        return narrow;
    }

    // The real verdict call (test-only: nothing recorded, no alert) on the
    // message as the proxy hands it over.
    LONG ProxyVerdict(const Kept &kept)
    {
        ravelmail::MailMessage message;
        ravelmail::ParseSubmittedMessage(kept.data, kept.recipients, kept.tArrived, message);
        ravelgate::ComPtr<MailItem> item;
        EXPECT_EQ(S_OK, ravelmail::CreateHostMailItem(message, item.Receive()));
        return m_pfnVerdict(item.Get(), nullptr, 1);
    }

    std::string m_store;
    std::vector<std::string> m_kept;
    ravelgate::ScopedLibrary m_module;
    PFN_Ravelgate_IsPossibleFromWorm m_pfnVerdict = nullptr;
};

// One recipient in the header, thirteen in the envelope: the proxy stopped
// it for its recipients, and explain says the same, in the proxy's numbers.
TEST_F(CtlProxyFiles, ExplainJudgesAStoredFileByItsEnvelopeAndArrival)
{
    const std::string body = "See the attached list.";
    const Kept kept = {MailText(kClientDate, "Party", body, 1), Addresses("guest", 13), kArrived};
    const std::string file = Keep(kept);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(VerdictReported, ProxyVerdict(kept)) << "the module itself stops it";

    const ChildResult json = Ctl("explain --json \"" + file + "\"");
    ASSERT_EQ(0u, json.dwExitCode) << json.err;
    EXPECT_EQ(ReasonTooManyRecipients, JsonNumber(json.out, "reason")) << json.out;
    EXPECT_EQ(13, JsonNumber(json.out, "recipients", json.out.find("\"file\":"))) << json.out;
    EXPECT_EQ(kArrived, JsonNumber(json.out, "sent")) << json.out;
    EXPECT_EQ("Party", JsonText(json.out, "subject"));
    EXPECT_EQ("true", JsonRaw(json.out, "stored_by_proxy"));
    // The body the module checksums is the client's, not the proxy's fields.
    const std::string moduleBody = body + "\r\n";
    EXPECT_EQ(SendHistory::BodyChecksum(moduleBody.data(), static_cast<UINT32>(moduleBody.size())),
              static_cast<UINT32>(JsonNumber(json.out, "body_crc")));

    const ChildResult person = Ctl("explain \"" + file + "\"");
    EXPECT_NE(std::string::npos, person.out.find(", 13 recipients,")) << person.out;
    EXPECT_NE(std::string::npos, person.out.find("first to fire: too many recipients: 13 (10 or more stops)"))
        << person.out;
    EXPECT_NE(std::string::npos, person.out.find("verdict: an alert asks the user")) << person.out;
}

// Replayed, the folder gives back each stop the proxy made: the thirteen
// recipients, and a message a second after another by arrival, though the
// Dates their clients wrote are hours apart.
TEST_F(CtlProxyFiles, ReplayOfTheQuarantineCountsTheProxysStops)
{
    const std::vector<Kept> kept = {
        {MailText(kClientDate, "Party", "Come along!", 1), Addresses("guest", 13), kArrived},
        {MailText(kClientDate - 7200, "Minutes", "From the meeting.", 1), Addresses("board", 1), kArrived + 60},
        {MailText(kClientDate + 5000, "Lunch", "Thursday?", 1), Addresses("friend", 1), kArrived + 61},
    };
    for (const Kept &one : kept)
        ASSERT_FALSE(Keep(one).empty());
    // A message being written (its temporary name) is no message yet.
    WriteFile("quarantine\\~half.partial", "X-Ravelgate-Envelope-From: <a@b>\r\n");

    const ChildResult result = Ctl("replay --json \"" + m_store + "\"");
    ASSERT_EQ(0u, result.dwExitCode) << result.err;
    const std::string &json = result.out;
    const size_t nTotals = json.find("],\"emails\":");
    ASSERT_NE(std::string::npos, nTotals) << json;
    EXPECT_EQ(3, JsonNumber(json, "emails", nTotals)) << json;
    EXPECT_EQ(2, JsonNumber(json, "stopped", nTotals)) << json;
    const size_t nByTest = json.find("\"by_test\"", nTotals);
    EXPECT_EQ(1, JsonNumber(json, "recipients", nByTest)) << json;
    EXPECT_EQ(1, JsonNumber(json, "rate", nByTest)) << json;
    EXPECT_NE(std::string::npos, json.find("\"subject\":\"Party\",\"reason\":3")) << json;
    EXPECT_NE(std::string::npos, json.find("\"subject\":\"Lunch\",\"reason\":2")) << json;
    // Placed and timed by its arrival.
    const size_t nLunch = json.rfind("{\"index\":", json.find("\"subject\":\"Lunch\""));
    ASSERT_NE(std::string::npos, nLunch) << json;
    EXPECT_EQ(3, JsonNumber(json, "index", nLunch)) << json;
    EXPECT_EQ(kArrived + 61, JsonNumber(json, "sent", nLunch)) << json;
}

// A file that starts as the proxy's do but whose fields are cut short is
// not judged as something else.
TEST_F(CtlProxyFiles, ABrokenStoredFileIsRefused)
{
    const std::string file =
        WriteFile("cut.eml", "X-Ravelgate-Envelope-From: <lena@example.org>\r\nX-Ravelgate-Envelope-To: <a@b.net>\r\n"
                             "Subject: no end of the proxy's fields\r\n\r\nbody\r\n");
    const ChildResult result = Ctl("explain \"" + file + "\"");
    EXPECT_EQ(1u, result.dwExitCode) << result.out;
    EXPECT_NE(std::string::npos, result.err.find("starts with the proxy's fields, but they are cut short or broken"))
        << result.err;
}

} // namespace
