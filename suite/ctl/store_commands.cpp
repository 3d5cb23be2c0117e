// quarantine / outbox: what ravelproxy stopped and what waits to go, in
// the folders where the proxy keeps them: the running proxy's, else those
// of its settings, else the ones given. A release sends one message on
// with the envelope it came with, unjudged (the user decided), through the
// proxy's upstream and the credentials kept for it, once.
#include <winsock2.h>
#include <windows.h>

#include "suite/ctl/ctl_command.h"
#include "suite/ctl/display_text.h"

#include "suite/base/json_writer.h"
#include "suite/mail/mail_message.h"
#include "suite/proxy/message_claim.h"
#include "suite/proxy/proxy_control.h"
#include "suite/proxy/proxy_events.h"
#include "suite/proxy/proxy_options.h"
#include "suite/proxy/stored_folder.h"
#include "suite/proxy/stored_message.h"
#include "suite/proxy/stored_relay.h"
#include "suite/proxy/upstream_credentials.h"
#include "suite/base/text_conversion.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

using ravelbase::JsonQuotedAnsi;

namespace ravelctl {

namespace {

using ravelproxy::StoredEntry;
using ravelproxy::StoredOutcome;
using ravelproxy::StoredRole;
using ravelproxy::StoredSendResult;
using ravelproxy::StoredState;

// The subject is in the header: no more of a message is read to list it.
constexpr DWORD kListRead = 1024 * 1024;
constexpr DWORD kStatusTimeoutMs = 3000;

struct StoreSetup
{
    std::wstring quarantine;
    std::wstring outbox;
    ravelproxy::UpstreamSettings upstream; // no host: none set
    std::string upstreamFrom;              // where the upstream came from, for the user
};

// What a listing shows of one message.
struct StoredView
{
    StoredEntry entry;
    ravelproxy::StoredMessage stored;
    std::string subject;
    bool bReadable = false;
};

bool Given(const std::vector<std::string> &args, const char *pszOption)
{
    return std::find(args.begin(), args.end(), pszOption) != args.end();
}

std::string UpstreamName(const ravelproxy::UpstreamSettings &upstream)
{
    return upstream.host + ":" + std::to_string(upstream.nPort);
}

// The folders and the upstream: what the command line gives, else the
// running proxy's, else its settings. TLS settings apply to the upstream
// they were given for: a running proxy's other upstream gets STARTTLS and
// no plain unless this command line says otherwise.
bool FindSetup(const CommandLine &line, StoreSetup *pSetup, ravelbase::Failure *pFailure)
{
    ravelproxy::ProxyOptions options = ravelproxy::DefaultOptions();
    if (!ravelproxy::ParseCommandLine(line.proxyArgs, &options, pFailure))
        return false;
    pSetup->quarantine = options.settings.quarantine;
    pSetup->outbox = options.settings.outbox;
    pSetup->upstream = options.settings.upstream;
    pSetup->upstreamFrom = Given(line.proxyArgs, "--upstream") ? "the command line" : "ravelproxy's settings";

    ravelproxy::ControlReply status;
    if (!ravelproxy::AskRunningProxy(ravelproxy::kControlStatus, {}, kStatusTimeoutMs, &status, nullptr) || !status.bOk)
        return true;
    const std::string quarantine = ravelproxy::StatusValue(status, ravelproxy::kStatusQuarantine);
    const std::string outbox = ravelproxy::StatusValue(status, ravelproxy::kStatusOutbox);
    if (!Given(line.proxyArgs, "--quarantine") && !quarantine.empty())
        pSetup->quarantine = ravelbase::WideFromUtf8(quarantine);
    if (!Given(line.proxyArgs, "--outbox") && !outbox.empty())
        pSetup->outbox = ravelbase::WideFromUtf8(outbox);
    if (Given(line.proxyArgs, "--upstream"))
        return true;
    const std::string running = ravelproxy::StatusValue(status, ravelproxy::kStatusUpstream);
    pSetup->upstreamFrom = "the running ravelproxy";
    if (running.empty()) {
        pSetup->upstream.host.clear();
        return true;
    }
    if (running == UpstreamName(pSetup->upstream))
        return true;
    std::vector<std::string> args = {"--upstream", running};
    for (const char *pszSwitch : {"--implicit-tls", "--allow-plain-upstream"})
        if (Given(line.proxyArgs, pszSwitch))
            args.push_back(pszSwitch);
    ravelproxy::ProxyOptions runningOptions = ravelproxy::DefaultOptions();
    if (!ravelproxy::ParseCommandLine(args, &runningOptions, pFailure))
        return false;
    pSetup->upstream = runningOptions.settings.upstream;
    return true;
}

// The proxy's fields and the subject from the start of the file.
StoredView View(const StoredEntry &entry)
{
    StoredView view;
    view.entry = entry;
    const ravelgate::ScopedHandle file(CreateFileW(entry.path.c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return view;
    std::string text(kListRead, '\0');
    DWORD cbRead = 0;
    if (!ReadFile(file.Get(), &text[0], kListRead, &cbRead, nullptr))
        return view;
    text.resize(cbRead);
    if (!ravelproxy::ParseStoredHead(text, &view.stored))
        return view;
    view.bReadable = true;
    ravelmail::MailMessage message;
    ravelmail::ParseSubmittedMessage(std::string_view(text).substr(view.stored.cbHead), view.stored.recipients,
                                     static_cast<int32_t>(entry.tArrived), message);
    view.subject = message.strSubject;
    return view;
}

// Why it is where it is: the proxy's note and report, and what became of it.
std::string Reason(const StoredView &view)
{
    std::string reason = view.stored.note;
    if (!view.stored.report.empty())
        reason += (reason.empty() ? "" : "; ") + view.stored.report;
    if (!view.bReadable)
        reason = "not a message ravelproxy stored";
    return reason;
}

std::string ViewJson(const StoredView &view, bool bAllRecipients)
{
    ravelbase::JsonObjectWriter json;
    json.Text("id", view.entry.id)
        .Text("state", ravelproxy::StoredStateName(view.entry.state))
        .Text("arrived", UtcText(static_cast<int32_t>(view.entry.tArrived)))
        .Number("arrived_time", view.entry.tArrived)
        .Text("from", view.stored.sender)
        .Unsigned("recipient_count", view.stored.recipients.size());
    if (bAllRecipients) {
        ravelbase::JsonArrayWriter recipients;
        for (const std::string &recipient : view.stored.recipients)
            recipients.Text(recipient);
        json.Raw("recipients", recipients.Close()).Text("file", ravelbase::AnsiFromWide(view.entry.path));
    }
    return json.Text("subject", view.subject).Text("reason", Reason(view)).Text("outcome", view.entry.outcome).Close();
}

int List(const CommandLine &line, const char *pszWhat, const std::wstring &folder)
{
    ravelproxy::ReturnAbandonedClaims(folder, nullptr);
    std::vector<StoredView> views;
    for (const StoredEntry &entry : ravelproxy::ListStoredMessages(folder))
        views.push_back(View(entry));
    if (line.bJson) {
        ravelbase::JsonArrayWriter messages;
        for (const StoredView &view : views)
            messages.Raw(ViewJson(view, false));
        Out(ravelbase::JsonObjectWriter()
                .Text("folder", ravelbase::AnsiFromWide(folder))
                .Raw("messages", messages.Close())
                .Close());
        return 0;
    }
    Out(std::string(pszWhat) + " " + ravelbase::AnsiFromWide(folder) + ": " + std::to_string(views.size()) +
        " message" + (views.size() == 1 ? "" : "s"));
    for (const StoredView &view : views) {
        Out(view.entry.id + "  " + UtcText(static_cast<int32_t>(view.entry.tArrived)) + "  " +
            ravelproxy::StoredStateName(view.entry.state) + "  <" + DisplayText(view.stored.sender, 60) + ">  " +
            std::to_string(view.stored.recipients.size()) + " recipient" +
            (view.stored.recipients.size() == 1 ? "" : "s"));
        Out("    subject: " + DisplayText(view.subject, 70));
        const std::string reason = Reason(view);
        if (!reason.empty())
            Out("    reason: " + DisplayText(reason, 200));
        if (!view.entry.outcome.empty())
            Out("    " + DisplayText(view.entry.outcome, 200));
    }
    return 0;
}

// The entry of the ID in words[1]; an exit code other than 0 when there is none.
int Lookup(const CommandLine &line, const std::wstring &folder, const char *pszUsage, StoredEntry *pEntry)
{
    if (line.words.size() != 2)
        return Fail(2, pszUsage);
    const std::string &id = line.words[1];
    if (!ravelproxy::IsMessageId(id))
        return Fail(2, "not a message ID: " + id + " (an ID is a file name without \".eml\", with no path in it)");
    ravelproxy::ReturnAbandonedClaims(folder, nullptr);
    if (!ravelproxy::FindStoredMessage(folder, id, pEntry))
        return Fail(1, "no message " + id + " in " + ravelbase::AnsiFromWide(folder));
    return 0;
}

int Show(const CommandLine &line, const std::wstring &folder, const char *pszUsage)
{
    StoredEntry entry;
    if (const int nExit = Lookup(line, folder, pszUsage, &entry))
        return nExit;
    const StoredView view = View(entry);
    if (line.bJson) {
        Out(ViewJson(view, true));
        return view.bReadable ? 0 : 1;
    }
    Out("id: " + entry.id);
    Out("state: " + std::string(ravelproxy::StoredStateName(entry.state)));
    Out("file: " + ravelbase::AnsiFromWide(entry.path));
    Out("arrived: " + UtcText(static_cast<int32_t>(entry.tArrived)));
    Out("from: <" + DisplayText(view.stored.sender, 200) + ">");
    for (const std::string &recipient : view.stored.recipients)
        Out("to: <" + DisplayText(recipient, 200) + ">");
    Out("subject: " + DisplayText(view.subject, 200));
    Out("reason: " + DisplayText(Reason(view), 400));
    if (!entry.outcome.empty())
        Out(DisplayText(entry.outcome, 400));
    return view.bReadable ? 0 : 1;
}

int Delete(const CommandLine &line, const std::wstring &folder, const char *pszUsage)
{
    std::vector<StoredEntry> doomed;
    if (!line.olderThan.empty()) {
        char *pszEnd = nullptr;
        const unsigned long nDays = std::strtoul(line.olderThan.c_str(), &pszEnd, 10);
        if (line.words.size() != 1 || line.olderThan[0] < '0' || line.olderThan[0] > '9' || *pszEnd != '\0' ||
            nDays > 100000)
            return Fail(2, pszUsage);
        ravelproxy::ReturnAbandonedClaims(folder, nullptr);
        doomed = ravelproxy::OlderThan(ravelproxy::ListStoredMessages(folder), static_cast<int64_t>(std::time(nullptr)),
                                       nDays);
    } else {
        StoredEntry entry;
        if (const int nExit = Lookup(line, folder, pszUsage, &entry))
            return nExit;
        if (entry.state == StoredState::Sending)
            return Fail(1, entry.id + " is being sent now; it is not deleted");
        doomed.push_back(entry);
    }
    std::string json;
    int nExit = 0;
    for (const StoredEntry &entry : doomed) {
        ravelbase::Failure undeleted;
        const bool bDeleted = ravelproxy::DeleteStoredMessage(entry, &undeleted);
        if (!bDeleted)
            nExit = 1;
        if (line.bJson)
            json += (json.empty() ? "" : ",") + std::string("{\"id\":") + JsonQuotedAnsi(entry.id) +
                    ",\"deleted\":" + (bDeleted ? "true" : "false") + "}";
        else if (bDeleted)
            Out("deleted " + entry.id);
        else
            Warn(entry.id + " could not be deleted (error " + std::to_string(undeleted.nCode) + ")");
    }
    if (line.bJson)
        Out("{\"messages\":[" + json + "]}");
    else if (doomed.empty())
        Out("nothing to delete");
    return nExit;
}

// The upstream with the credentials kept for it; false when none is set.
bool UpstreamWithCredentials(StoreSetup *pSetup)
{
    if (pSetup->upstream.host.empty())
        return false;
    ravelproxy::UpstreamCredentials credentials;
    if (ravelproxy::LoadUpstreamCredentials(UpstreamName(pSetup->upstream), &credentials)) {
        pSetup->upstream.user = credentials.user;
        pSetup->upstream.password = credentials.password;
        ravelproxy::WipeSecret(&credentials.password);
    }
    return true;
}

const char *ResultWord(StoredOutcome outcome, bool bRelease)
{
    switch (outcome) {
    case StoredOutcome::Sent:
        return bRelease ? "released" : "sent";
    case StoredOutcome::Refused:
    case StoredOutcome::Unreadable:
        return "refused";
    default:
        return "kept";
    }
}

std::string ResultJson(const StoredSendResult &result, bool bRelease)
{
    return "{\"id\":" + JsonQuotedAnsi(result.id) +
           ",\"result\":" + JsonQuotedAnsi(ResultWord(result.outcome, bRelease)) +
           ",\"text\":" + JsonQuotedAnsi(result.text) + ",\"upstream_reply\":" + JsonQuotedAnsi(result.upstreamReply) +
           "}";
}

// Winsock for the one upstream session of this command.
class SocketsInUse
{
public:
    SocketsInUse()
    {
        WSADATA data;
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~SocketsInUse()
    {
        if (m_bStarted)
            WSACleanup();
    }
    SocketsInUse(const SocketsInUse &) = delete;
    SocketsInUse &operator=(const SocketsInUse &) = delete;
    bool Started() const { return m_bStarted; }

private:
    bool m_bStarted = false;
};

// Who released a message, for the administrator's log.
std::string ReleasedBy()
{
    char szUser[256] = {};
    DWORD cchUser = sizeof(szUser);
    if (!GetUserNameA(szUser, &cchUser))
        lstrcpynA(szUser, "(unknown user)", sizeof(szUser));
    return "ravelctl quarantine release, run by " + std::string(szUser) + " (process " +
           std::to_string(GetCurrentProcessId()) + ")";
}

int Release(const CommandLine &line, StoreSetup *pSetup)
{
    const char kUsage[] = "usage: ravelctl quarantine release ID [--yes] [--json]";
    StoredEntry entry;
    if (const int nExit = Lookup(line, pSetup->quarantine, kUsage, &entry))
        return nExit;
    if (entry.state == StoredState::Released)
        return Fail(1, entry.id + " was released already" + (entry.outcome.empty() ? "" : " (" + entry.outcome + ")"));
    if (entry.state != StoredState::Waiting)
        return Fail(1, entry.id + " is " + ravelproxy::StoredStateName(entry.state) + ", not waiting to be released");
    if (!UpstreamWithCredentials(pSetup))
        return Fail(1, "no upstream is set (from " + pSetup->upstreamFrom +
                           "): nothing was released; set one with ravelproxy --upstream HOST:PORT or give --upstream");
    const StoredView view = View(entry);
    if (!view.bReadable)
        return Fail(1, entry.id + " is not a message ravelproxy stored; it is not sent");
    if (!line.bYes) {
        std::fprintf(stderr, "Send %s (\"%s\", from <%s>) to its %u recipient%s through %s, unjudged? [y/N] ",
                     entry.id.c_str(), DisplayText(view.subject, 60).c_str(),
                     DisplayText(view.stored.sender, 60).c_str(), static_cast<unsigned>(view.stored.recipients.size()),
                     view.stored.recipients.size() == 1 ? "" : "s", UpstreamName(pSetup->upstream).c_str());
        std::fflush(stderr);
        char szAnswer[16] = {};
        if (!std::fgets(szAnswer, sizeof(szAnswer), stdin) || (szAnswer[0] != 'y' && szAnswer[0] != 'Y'))
            return Fail(1, "not confirmed: nothing was sent (--yes skips the question)");
    }
    const SocketsInUse sockets;
    if (!sockets.Started())
        return Fail(1, "Winsock is not available");
    StoredSendResult result;
    {
        ravelproxy::UpstreamSession session(pSetup->upstream);
        result = ravelproxy::SendStoredMessage(pSetup->quarantine, entry.id, StoredRole::Quarantine, &session);
    }
    ravelproxy::WipeSecret(&pSetup->upstream.password);
    if (result.outcome == StoredOutcome::Sent)
        ravelproxy::WriteReleasedEvent(entry.id, view.stored.recipients.size(), ReleasedBy(), view.subject);
    if (line.bJson)
        Out(ResultJson(result, true));
    else if (result.outcome == StoredOutcome::Sent)
        Out("released " + entry.id + " to " + std::to_string(view.stored.recipients.size()) + " recipient" +
            (view.stored.recipients.size() == 1 ? "" : "s") + ": " + result.text);
    if (result.outcome == StoredOutcome::Sent)
        return 0;
    if (result.outcome == StoredOutcome::NotWaiting)
        return Fail(1, entry.id + " was released or deleted by another process meanwhile");
    return Fail(1, "not released: " + result.text);
}

int Flush(const CommandLine &line, StoreSetup *pSetup)
{
    if (line.words.size() != 1)
        return Fail(2, "usage: ravelctl outbox flush [--json]");
    if (!UpstreamWithCredentials(pSetup))
        return Fail(1, "no upstream is set (from " + pSetup->upstreamFrom +
                           "): the outbox waits; set one with ravelproxy --upstream HOST:PORT or give --upstream");
    const SocketsInUse sockets;
    if (!sockets.Started())
        return Fail(1, "Winsock is not available");
    std::vector<StoredSendResult> results;
    {
        ravelproxy::UpstreamSession session(pSetup->upstream);
        ravelproxy::SendWaitingMessages(pSetup->outbox, &session, [&](const StoredSendResult &result) {
            results.push_back(result);
            if (!line.bJson)
                Out(std::string(ResultWord(result.outcome, false)) + " " + result.id + ": " + result.text);
            return true;
        });
    }
    ravelproxy::WipeSecret(&pSetup->upstream.password);
    bool bAllSent = true;
    std::string json;
    for (const StoredSendResult &result : results) {
        bAllSent = bAllSent && result.outcome == StoredOutcome::Sent;
        json += (json.empty() ? "" : ",") + ResultJson(result, false);
    }
    if (line.bJson)
        Out("{\"upstream\":" + JsonQuotedAnsi(UpstreamName(pSetup->upstream)) + ",\"messages\":[" + json + "]}");
    else if (results.empty())
        Out("nothing waits in " + ravelbase::AnsiFromWide(pSetup->outbox));
    return bAllSent ? 0 : 1;
}

} // namespace

int RunQuarantine(const CommandLine &line)
{
    StoreSetup setup;
    ravelbase::Failure failure;
    if (!FindSetup(line, &setup, &failure))
        return Fail(2, failure.text);
    const std::string verb = line.words.empty() ? "list" : line.words[0];
    if (verb == "list" && line.words.size() <= 1)
        return List(line, "quarantine", setup.quarantine);
    if (verb == "show")
        return Show(line, setup.quarantine, "usage: ravelctl quarantine show ID [--json]");
    if (verb == "release")
        return Release(line, &setup);
    if (verb == "delete")
        return Delete(line, setup.quarantine,
                      "usage: ravelctl quarantine delete ID | delete --older-than DAYS [--json]");
    return Fail(2, line.usage);
}

int RunOutbox(const CommandLine &line)
{
    StoreSetup setup;
    ravelbase::Failure failure;
    if (!FindSetup(line, &setup, &failure))
        return Fail(2, failure.text);
    const std::string verb = line.words.empty() ? "list" : line.words[0];
    if (verb == "list" && line.words.size() <= 1)
        return List(line, "outbox", setup.outbox);
    if (verb == "show")
        return Show(line, setup.outbox, "usage: ravelctl outbox show ID [--json]");
    if (verb == "flush")
        return Flush(line, &setup);
    if (verb == "delete")
        return Delete(line, setup.outbox, "usage: ravelctl outbox delete ID | delete --older-than DAYS [--json]");
    return Fail(2, line.usage);
}

} // namespace ravelctl
