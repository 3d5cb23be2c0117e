// ravelctl.exe run as its own process against the real shared history,
// which this process holds open (it lives only while someone holds it)
// and sets scenes in directly, under the stats mutex.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/history_scene.h"
#include "detection/send_history.h"

using SceneMail = StoredMail;

class CtlProcess : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // "ravelctl.exe ARGS" from the bin folder.
    ChildResult Ctl(const std::string &arguments);
    ChildResult Host(const std::string &arguments);

    std::string RegionBytes();
    void StoreScene(const std::vector<SceneMail> &mails);
    void SetCount(INT32 nCount);
    ravelgate::HistorySlot &Slot(int i) { return m_history->Slots()[i]; }

    // A file in this test's temporary folder.
    std::string WriteFile(const std::string &name, const std::string &text);

    ravelgate::SendHistory *m_history = nullptr;
    std::string m_folder;
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders; // inside m_folder, removed after the files
};

// The reference settings store registered, the five values at the module's
// defaults for the test, and everything put back afterwards.
class CtlWithStore : public CtlProcess
{
protected:
    void SetUp() override;
    void TearDown() override;

    std::string RawGet(const char *pszKey);

private:
    struct Saved
    {
        std::string key;
        bool bHad = false;
        std::string value;
    };
    std::vector<Saved> m_saved;
    bool m_bRegistered = false;
};

// Small readers of the tools' one-line JSON: the value after "key": from
// position nFrom on.
std::string JsonRaw(const std::string &json, const std::string &key, size_t nFrom = 0);
long long JsonNumber(const std::string &json, const std::string &key, size_t nFrom = 0);
std::string JsonText(const std::string &json, const std::string &key, size_t nFrom = 0);

std::vector<std::string> OutputLines(const std::string &text);
std::string Hex(const char *p, size_t n);

// An e-mail file's text: a Date at tSent, the subject, the recipients.
std::string MailText(INT32 tSent, const std::string &subject, const std::string &body, int nRecipients);
