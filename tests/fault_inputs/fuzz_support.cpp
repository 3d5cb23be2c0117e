/*
 * Reads the sample e-mails in a repeatable order and drives the seeded input loops. The loop takes
 * an input from the mutator, copies it into the guarded buffer and passes that copy to the
 * caller's check, whose returned text says what broke. Broken inputs are grouped by that text, and
 * the first of each group is reported in printable form.
 */
#include "fuzz_support.h"

#include "common/guarded_buffer.h"
#include "mutator.h"
#include "common/child_process.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>

namespace faultinputs {

std::vector<std::string> LoadSampleMails()
{
    const std::string folder = SiblingPath("fault_inputs\\samples\\");
    std::vector<std::string> names;
    WIN32_FIND_DATAA find = {};
    const ravelgate::ScopedFindHandle hFind(FindFirstFileA((folder + "*.eml").c_str(), &find));
    if (!hFind)
        return {};
    do {
        names.push_back(find.cFileName);
    } while (FindNextFileA(hFind.Get(), &find));
    std::sort(names.begin(), names.end()); // the loops' seeds in a fixed order

    std::vector<std::string> mails;
    for (const std::string &name : names) {
        const ravelgate::ScopedHandle file(
            CreateFileA((folder + name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file)
            continue;
        std::string data(GetFileSize(file.Get(), nullptr), '\0');
        DWORD dwRead = 0;
        // An empty file or a short read is left out like one that can't be opened, so the result
        // may hold fewer mails than names.
        if (!data.empty() && ReadFile(file.Get(), &data[0], static_cast<DWORD>(data.size()), &dwRead, nullptr) &&
            dwRead == data.size())
            mails.push_back(data);
    }
    return mails;
}

// The limit counts input bytes, not output characters: 400 unprintable bytes give 1600 characters.
// A quote followed by a line feed comes out as \"\x0A inside the outer quotes.
std::string Printable(const std::string &data, size_t nMax)
{
    std::string out;
    for (size_t i = 0; i < data.size() && i < nMax; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char szEscape[8];
            std::snprintf(szEscape, sizeof szEscape, "\\x%02X", c);
            out += szEscape;
        }
    }
    if (data.size() > nMax)
        out += "... (" + std::to_string(data.size()) + " bytes)";
    return "\"" + out + "\"";
}

void RunInputLoop(const char *pszLoop, uint32_t nSeed, Mutator &mutator, GuardedBuffer &buffer, const InputCheck &check)
{
    // A failed assertion returns from this function only; the calling test goes on.
    ASSERT_TRUE(buffer.IsValid());
    // Broken inputs by kind (the message without its numbers); the first of
    // each kind is printed with its bytes.
    std::map<std::string, uint64_t> broken;
    uint64_t nTried = 0;
    for (; nTried < LoopInputs; ++nTried) {
        const std::string input = mutator.Next();
        // Set before the check, so the progress names the input under way even if the check never
        // returns.
        SetLoopProgress(pszLoop, nSeed, nTried);
        // The check gets the buffer's copy because the string's own terminator would hide a read
        // one byte past the end.
        const char *pData = reinterpret_cast<const char *>(buffer.Place(input.data(), input.size(), nTried));
        std::string what;
        try {
            what = check(pData, input.size(), mutator.Random());
        } catch (const std::exception &e) {
            what = std::string("C++ exception: ") + e.what();
        } catch (...) {
            what = "C++ exception of unknown type";
        }
        if (what.empty())
            continue;
        // Dropping the digits makes "offset 12 of 40" and "offset 7 of 9" one kind.
        std::string kind;
        for (char c : what)
            if (c < '0' || c > '9')
                kind += c;
        // A new kind starts at 0 and goes on to the report; repeats only raise its count.
        if (broken[kind]++ > 0)
            continue;
        ADD_FAILURE() << pszLoop << ", seed " << nSeed << ", input " << nTried << ": " << what << "\n  input "
                      << Printable(input);
    }
    ClearLoopProgress();
    uint64_t nBroken = 0;
    for (const auto &entry : broken) {
        nBroken += entry.second;
        std::printf("%s: %llu inputs: %s\n", pszLoop, static_cast<unsigned long long>(entry.second),
                    entry.first.c_str());
    }
    std::printf("%s: seed %lu, %llu inputs tried, %llu broke a promise\n", pszLoop, static_cast<unsigned long>(nSeed),
                static_cast<unsigned long long>(nTried), static_cast<unsigned long long>(nBroken));
    std::fflush(stdout);
}

} // namespace faultinputs
