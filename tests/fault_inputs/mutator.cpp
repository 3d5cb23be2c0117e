/*
 * Builds mutated test inputs from a pool of seeds, and reports which input was being tried when an
 * unhandled exception ends the process. Next copies a random seed and passes it through MutateOnce
 * one to eight times, each pass making one edit and trimming to the size limit. The choices all
 * draw on m_random, so an input depends on every draw before it and is repeated only by replaying
 * the calls in order. Separately, SetLoopProgress fills g_progress for the exception filter to
 * read.
 */
#include "mutator.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace faultinputs {

namespace {

const char kInterestingBytes[] = {'\0', '\r',   '\n',   ' ',    '\t',   ':',    ';',    ',',    '=',   '?',
                                  '"',  '\\',   '<',    '>',    '(',    ')',    '@',    '-',    '_',   '1',
                                  '0',  '\x7f', '\x80', '\x81', '\xa0', '\xe0', '\xef', '\xfe', '\xff'};

const char *const kBoundaryNumbers[] = {"0",           "-0",         "1",          "-1",         "2147483647",
                                        "-2147483648", "2147483648", "4294967295", "4294967296", "99999999999999999999",
                                        "+",           "-",          " 0x10"};

const uint32_t kBoundaryWords[] = {0u,          1u,          0x7Fu,       0x80u,       0xFFu,   0x100u,
                                   0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFFE0u, 0x1000u, 0x0FFFu};

// Crash reports: written by the loops, read by the unhandled exception filter.
struct LoopProgress
{
    // Volatile, so the stores are really made before the code under test runs and the filter can
    // see them. Only the pointer is kept, so the name must outlive the loop.
    const char *volatile pszLoop;
    volatile uint32_t nSeed;
    volatile uint64_t nIndex;
};
LoopProgress g_progress = {nullptr, 0, 0};

LONG WINAPI ReportCrashingInput(EXCEPTION_POINTERS *pInfo)
{
    if (g_progress.pszLoop) {
        std::fprintf(stderr, "fault 0x%08lX in loop %s, seed %lu, input %llu\n",
                     static_cast<unsigned long>(pInfo->ExceptionRecord->ExceptionCode), g_progress.pszLoop,
                     static_cast<unsigned long>(g_progress.nSeed), static_cast<unsigned long long>(g_progress.nIndex));
        std::fflush(stderr);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

Mutator::Mutator(uint32_t nSeed, std::vector<std::string> seeds, std::vector<std::string> tokens, size_t nMaxSize)
    : m_random(nSeed), m_seeds(std::move(seeds)), m_tokens(std::move(tokens)), m_nMaxSize(nMaxSize)
{
    // Next and the splice index m_seeds with Below(size), which gives 0 for an empty pool, so one
    // entry must exist.
    if (m_seeds.empty())
        m_seeds.push_back(std::string());
}

char Mutator::InterestingByte()
{
    if (m_random.OneIn(2))
        return static_cast<char>(m_random.Next() & 0xFF);
    return kInterestingBytes[m_random.Below(sizeof kInterestingBytes)];
}

void Mutator::MutateOnce(std::string &data)
{
    const uint32_t nSize = static_cast<uint32_t>(data.size());
    switch (m_random.Below(11)) {
    case 0: // bit flip
        if (nSize)
            data[m_random.Below(nSize)] ^= static_cast<char>(1u << m_random.Below(8));
        break;
    case 1: // byte set
        if (nSize)
            data[m_random.Below(nSize)] = InterestingByte();
        break;
    case 2: { // short run inserted
        const uint32_t nRun = 1 + m_random.Below(16);
        // Below(nSize + 1) can give nSize, which appends, so this works on an empty input too.
        data.insert(m_random.Below(nSize + 1), nRun, InterestingByte());
        break;
    }
    case 3: { // long run inserted: reaches the bounds of the texts
        const uint32_t nRun = 1 + m_random.Below(9000);
        data.insert(m_random.Below(nSize + 1), nRun, InterestingByte());
        break;
    }
    case 4: // run deleted
        if (nSize) {
            const uint32_t nAt = m_random.Below(nSize);
            // Removes at most 64 bytes and no more than remain: from 90 in an input of 100, the
            // length is 1 to 10.
            data.erase(nAt, 1 + m_random.Below(nSize - nAt < 64 ? nSize - nAt : 64));
        }
        break;
    case 5: { // splice: a prefix of this one, the tail of another seed
        const std::string &other = m_seeds[m_random.Below(static_cast<uint32_t>(m_seeds.size()))];
        const uint32_t nCut = m_random.Below(nSize + 1);
        const uint32_t nFrom = m_random.Below(static_cast<uint32_t>(other.size()) + 1);
        // "abcdef" cut at 2 and "uvwxyz" taken from 4 give "abyz"; either part may be empty.
        data = data.substr(0, nCut) + other.substr(nFrom);
        break;
    }
    case 6: // truncation
        data.resize(m_random.Below(nSize + 1));
        break;
    case 7: // a token of the format
        if (!m_tokens.empty())
            data.insert(m_random.Below(nSize + 1), m_tokens[m_random.Below(static_cast<uint32_t>(m_tokens.size()))]);
        break;
    case 8: { // a boundary number as text
        const char *pszNumber = kBoundaryNumbers[m_random.Below(sizeof kBoundaryNumbers / sizeof *kBoundaryNumbers)];
        data.insert(m_random.Below(nSize + 1), pszNumber);
        break;
    }
    case 9: // a boundary value as a little-endian word written over the input
        if (nSize >= 4) {
            const uint32_t nWord = kBoundaryWords[m_random.Below(sizeof kBoundaryWords / sizeof *kBoundaryWords)];
            // The last start is nSize - 4, so all four bytes fit: with nSize 4, Below(1) gives 0.
            // The word 0xFFFFFFE0 lands as E0 FF FF FF.
            const uint32_t nAt = m_random.Below(nSize - 3);
            for (int i = 0; i < 4; ++i)
                data[nAt + i] = static_cast<char>((nWord >> (8 * i)) & 0xFF);
        }
        break;
    default: // a chunk of the input repeated
        if (nSize) {
            const uint32_t nAt = m_random.Below(nSize);
            // substr stops at the end of the input, so the chunk may be shorter than drawn, but
            // never empty since nAt is below nSize.
            const std::string chunk = data.substr(nAt, 1 + m_random.Below(256));
            const uint32_t nTimes = 1 + m_random.Below(8);
            std::string repeated;
            for (uint32_t i = 0; i < nTimes; ++i)
                repeated += chunk;
            data.insert(m_random.Below(nSize + 1), repeated);
        }
        break;
    }
    // Trimmed after each mutation, so insertions cannot pile up. Next runs at least one, so even
    // an oversized seed comes out within the limit.
    if (data.size() > m_nMaxSize)
        data.resize(m_nMaxSize);
}

std::string Mutator::Next()
{
    std::string data = m_seeds[m_random.Below(static_cast<uint32_t>(m_seeds.size()))];
    const uint32_t nMutations = 1 + m_random.Below(8);
    for (uint32_t i = 0; i < nMutations; ++i)
        MutateOnce(data);
    return data;
}

void SetLoopProgress(const char *pszLoop, uint32_t nSeed, uint64_t nIndex)
{
    static const bool bInstalled = [] {
        SetUnhandledExceptionFilter(ReportCrashingInput);
        return true;
    }();
    (void)bInstalled;
    g_progress.pszLoop = pszLoop;
    g_progress.nSeed = nSeed;
    g_progress.nIndex = nIndex;
}

void ClearLoopProgress()
{
    // The null name alone silences the filter, which stays installed.
    g_progress.pszLoop = nullptr;
}

uint32_t LoopSeed(uint32_t nDefault)
{
    const char *pszSeed = std::getenv("FAULT_INPUTS_SEED");
    // An empty variable counts as unset. Base 0 reads 0x10 as 16 and 010 as 8; text without a
    // number gives 0, which XorShift32 replaces with its own constant.
    if (pszSeed && *pszSeed)
        return static_cast<uint32_t>(std::strtoul(pszSeed, nullptr, 0));
    return nDefault;
}

} // namespace faultinputs
