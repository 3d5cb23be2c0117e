// ravelhost: judges e-mail files with Tolvaran.dll as a mail client would,
// one verdict call per message.
#include "suite/mail/host_mail_item.h"
#include "suite/host/host_report.h"
#include "suite/mail/charset.h"
#include "suite/host/host_setup.h"
#include "suite/host/output_text.h"
#include "suite/mail/mail_file.h"
#include "suite/mail/mail_message.h"

#include "support/com_ptr.h"
#include "support/unique_resource.h"
#include "suite/explain/verdict_explanation.h"
#include "suite/base/text_conversion.h"

#include <ravelgate/ravelgate.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

namespace {

// The exit codes and option names told here are fixed in main and ParseOptions; a change there has
// to be repeated in this text.
const char kUsage[] = "usage: ravelhost [--query-only] FILE.eml...\n"
                      "\n"
                      "Asks Tolvaran.dll (next to this program) for a verdict on each e-mail file\n"
                      "and prints one line per file: the verdict, the recipients and the subject,\n"
                      "in UTF-8 (as characters to a Windows console).\n"
                      "\n"
                      "  --query-only  test only: the e-mails are not recorded in the shared\n"
                      "                history and no alert is shown (a detection reports 3)\n"
                      "  --help        show this text\n"
                      "  --version     show the version\n"
                      "\n"
                      "Before the first e-mail it names what is missing: Ravelpack.dll or\n"
                      "Hullpack.dll beside Tolvaran.dll (an error, except with --query-only), and\n"
                      "the settings store, UI library or HTML dialog component when they are not\n"
                      "registered (a warning, with what the module then does).\n"
                      "\n"
                      "Exit code: 0 when every file was judged, 1 when a file could not be read\n"
                      "or parsed, 2 on a usage error, when Tolvaran.dll cannot be used or when a\n"
                      "resource library is missing.\n";

// The module is loaded by full path from this program's folder, never
// through the search path.
std::string ModulePathBesideProgram()
{
    // A length of MAX_PATH means that the path was cut off, so it is refused like a failure. The
    // caller gets an empty string and must not load anything from it.
    char szPath[MAX_PATH + 1] = {};
    const DWORD nLength = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (nLength == 0 || nLength >= MAX_PATH)
        return std::string();
    // The last backslash, walking by characters: a trail byte may be 0x5C.
    char *pLastSlash = nullptr;
    for (char *p = szPath; *p; p = CharNextA(p))
        if (*p == '\\')
            pLastSlash = p;
    if (!pLastSlash)
        return std::string();
    // Cuts behind the backslash and keeps it: "C:\Tools\ravelhost.exe" becomes "C:\Tools\", ready
    // for the module's name.
    pLastSlash[1] = '\0';
    return std::string(szPath) + RAVELGATE_MODULE_NAME;
}

// The file names point into argv and are not copied, which holds because argv lasts as long as the
// program.
struct Options
{
    bool bQueryOnly = false;
    bool bHelp = false;
    bool bVersion = false;
    std::vector<const char *> files;
};

// Only collects; main acts on the flags. After "--" an argument is a file even if it starts with a
// dash, and a single "-" is a file name too. So "--query-only a.eml -- -b.eml" gives the files
// a.eml and -b.eml. The first unknown option ends the parsing with false.
bool ParseOptions(int argc, char **argv, Options &options)
{
    bool bOptionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *pszArg = argv[i];
        if (!bOptionsEnded && std::strcmp(pszArg, "--") == 0) {
            bOptionsEnded = true;
        } else if (!bOptionsEnded && std::strcmp(pszArg, "--query-only") == 0) {
            options.bQueryOnly = true;
        } else if (!bOptionsEnded && (std::strcmp(pszArg, "--help") == 0 || std::strcmp(pszArg, "-h") == 0)) {
            options.bHelp = true;
        } else if (!bOptionsEnded && std::strcmp(pszArg, "--version") == 0) {
            options.bVersion = true;
        } else if (!bOptionsEnded && pszArg[0] == '-' && pszArg[1] != '\0') {
            std::fprintf(stderr, "ravelhost: unknown option %s\n", pszArg);
            return false;
        } else {
            options.files.push_back(pszArg);
        }
    }
    return true;
}

// Judges one file; false when it could not be read or parsed.
bool JudgeFile(const char *pszFile, PFN_Ravelgate_IsPossibleFromWorm pfnVerdict, bool bQueryOnly)
{
    std::string data;
    ravelbase::Failure unread;
    if (!ravelmail::ReadMailFile(pszFile, data, &unread)) {
        std::fprintf(stderr, "ravelhost: %s: %s\n", pszFile, unread.text.c_str());
        return false;
    }
    ravelbase::Failure unparsed;
    const int32_t tReadTime = static_cast<int32_t>(std::time(nullptr));
    ravelmail::MailMessage message;
    bool bParsed = false;
    try {
        bParsed = ravelmail::ParseMailMessage(data, tReadTime, message, &unparsed);
    } catch (const std::bad_alloc &) {
        bParsed = ravelbase::Fail(&unparsed, "out of memory while parsing");
    }
    if (!bParsed) {
        std::fprintf(stderr, "ravelhost: %s: %s\n", pszFile, unparsed.text.c_str());
        return false;
    }
    // The module tells the item how it came to its verdict: a flagged
    // e-mail that nobody could be asked about is said to be one.
    ravelmail::VerdictReport report;
    bool bReported = false;
    message.fnVerdictReport = [&](const ravelmail::VerdictReport &told) {
        report = told;
        bReported = true;
    };
    ravelgate::ComPtr<MailItem> item;
    const HRESULT hr = ravelmail::CreateHostMailItem(message, item.Receive());
    if (FAILED(hr)) {
        std::fprintf(stderr, "ravelhost: %s: cannot create the mail item (0x%08lX)\n", pszFile,
                     static_cast<unsigned long>(hr));
        return false;
    }
    // The reason is worked out on the history as it is just before the
    // call, by the module's own tests; the module itself says only its
    // verdict. COM only for this: the verdict call sets up its own.
    ravelexplain::Explanation explanation;
    bool bExplained = false;
    {
        const HRESULT hrCom = CoInitialize(nullptr);
        bExplained = ravelexplain::ExplainBeforeVerdict(item.Get(), &explanation);
        if (SUCCEEDED(hrCom))
            CoUninitialize();
    }
    // Every file is judged: no skip event. The verdict is only reported;
    // there is no mail to hold back or send.
    const LONG nVerdict = pfnVerdict(item.Get(), nullptr, bQueryOnly ? 1 : 0);
    item.Reset();
    std::string line = ravelhost::FormatResultLine(pszFile, nVerdict, message);
    const std::string note = bReported ? ravelhost::HandlingNote(report) : std::string();
    if (!note.empty())
        line += " | " + note;
    if ((nVerdict == 2 || nVerdict == 3 || !note.empty()) && bExplained && explanation.bFired)
        line += " | reason: " + ravelexplain::ReasonLine(explanation);
    // A subject the ANSI code page cannot hold came in UTF-8: shown in its
    // characters, the rest of the line being ANSI.
    const std::string subject = " | subject: " + ravelhost::PrintableText(message.strSubject) + " | sent: ";
    const size_t nSubject = line.find(subject);
    if (ravelmail::IsUtf8Text(message.strSubject) && nSubject != std::string::npos) {
        const size_t nEnd = nSubject + subject.size();
        ravelhost::WriteWideLine(stdout, ravelbase::WideFromCodePage(line.substr(0, nSubject), CP_ACP) +
                                             ravelbase::WideFromCodePage(subject, CP_UTF8) +
                                             ravelbase::WideFromCodePage(line.substr(nEnd), CP_ACP));
        return true;
    }
    ravelhost::WriteLine(stdout, line);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    // A bad option is answered before the help and version flags are looked at, so "--help
    // --wrong" ends with code 2.
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (options.bHelp) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.bVersion) {
        std::puts("ravelhost " RAVELGATE_VERSION);
        return 0;
    }
    if (options.files.empty()) {
        std::fputs("ravelhost: no e-mail files given\n", stderr);
        std::fputs(kUsage, stderr);
        return 2;
    }

    const std::string modulePath = ModulePathBesideProgram();
    // An empty path leads to a null handle without calling LoadLibraryA, and the message below
    // then names the module alone. The library must stay loaded for as long as the three function
    // pointers are used, up to the last call in main.
    ravelgate::ScopedLibrary module(modulePath.empty() ? nullptr : LoadLibraryA(modulePath.c_str()));
    if (!module) {
        std::fprintf(stderr, "ravelhost: cannot load %s (error %lu)\n",
                     modulePath.empty() ? RAVELGATE_MODULE_NAME : modulePath.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    const auto pfnVerdict = reinterpret_cast<PFN_Ravelgate_IsPossibleFromWorm>(
        reinterpret_cast<void *>(GetProcAddress(module.Get(), RAVELGATE_EXPORT_VERDICT)));
    const auto pfnInitialize = reinterpret_cast<PFN_Ravelgate_Initialize>(
        reinterpret_cast<void *>(GetProcAddress(module.Get(), RAVELGATE_EXPORT_INITIALIZE)));
    const auto pfnUnInitialize = reinterpret_cast<PFN_Ravelgate_UnInitialize>(
        reinterpret_cast<void *>(GetProcAddress(module.Get(), RAVELGATE_EXPORT_UNINITIALIZE)));
    // Only the verdict export is required. The other two may be null and are called only if the
    // module has them.
    if (!pfnVerdict) {
        std::fprintf(stderr, "ravelhost: %s has no export %s\n", modulePath.c_str(), RAVELGATE_EXPORT_VERDICT);
        return 2;
    }

    // What is missing is said before the first e-mail, with what then happens.
    bool bSetupError = false;
    // The path holds a backslash here, since an empty one has already ended the program. It is
    // kept at the end, as CheckHostSetup appends file names directly.
    const std::string moduleFolder = modulePath.substr(0, modulePath.find_last_of('\\') + 1);
    // All findings are printed before the program decides, so an administrator sees each lack in
    // one run. Warnings alone do not stop it.
    for (const ravelhost::SetupFinding &finding : ravelhost::CheckHostSetup(moduleFolder, options.bQueryOnly)) {
        std::fprintf(stderr, "ravelhost: %s%s\n", finding.bError ? "" : "warning: ", finding.text.c_str());
        bSetupError = bSetupError || finding.bError;
    }
    if (bSetupError)
        return 2;

    // Called once before the first file and matched by the call after the last. The early returns
    // all lie above this line, so none of them skips the second call.
    if (pfnInitialize)
        pfnInitialize();
    bool bAllJudged = true;
    // A file that fails does not end the loop; it only turns the exit code into 1. A verdict of
    // stop does not change the code, because the file was judged.
    for (const char *pszFile : options.files)
        if (!JudgeFile(pszFile, pfnVerdict, options.bQueryOnly))
            bAllJudged = false;
    if (pfnUnInitialize)
        pfnUnInitialize();
    return bAllJudged ? 0 : 1;
}
