// ravelhost.exe run as a separate process over the sample e-mails, with the
// real Tolvaran.dll beside it.
#include <gtest/gtest.h>

#include "common/child_process.h"
#include "fakes/auto_mode_state.h"
#include "support/unique_resource.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits on LF, takes one CR off each line's end and leaves out empty lines, so the counts the
// tests compare are counts of non-empty lines: "a\r\n\r\nb" gives {"a", "b"}.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        // The CR goes before the empty test; otherwise a blank CRLF line would be kept as an empty
        // string.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

bool StartsWith(const std::string &text, const std::string &prefix)
{
    // A text shorter than the prefix compares unequal rather than throwing, since position 0 is
    // valid even in an empty string.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// What ravelhost said about the files: its error lines without the
// warnings about what the host's set-up lacks.
std::vector<std::string> FileErrors(const std::string &err)
{
    std::vector<std::string> errors = Lines(err);
    // remove_if keeps the order of the lines that stay, which the tests rely on when they match
    // errors[0] and errors[1] to the order of the files on the command line.
    errors.erase(std::remove_if(errors.begin(), errors.end(),
                                [](const std::string &line) { return StartsWith(line, "ravelhost: warning: "); }),
                 errors.end());
    return errors;
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// "samples\NAME" for every sample, in name order (relative to bin\).
std::vector<std::string> SampleFiles(const char *pszPattern = "*.eml")
{
    std::vector<std::string> files;
    WIN32_FIND_DATAA data;
    const std::string pattern = BinFolder() + "samples\\" + pszPattern;
    const ravelgate::ScopedFindHandle hFind(FindFirstFileA(pattern.c_str(), &data));
    // No match gives an empty list rather than a failure here; the callers assert the number of
    // files they need.
    if (!hFind)
        return files;
    // FindFirstFileA has already filled data with the first match, so the name is taken before
    // FindNextFileA overwrites it.
    do
        files.push_back(std::string("samples\\") + data.cFileName);
    while (FindNextFileA(hFind.Get(), &data));
    // The find calls promise no order. The tests pair output line i with file i, and the burst
    // must reach the host in name order.
    std::sort(files.begin(), files.end());
    return files;
}

// Quotes the program and each argument, so paths with blanks stay whole. Nothing is escaped: an
// argument must hold no quote and must not end in a backslash, which would swallow its closing
// quote.
std::string HostCommand(const std::vector<std::string> &arguments)
{
    std::string command = "\"" + BinFolder() + "ravelhost.exe\"";
    for (const std::string &argument : arguments)
        command += " \"" + argument + "\"";
    return command;
}

// The line ravelhost printed for a file, or empty.
std::string LineFor(const std::vector<std::string> &lines, const std::string &file)
{
    // The ": " belongs to the match, so a file name that merely begins with the wanted one is
    // passed over. An empty result makes the caller's Contains checks fail and not crash.
    for (const std::string &line : lines)
        if (StartsWith(line, file + ": "))
            return line;
    return std::string();
}

// Checks that the host, the module and the samples are in place before each test. A failed ASSERT
// in SetUp keeps the test body from running, so the bodies may use m_samples[0] without a check of
// their own.
class HostProcess : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FileExists(BinFolder() + "ravelhost.exe"));
        ASSERT_TRUE(FileExists(BinFolder() + "Tolvaran.dll"));
        m_samples = SampleFiles();
        ASSERT_GE(m_samples.size(), 10u) << "samples\\ beside the tests";
    }

    std::vector<std::string> m_samples;
};

TEST_F(HostProcess, QueryOnlyJudgesEverySample)
{
    // The option stands before the files, and the samples follow in sorted order, which is the
    // order expected of the output lines.
    std::vector<std::string> arguments{"--query-only"};
    arguments.insert(arguments.end(), m_samples.begin(), m_samples.end());
    const ChildResult result = RunCommand(HostCommand(arguments));
    ASSERT_TRUE(result.bStarted);
    ASSERT_FALSE(result.bTimedOut);
    EXPECT_EQ(0u, result.dwExitCode) << result.err;
    // Test-only needs no alert: only the store is named, and it is not registered here.
    EXPECT_EQ(
        std::vector<std::string>{"ravelhost: warning: no settings store registered: the module uses its defaults"},
        Lines(result.err));

    const std::vector<std::string> lines = Lines(result.out);
    // Has to be an ASSERT: the loop below uses one index for both lists.
    ASSERT_EQ(m_samples.size(), lines.size()) << result.out;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(StartsWith(lines[i], m_samples[i] + ": ")) << lines[i];
        // A test-only call records nothing, so only the recipient test can
        // fire: the e-mail with twelve recipients, and no other.
        const bool bManyRecipients = Contains(m_samples[i], "many-cc");
        // The leading ": " ties the verdict to the end of the file name, and the closing " |" to
        // the end of its field.
        EXPECT_TRUE(Contains(lines[i], bManyRecipients ? ": reported (3) |" : ": allow (1) |")) << lines[i];
        EXPECT_TRUE(Contains(lines[i], "(Date header)")) << lines[i];
    }

    const std::string group = LineFor(lines, "samples\\02-alternative-qp.eml");
    EXPECT_TRUE(Contains(group, "| recipients: anna.berg@example.org;chidi.okafor@example.org |")) << group;
    // The expected subject below is split after \x9F because a hex escape takes in every hex digit
    // that follows, and the "e" of the next word part would become one. \xB6 needs no split, since
    // "l" is no hex digit.
    const std::string encoded = LineFor(lines, "samples\\03-base64-utf8.eml");
    // The module got the subject in the ANSI code page; a pipe gets it in UTF-8.
    EXPECT_TRUE(Contains(encoded, "| subject: Gr\xC3\xBC\xC3\x9F"
                                  "e aus K\xC3\xB6ln |"))
        << encoded;
    EXPECT_TRUE(Contains(encoded, "freunde@example.net;hanna.kraus@example.com")) << encoded;
    EXPECT_TRUE(Contains(encoded, "| sent: 2024-03-16 10:03:51 UTC")) << encoded;
}

// A host folder that lacks pieces: ravelhost names each before the first
// e-mail, refuses to alert without the resource libraries, and says what
// the module does without the components.
TEST_F(HostProcess, NamesWhatIsMissingBeforeTheFirstEmail)
{
    // The result of creating the folder is not looked at: an existing folder is reused, and one
    // that could not be made fails the copies below.
    const std::string folder = BinFolder() + "host_setup_test\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    for (const char *pszFile : {"ravelhost.exe", "Tolvaran.dll"})
        ASSERT_TRUE(CopyFileA((BinFolder() + pszFile).c_str(), (folder + pszFile).c_str(), FALSE)) << pszFile;
    const std::string sample = BinFolder() + m_samples[0];
    // Puts options directly before the quoted sample, so a non-empty options string has to end
    // with a blank, as "--query-only " does.
    auto run = [&](const std::string &options) {
        return RunCommand("\"" + folder + "ravelhost.exe\" " + options + "\"" + sample + "\"");
    };

    // The three runs depend on their order: this one and the test-only one need the folder without
    // the resource libraries, which are copied in before the last.
    const ChildResult bare = run("");
    // Exit code 2 stands for a run refused as a whole, here and for a bad command line; 1 is what
    // the other tests expect when single files could not be judged.
    EXPECT_EQ(2u, bare.dwExitCode) << bare.err;
    EXPECT_EQ("", bare.out) << "judged without its resource libraries";
    EXPECT_TRUE(Contains(bare.err, "ravelhost: Ravelpack.dll is missing beside Tolvaran.dll: an alert would show "
                                   "no title, no text and blank buttons"))
        << bare.err;
    EXPECT_TRUE(Contains(bare.err, "ravelhost: Hullpack.dll is missing beside Tolvaran.dll")) << bare.err;

    // Same incomplete folder, but now the e-mail is judged and the run succeeds.
    const ChildResult queryOnly = run("--query-only ");
    EXPECT_EQ(0u, queryOnly.dwExitCode) << queryOnly.err;
    EXPECT_EQ(1u, Lines(queryOnly.out).size()) << queryOnly.out;
    EXPECT_FALSE(Contains(queryOnly.err, "missing")) << "test-only shows no alert: " << queryOnly.err;

    for (const char *pszFile : {"Ravelpack.dll", "Hullpack.dll"})
        ASSERT_TRUE(CopyFileA((BinFolder() + pszFile).c_str(), (folder + pszFile).c_str(), FALSE)) << pszFile;
    const ChildResult complete = run("");
    EXPECT_EQ(0u, complete.dwExitCode) << complete.err;
    EXPECT_EQ(1u, Lines(complete.out).size()) << complete.out;
    // Compares the whole list, so an additional error line fails too, while the exit code above
    // shows that warnings alone leave the run successful. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{
                  "ravelhost: warning: no settings store registered: the module uses its defaults",
                  "ravelhost: warning: no UI library and no HTML dialog component registered: a detection asks "
                  "nobody and the e-mail goes"}),
              Lines(complete.err));

    // The files go first, since RemoveDirectoryA removes just an empty folder.
    for (const char *pszFile : {"ravelhost.exe", "Tolvaran.dll", "Ravelpack.dll", "Hullpack.dll"})
        DeleteFileA((folder + pszFile).c_str());
    RemoveDirectoryA(folder.c_str());
}

// Nothing to show an alert with (no UI library, no HTML dialog component
// registered here): each flagged e-mail of the burst goes, and its line
// says that nobody could be asked, what that meant, and why it was flagged.
TEST_F(HostProcess, AFlaggedEmailThatNobodyCouldBeAskedAboutSaysSo)
{
    // The one-time question would wait for a click after the first alert.
    fakes::AutoModeState autoMode(fakes::AutoModeState::Answered);
    const std::vector<std::string> burst = SampleFiles("*-burst-*.eml");
    ASSERT_GE(burst.size(), 3u);
    const ChildResult result = RunCommand(HostCommand(burst));
    ASSERT_TRUE(result.bStarted);
    ASSERT_FALSE(result.bTimedOut);
    EXPECT_EQ(0u, result.dwExitCode) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    for (size_t i = 0; i < burst.size(); ++i) {
        const std::string line = LineFor(lines, burst[i]);
        SCOPED_TRACE(line);
        EXPECT_TRUE(Contains(line, ": allow (1) |"));
        // The first of the burst is nothing out of the ordinary.
        EXPECT_EQ(i > 0, Contains(line, " | nobody could be asked: no alert could be shown (0x80040154"));
        EXPECT_EQ(i > 0, Contains(line, "; the module lets a flagged e-mail go when it cannot ask | reason: "));
    }
}

TEST_F(HostProcess, BadFilesReportedAndTheRunGoesOn)
{
    // A file that is no e-mail at all, next to one that does not exist.
    const std::string notMail = BinFolder() + "host_test_not_mail.eml";
    {
        // Opened with share mode 0, so the host could not open the file while this handle lives;
        // the inner block closes it before the host starts.
        const ravelgate::ScopedHandle file(
            CreateFileA(notMail.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        const char kBytes[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
        DWORD dwWritten = 0;
        // sizeof is needed because the bytes contain zeros, where strlen would stop. It counts the
        // literal's closing zero as well: 17 bytes are written.
        WriteFile(file.Get(), kBytes, sizeof(kBytes), &dwWritten, nullptr);
    }
    // The good sample comes last, so its verdict shows that neither bad file ended the run.
    const ChildResult result =
        RunCommand(HostCommand({"--query-only", "samples\\no-such-file.eml", notMail, m_samples[0]}));
    // Deleted before the first ASSERT, which would leave the function and the file behind.
    DeleteFileA(notMail.c_str());
    ASSERT_TRUE(result.bStarted);
    ASSERT_FALSE(result.bTimedOut);
    // One judged file does not make up for the bad ones.
    EXPECT_EQ(1u, result.dwExitCode);

    // After what the set-up lacks, one line per bad file.
    const std::vector<std::string> errors = FileErrors(result.err);
    ASSERT_EQ(2u, errors.size()) << result.err;
    EXPECT_TRUE(StartsWith(errors[0], "ravelhost: samples\\no-such-file.eml: cannot open")) << errors[0];
    EXPECT_TRUE(StartsWith(errors[1], "ravelhost: " + notMail + ": no header fields")) << errors[1];

    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(1u, lines.size()) << result.out;
    EXPECT_TRUE(StartsWith(lines[0], m_samples[0] + ": allow (1) |")) << lines[0];
}

// Writes bytes to a file beside the tests; false when it cannot.
bool WriteTestFile(const std::string &path, const std::string &bytes)
{
    // CREATE_ALWAYS replaces what an earlier run left. The handle closes on return, so the host
    // can open the file although it was created unshared.
    const ravelgate::ScopedHandle file(
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD dwWritten = 0;
    const BOOL bWritten = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr);
    // A short write counts as failure too, so a test does not go on with a truncated e-mail.
    return bWritten && dwWritten == bytes.size();
}

TEST_F(HostProcess, BareCrLineEndsAreJudgedAndALeadingContinuationIsRefused)
{
    const std::string crOnly = BinFolder() + "host_test_cr_only.eml";
    const std::string folded = BinFolder() + "host_test_folded_first.eml";
    // A lone CR ends each line, and the doubled CR is the blank line that separates header and
    // body.
    ASSERT_TRUE(WriteTestFile(crOnly, "To: a@example.com, b@example.com\rSubject: Status\r"
                                      "Date: 11 Mar 2024 09:15:00 +0000\r\rbody\r"));
    // A line that starts with a blank continues the field before it, and here there is none.
    ASSERT_TRUE(WriteTestFile(folded, " Subject: Status\r\nTo: a@example.com\r\n\r\nbody\r\n"));
    const ChildResult result = RunCommand(HostCommand({"--query-only", crOnly, folded}));
    DeleteFileA(crOnly.c_str());
    DeleteFileA(folded.c_str());
    ASSERT_TRUE(result.bStarted);
    ASSERT_FALSE(result.bTimedOut);
    EXPECT_EQ(1u, result.dwExitCode) << "a file that was not judged";

    const std::vector<std::string> errors = FileErrors(result.err);
    ASSERT_EQ(1u, errors.size()) << result.err;
    EXPECT_TRUE(StartsWith(errors[0], "ravelhost: " + folded + ": the header section starts with a continuation line"))
        << errors[0];

    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(1u, lines.size()) << result.out;
    EXPECT_TRUE(StartsWith(lines[0], crOnly + ": allow (1) |")) << lines[0];
    // The comma and blank between the addresses in the To field come out as a single ";".
    EXPECT_TRUE(Contains(lines[0], "| recipients: a@example.com;b@example.com |")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "| subject: Status |")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "(Date header)")) << lines[0];
}

TEST_F(HostProcess, CommandLine)
{
    // Each row gives the arguments, the exit code and the stream that must carry the usage text:
    // stdout when it was asked for, stderr when the command line was wrong.
    const struct
    {
        std::vector<std::string> arguments;
        DWORD dwExitCode;
        bool bUsageOnStdout;
        bool bUsageOnStderr;
    } kCases[] = {
        {{"--help"}, 0, true, false},
        {{}, 2, false, true},
        {{"--query-only"}, 2, false, true},
        {{"--bogus", "samples\\01-plain.eml"}, 2, false, true},
    };
    for (const auto &c : kCases) {
        const ChildResult result = RunCommand(HostCommand(c.arguments));
        ASSERT_TRUE(result.bStarted);
        EXPECT_EQ(c.dwExitCode, result.dwExitCode) << HostCommand(c.arguments);
        // Compared with the expected flag rather than just required, so usage text on the wrong
        // stream fails as well.
        EXPECT_EQ(c.bUsageOnStdout, Contains(result.out, "usage: ravelhost")) << result.out;
        EXPECT_EQ(c.bUsageOnStderr, Contains(result.err, "usage: ravelhost")) << result.err;
    }
    // "--" ends the options: what follows is a file name, even "--help".
    const ChildResult result = RunCommand(HostCommand({"--query-only", "--", "--help"}));
    EXPECT_EQ(1u, result.dwExitCode);
    EXPECT_TRUE(Contains(result.err, "ravelhost: --help: cannot open")) << result.err;
}

// The burst is recorded and judged against the shared history, which needs
// automatic clean on in the settings store: otherwise a detection would ask
// the user. The reference settings store is registered for the run only.
class HostBurst : public HostProcess
{
protected:
    // One setting the burst needs: the value to set for the run, and what the store held before,
    // filled in by SetUp and read by TearDown.
    struct SavedValue
    {
        const char *pszKey;
        const char *pszValue;
        bool bHadValue = false;
        std::string previous;
    };

    void SetUp() override
    {
        HostProcess::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here.
        if (HasFatalFailure())
            return;
        m_settingsDll = BinFolder() + "RavelSettings.dll";
        m_settingsCli = "\"" + BinFolder() + "ravelctl.exe\" raw";
        if (!FileExists(m_settingsDll) || !FileExists(BinFolder() + "ravelctl.exe"))
            GTEST_SKIP() << "RavelSettings.dll or ravelctl.exe not built";
        // /s suppresses regsvr32's message boxes, which would wait for a click in an unattended
        // run.
        ASSERT_EQ(0u, RunCommand("regsvr32.exe /s \"" + m_settingsDll + "\"").dwExitCode);
        m_bRegistered = true;
        for (SavedValue &saved : m_saved) {
            const ChildResult previous = RunCommand(m_settingsCli + " get " + saved.pszKey);
            // The exit code of "get" tells a key that has a value from one that has none; the old
            // value is read before "set" replaces it.
            saved.bHadValue = previous.dwExitCode == 0;
            saved.previous = Lines(previous.out).empty() ? "" : Lines(previous.out)[0];
            ASSERT_EQ(0u, RunCommand(m_settingsCli + " set " + saved.pszKey + " " + saved.pszValue).dwExitCode)
                << saved.pszKey;
        }
    }

    void TearDown() override
    {
        // Undoes SetUp in reverse: first the values, then the registration. A key that had no
        // value, or an empty one, is unset.
        for (const SavedValue &saved : m_saved) {
            if (saved.bHadValue && !saved.previous.empty())
                RunCommand(m_settingsCli + " set " + saved.pszKey + " " + saved.previous);
            else
                RunCommand(m_settingsCli + " unset " + saved.pszKey);
        }
        if (m_bRegistered)
            RunCommand("regsvr32.exe /u /s \"" + m_settingsDll + "\"");
    }

    std::string m_settingsDll;
    std::string m_settingsCli;
    // Set once regsvr32 has succeeded, so TearDown does not unregister after a failed
    // registration.
    bool m_bRegistered = false;
    // Feature on, automatic clean on, send-rate test on: 2 e-mails in 3 s.
    SavedValue m_saved[3] = {
        {"RG:ENABLE", "1", false, ""}, {"HMO:AutoClean", "8", false, ""}, {"RG:MINTIMELIMIT", "66306", false, ""}};
};

TEST_F(HostBurst, SecondAndLaterBurstMailsAreStopped)
{
    // Name order has to be sending order, because the first file is the one expected to pass.
    const std::vector<std::string> burst = SampleFiles("*-burst-*.eml");
    ASSERT_GE(burst.size(), 3u);
    // Without --query-only, so each e-mail is recorded and counts against those after it.
    const ChildResult result = RunCommand(HostCommand(burst));
    ASSERT_FALSE(result.bTimedOut);
    // A stopped e-mail is still a judged one, so the exit code stays 0.
    EXPECT_EQ(0u, result.dwExitCode) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(burst.size(), lines.size()) << result.out;
    // The first meets an empty history; each later one leaves a second
    // after the one before it with the same body.
    EXPECT_TRUE(StartsWith(lines[0], burst[0] + ": allow (1) |")) << lines[0];
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(StartsWith(lines[i], burst[i] + ": stop (2) |")) << lines[i];
}

} // namespace
