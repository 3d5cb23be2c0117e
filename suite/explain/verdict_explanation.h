// Why the module would or would not stop one e-mail: its own tests, in its
// own order, run on a copy of the history, with the numbers behind each.
#pragma once

#include "detection/memory_history.h"

#include <string>
#include <vector>

namespace ravelexplain {

struct Explanation
{
    ravelgate::DetectionSettings settings = {};
    ravelgate::EvaluationFigures figures;
    INT32 nReason = ReasonNone; // the first test that fired
    int bFired = 0;
    INT32 tSent = 0;
    UINT32 dwBodyCrc = 0;
    // The e-mail the rate test compared has this one's time, subject and
    // body: most likely this very e-mail, judged before it was explained.
    bool bSameAsCompared = false;
};

// Judges as the verdict call's evaluation does, against the history given,
// recording nothing.
Explanation ExplainAgainst(const ravelgate::MemoryHistory &history, const ravelgate::EmailInfo &info,
                           const ravelgate::DetectionSettings &settings);

// "1st", "2nd", "5th".
std::string Ordinal(UINT32 n);

// "1 recipient", "12 recipients".
std::string CountText(UINT32 n, const char *pszThing);

// "send rate", "similar e-mails", "too many recipients", "none".
const char *ReasonName(INT32 nReason);

// One line for a stopped e-mail, the numbers of the test that fired:
// "send rate: the 5th e-mail within 8 s (at most 4 within 10 s)". Empty
// when no test fired.
std::string ReasonLine(const Explanation &explanation);

// One line per test, in the order the module runs them, fired or not.
std::vector<std::string> TestLines(const Explanation &explanation);

// {"reason":..., "tests":{"rate":{...},"similar":{...},"recipients":{...}}}
std::string ExplanationJson(const Explanation &explanation);

} // namespace ravelexplain

struct MailItem;

namespace ravelexplain {

// The explanation a host prints beside its verdict: the e-mail read from
// the mail item as the module reads it, judged against a copy of the
// shared history and the settings of this moment. COM must be initialised.
// False when the e-mail or the history could not be read.
bool ExplainBeforeVerdict(MailItem *pItem, Explanation *pExplanation);

// The same in two steps, for a host that judges many e-mails: the copy of
// the history is taken just before the verdict call, and the explanation
// worked out on it afterwards, only for an e-mail that was stopped or
// reported. An e-mail that goes then costs only the copy.
bool CopyHistoryBeforeVerdict(ravelgate::HistoryImage *pImage);
bool ExplainOnCopy(const ravelgate::HistoryImage &image, MailItem *pItem, Explanation *pExplanation);

} // namespace ravelexplain
