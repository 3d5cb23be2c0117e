// explain FILE.eml [--at TIME]: what the module would make of one e-mail
// now, against a copy of the shared history, recording nothing.
#include "suite/ctl/ctl_command.h"
#include "suite/ctl/display_text.h"
#include "suite/ctl/judged_mail.h"
#include "suite/ctl/time_argument.h"

#include "suite/mail/host_mail_item.h"
#include "suite/base/json_writer.h"
#include "suite/mail/mail_file.h"
#include "suite/mail/mail_message.h"
#include "suite/explain/shared_history_copy.h"
#include "support/com_ptr.h"
#include "suite/explain/verdict_explanation.h"

#include <ctime>
#include <memory>
#include <new>

using ravelbase::JsonQuotedAnsi;

namespace ravelctl {

namespace {

// The order of the tests matters: a disabled feature wins even if a test fired, and automatic
// clean counts only once one has. The last two cases both set 2, but in the final one that is the
// result only if the user chooses Stop. The returned texts are literals, so nobody frees them.
const char *VerdictText(const ravelexplain::Explanation &e, int *pnVerdict)
{
    if (!e.settings.bEnabled) {
        *pnVerdict = 1;
        return "the feature is off: the e-mail goes (verdict 1)";
    }
    if (!e.bFired) {
        *pnVerdict = 1;
        return "no test fires: the e-mail goes (verdict 1)";
    }
    if (e.settings.bAutoClean) {
        *pnVerdict = 2;
        return "stopped without asking, automatic clean is on (verdict 2; 3 for a host that only tests)";
    }
    *pnVerdict = 2;
    return "an alert asks the user: Stop gives verdict 2, anything else 1 (3 for a host that only tests)";
}

} // namespace

int RunExplain(const CommandLine &line)
{
    if (line.words.size() != 1)
        return Fail(2, line.usage);
    const std::string &file = line.words[0];
    // Zero means that no --at was given. A time that parses to 0 is therefore treated as absent
    // too.
    int32_t tAt = 0;
    if (!line.at.empty() && !ParseTimeArgument(line.at, &tAt))
        return Fail(2, "--at: not a time: " + line.at +
                           " (now, seconds since 1970, YYYY-MM-DD HH:MM:SS in UTC, or an RFC 5322 date)");

    std::string data;
    ravelbase::Failure unread;
    if (!ravelmail::ReadMailFile(file.c_str(), data, &unread))
        return Fail(1, file + ": " + unread.text);
    ravelbase::Failure unparsed;
    const int32_t tNow = static_cast<int32_t>(std::time(nullptr));
    JudgedMail mail;
    bool bParsed = false;
    // Running out of memory on a large e-mail becomes an ordinary failure message and exit code 1.
    // Other exceptions are not caught here.
    try {
        bParsed = ParseJudgedMail(data, tAt ? tAt : tNow, mail, &unparsed);
    } catch (const std::bad_alloc &) {
        bParsed = ravelbase::Fail(&unparsed, "out of memory while parsing");
    }
    if (!bParsed)
        return Fail(1, file + ": " + unparsed.text);
    ravelmail::MailMessage &message = mail.message;
    // The given time replaces the message's own. This must come before the mail item is created
    // from the message, so that the item is built with the new time.
    if (tAt)
        message.tSent = tAt;

    // The e-mail as ravelhost hands it to the module: the same mail item,
    // read by the module's own code.
    ravelgate::ComPtr<MailItem> item;
    const HRESULT hr = ravelmail::CreateHostMailItem(message, item.Receive());
    if (FAILED(hr))
        return Fail(1, file + ": cannot create the mail item");
    ravelexplain::Explanation e;
    const bool bExplained = ravelexplain::ExplainBeforeVerdict(item.Get(), &e);
    // The results are in e by now, so the item is let go before either outcome is handled.
    item.Reset();
    if (!bExplained)
        return Fail(1, "the shared history or the e-mail could not be read");

    int nVerdict = 1;
    const char *pszVerdict = VerdictText(e, &nVerdict);
    // Both output forms carry the same verdict text; the exit code is 0 whatever the verdict, so a
    // script has to read "verdict".
    if (line.bJson) {
        std::string json = ravelexplain::ExplanationJson(e);
        // Relies on the text ending in the closing brace, with nothing after it, and on the object
        // having members already, because what is appended begins with a comma.
        json.pop_back(); // one object: the e-mail's side goes in before its end
        json += ",\"file\":" + JsonQuotedAnsi(file) + ",\"subject\":" + JsonMailText(message.strSubject) +
                ",\"recipients\":" + std::to_string(message.nRecipients) +
                ",\"stored_by_proxy\":" + (mail.bStored ? "true" : "false") +
                ",\"enabled\":" + (e.settings.bEnabled ? "true" : "false") +
                ",\"verdict\":" + std::to_string(nVerdict) + ",\"verdict_text\":" + JsonQuotedAnsi(pszVerdict) + "}";
        Out(json);
        return 0;
    }
    // Written as wide text because the subject may hold characters the ANSI code page lacks; the
    // file name is converted to join it.
    OutWide(WideText(file + ": ") + DisplayMailText(message.strSubject, 70));
    char szCrc[12];
    // Padded to eight digits, so a checksum of 1A2B prints as 00001A2B. With the terminator that
    // takes 9 of the 12 characters.
    wsprintfA(szCrc, "%08lX", static_cast<unsigned long>(e.dwBodyCrc));
    if (mail.bStored)
        Out("kept by the proxy" + (mail.note.empty() ? std::string() : " (" + mail.note + ")") +
            ": judged as it came, by its envelope's recipients and its arrival, without the proxy's fields");
    // "arrived" is used only for a stored e-mail judged by its own time; once --at has replaced
    // that time, the line says "sent".
    Out(std::string(mail.bStored && !tAt ? "arrived " : "sent ") + UtcText(e.tSent) + " (" + LocalText(e.tSent) +
        " local), " + ravelexplain::CountText(static_cast<UINT32>(message.nRecipients), "recipient") +
        ", body checksum 0x" + szCrc);
    for (const std::string &testLine : ravelexplain::TestLines(e))
        Out("  " + testLine);
    if (e.bFired)
        Out("first to fire: " + ravelexplain::ReasonLine(e));
    Out("verdict: " + std::string(pszVerdict));
    return 0;
}

} // namespace ravelctl
