// The similar-mail test stops reading as soon as its answer is settled. A
// plain implementation that counts every position of every slot is kept
// here, and both must give the same answer on every history.
#include "history_fixture.h"

#include <algorithm>
#include <random>

using namespace ravelgate;

namespace {

BYTE Fold(BYTE b)
{
    return (b >= 'A' && b <= 'Z') ? static_cast<BYTE>(b + ('a' - 'A')) : b;
}

// The stored text before its first zero byte, inside its field, no longer
// than the slot claims.
UINT32 ReferenceStoredLength(const HistorySlot &slot)
{
    UINT32 n = 0;
    while (n < static_cast<UINT32>(kHistorySubjectSize) && n < slot.nSubjectLen && slot.szSubject[n] != '\0')
        ++n;
    return n;
}

UINT32 ReferenceMatches(const char *pFirst, UINT32 nFirst, const char *pSecond, UINT32 nSecond)
{
    if (!pFirst || !pSecond)
        return 0;
    UINT32 m = 0;
    for (UINT32 i = 0; i < std::min(nFirst, nSecond); ++i)
        m += Fold(static_cast<BYTE>(pFirst[i])) == Fold(static_cast<BYTE>(pSecond[i])) ? 1 : 0;
    return m;
}

// Every slot, every position, then the 60 % rule. The like count, and the
// number of subject pairs within one difference of the threshold, are
// handed back so the generator can tell how near the boundaries it came.
int ReferencePattern(const std::vector<HistorySlot> &slots, const HistoryEntry &entry, int *pnLike,
                     int *pnPairsOnEdge = nullptr)
{
    const int n = static_cast<int>(slots.size());
    int nLike = 0;
    for (const HistorySlot &slot : slots) {
        const UINT32 nStored = ReferenceStoredLength(slot);
        if (slot.dwBodyCrc == entry.dwBodyCrc) {
            ++nLike;
        } else if (nStored == 0 && entry.nSubjectLen == 0) {
            ++nLike;
        } else if (nStored == 0 || entry.nSubjectLen == 0) {
        } else {
            const UINT64 m = ReferenceMatches(slot.szSubject, nStored, entry.pszSubject, entry.nSubjectLen);
            const UINT64 s = std::min(nStored, entry.nSubjectLen);
            if (20 * m >= 17 * s)
                ++nLike;
            if (pnPairsOnEdge && s - m >= 3 * s / 20 && s - m <= 3 * s / 20 + 1)
                ++*pnPairsOnEdge;
        }
    }
    *pnLike = nLike;
    return (n > 0 && nLike > 0 && 5 * nLike > 3 * n) ? 1 : 0;
}

// Fewest like slots that fire, by number of stored e-mails.
int Fewest(int n)
{
    return 3 * n / 5 + 1;
}

UINT32 Allowed(UINT32 s)
{
    return 3 * s / 20;
}

DetectionSettings PatternOnly()
{
    DetectionSettings settings = DefaultSettings();
    settings.bRateCheck = 0;
    settings.bRecipientCheck = 0;
    return settings;
}

// The new e-mail, its subject at a chosen misalignment inside its buffer.
struct NewMail
{
    std::vector<char> buffer;
    HistoryEntry entry = {};

    void Set(const std::string &subject, UINT32 dwCrc, size_t nOffset, bool bNullWhenEmpty)
    {
        buffer.assign(nOffset + subject.size() + 1, '\0');
        std::copy(subject.begin(), subject.end(), buffer.begin() + nOffset);
        entry = {};
        entry.nSubjectLen = static_cast<UINT32>(subject.size());
        entry.pszSubject = (subject.empty() && bNullWhenEmpty) ? nullptr : buffer.data() + nOffset;
        entry.dwBodyCrc = dwCrc;
        entry.nRecipients = 1;
        entry.tSent = 1000;
    }
};

HistorySlot MakeSlot(const std::string &subject, UINT32 dwCrc)
{
    HistorySlot slot;
    std::memset(&slot, 0, sizeof(slot));
    std::memcpy(slot.szSubject, subject.data(), std::min<size_t>(subject.size(), kHistorySubjectSize));
    slot.nSubjectLen = static_cast<UINT32>(subject.size());
    slot.dwBodyCrc = dwCrc;
    slot.tSent = 500;
    return slot;
}

// A byte of the other case for letters, the same byte otherwise.
char OtherCase(char c)
{
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

// Random subjects and histories shaped to land near both thresholds.
class SceneMaker
{
public:
    explicit SceneMaker(UINT32 nSeed) : m_rng(nSeed) {}

    int Int(int nLow, int nHigh) { return std::uniform_int_distribution<int>(nLow, nHigh)(m_rng); }
    bool Chance(int nPercent) { return Int(0, 99) < nPercent; }

    // Alphabets: lower-case letters, both cases with digits and the
    // neighbours of the letters, any non-zero byte, double-byte text.
    char Byte(int nAlphabet)
    {
        static const char kMixed[] = "abcxyzABCXYZ@[`{09 .";
        switch (nAlphabet) {
        case 0:
            return static_cast<char>('a' + Int(0, 25));
        case 1:
            return kMixed[Int(0, static_cast<int>(sizeof(kMixed)) - 2)];
        default:
            return static_cast<char>(Int(1, 255));
        }
    }

    std::string Text(UINT32 nLen, int nAlphabet)
    {
        std::string text;
        text.reserve(nLen);
        while (text.size() < nLen) {
            if (nAlphabet == 3) {
                // Lead bytes of a double-byte code page with their trail
                // bytes, and some single ASCII bytes between them.
                if (Chance(20)) {
                    text += Byte(1);
                } else {
                    text += static_cast<char>(Chance(50) ? Int(0x81, 0x9F) : Int(0xE0, 0xFC));
                    if (text.size() < nLen)
                        text += static_cast<char>(Int(0x40, 0xFC));
                }
            } else {
                text += Byte(nAlphabet);
            }
        }
        return text;
    }

    UINT32 Length()
    {
        switch (Int(0, 3)) {
        case 0:
            return static_cast<UINT32>(Int(1, 40));
        case 1:
            return 4095;
        default:
            return static_cast<UINT32>(Int(0, 4095));
        }
    }

    // A byte that differs from c even with A to Z folded.
    char Different(char c, int nAlphabet)
    {
        for (;;) {
            const char d = nAlphabet == 3 ? static_cast<char>(Int(1, 255)) : Byte(nAlphabet);
            if (Fold(static_cast<BYTE>(d)) != Fold(static_cast<BYTE>(c)))
                return d;
        }
    }

    // A subject derived from the new one: a prefix or an extension of it,
    // with letters of the other case and exactly k real differences among
    // the compared positions, or differences at a random rate.
    std::string Derived(const std::string &base, int nAlphabet, bool bLeanLike)
    {
        std::string text = base;
        const int nShape = Int(0, 3);
        if (nShape == 1 && !text.empty())
            text.resize(static_cast<size_t>(Int(1, static_cast<int>(text.size()))));
        else if (nShape == 2)
            text += Text(static_cast<UINT32>(Int(0, static_cast<int>(4095 - std::min<size_t>(text.size(), 4095)))),
                         nAlphabet);
        const UINT32 s = static_cast<UINT32>(std::min(text.size(), base.size()));
        for (UINT32 i = 0; i < s; ++i)
            if (Chance(10))
                text[i] = OtherCase(text[i]);
        if (s == 0)
            return text;

        const UINT32 nAllowed = Allowed(s);
        if (Chance(30)) {
            // Differences at a rate around the 15 % that the threshold allows.
            const int nRate = bLeanLike ? Int(5, 16) : Int(14, 30);
            for (UINT32 i = 0; i < s; ++i)
                if (Int(0, 99) < nRate)
                    text[i] = Different(text[i], nAlphabet);
            return text;
        }
        UINT32 k = 0;
        switch (Int(0, 2)) {
        case 0:
            k = bLeanLike ? nAllowed : nAllowed + 1;
            break;
        case 1:
            k = bLeanLike ? (nAllowed ? nAllowed - 1 : 0) : nAllowed + 2;
            break;
        default:
            k = bLeanLike ? static_cast<UINT32>(Int(0, static_cast<int>(nAllowed)))
                          : static_cast<UINT32>(Int(static_cast<int>(nAllowed), static_cast<int>(s)));
        }
        k = std::min(k, s);
        std::vector<UINT32> positions(s);
        for (UINT32 i = 0; i < s; ++i)
            positions[i] = i;
        const int nPlace = Int(0, 2);
        if (nPlace == 0)
            std::shuffle(positions.begin(), positions.end(), m_rng);
        else if (nPlace == 1)
            std::reverse(positions.begin(), positions.end()); // differences at the end
        // nPlace 2: differences at the front
        for (UINT32 i = 0; i < k; ++i)
            text[positions[i]] = Different(text[positions[i]], nAlphabet);
        return text;
    }

    // Stored lengths that the module never writes but another process
    // could: overstated, understated, a zero byte inside the text, or no
    // terminator anywhere in the field.
    void Spoil(HistorySlot *slot)
    {
        const UINT32 nText = static_cast<UINT32>(std::strlen(slot->szSubject));
        switch (Int(0, 3)) {
        case 0:
            slot->nSubjectLen = Chance(50) ? 0xFFFFFFFFu : nText + static_cast<UINT32>(Int(1, 5000));
            break;
        case 1:
            slot->nSubjectLen = nText ? static_cast<UINT32>(Int(0, static_cast<int>(nText) - 1)) : 0;
            break;
        case 2:
            if (nText)
                slot->szSubject[Int(0, static_cast<int>(nText) - 1)] = '\0';
            break;
        default:
            for (UINT32 i = nText; i < static_cast<UINT32>(kHistorySubjectSize); ++i)
                slot->szSubject[i] = Byte(0);
            slot->nSubjectLen = static_cast<UINT32>(Int(kHistorySubjectSize, kHistorySubjectSize + 100));
        }
    }

    std::mt19937 &Rng() { return m_rng; }

private:
    std::mt19937 m_rng;
};

class PatternEquivalenceTest : public HistoryTest
{
protected:
    void Put(const std::vector<HistorySlot> &slots)
    {
        Lock();
        std::memset(m_history->Header(), 0, kHistoryRegionSize);
        if (!slots.empty())
            std::memcpy(m_history->Slots(), slots.data(), slots.size() * sizeof(HistorySlot));
        m_history->Header()->nCount = static_cast<INT32>(slots.size());
        Unlock();
    }

    const DetectionSettings m_settings = PatternOnly();
};

} // namespace

TEST_F(PatternEquivalenceTest, PairAtExactlyTheThreshold)
{
    // One stored e-mail: the test fires exactly when the pair is like. The
    // differences go first, last or spread out, so that a pair that stops
    // early is caught deciding before the positions that decide it.
    std::vector<UINT32> lengths;
    for (UINT32 s = 1; s <= 48; ++s)
        lengths.push_back(s);
    for (UINT32 s : {99u, 100u, 101u, 1023u, 4093u, 4094u, 4095u})
        lengths.push_back(s);
    SceneMaker maker(7);
    NewMail mail;
    for (UINT32 s : lengths) {
        const std::string base = maker.Text(s, 1);
        const UINT32 nAllowed = Allowed(s);
        for (UINT32 k : {nAllowed, nAllowed + 1}) {
            if (k > s)
                continue;
            for (int nPlace = 0; nPlace < 3; ++nPlace) {
                std::string other = base;
                for (UINT32 i = 0; i < s; ++i)
                    other[i] = OtherCase(other[i]);
                for (UINT32 j = 0; j < k; ++j) {
                    const UINT32 i = nPlace == 0 ? j : nPlace == 1 ? s - 1 - j : (j * s) / k;
                    other[i] = maker.Different(other[i], 1);
                }
                for (int nLonger = 0; nLonger < 3; ++nLonger) {
                    // The longer text's extra bytes are never compared.
                    std::string stored = base, fresh = other;
                    if (nLonger == 1)
                        stored += "zzzzzzz";
                    else if (nLonger == 2)
                        fresh += "ZZZZZZZ";
                    const std::vector<HistorySlot> slots = {MakeSlot(stored, 1)};
                    Put(slots);
                    mail.Set(fresh, 2, static_cast<size_t>(nLonger), true);
                    const int bLike = k <= nAllowed ? 1 : 0;
                    int nLike = 0;
                    ASSERT_EQ(bLike, ReferencePattern(slots, mail.entry, &nLike)) << s << " " << k;
                    ASSERT_EQ(bLike, m_history->TestPattern(&mail.entry, &m_settings))
                        << "length " << s << ", " << k << " differences, placement " << nPlace << ", longer "
                        << nLonger;
                }
            }
        }
    }
}

TEST_F(PatternEquivalenceTest, SlotLoopAtExactlyTheThreshold)
{
    // Like slots first, last or alternating: a loop that settles early must
    // count the same slots as one that reads them all. Unlike slots miss
    // the subject threshold by one difference, at their end.
    SceneMaker maker(11);
    const std::string subject = maker.Text(4095, 0);
    std::string unlikeSubject = subject;
    for (UINT32 j = 0; j <= Allowed(4095); ++j)
        unlikeSubject[4094 - j] = maker.Different(unlikeSubject[4094 - j], 0);
    NewMail mail;
    mail.Set(subject, 0x5000u, 0, true);
    for (int n = 1; n <= kHistoryCapacity; ++n) {
        for (int nLike : {Fewest(n) - 1, Fewest(n)}) {
            if (nLike < 0 || nLike > n)
                continue;
            for (int nOrder = 0; nOrder < 3; ++nOrder) {
                std::vector<bool> like(n, false);
                for (int i = 0; i < nLike; ++i)
                    like[nOrder == 0 ? i : nOrder == 1 ? n - 1 - i : (2 * i) % n] = true;
                // Alternating can collide for small n: fill up to nLike.
                for (int i = 0; std::count(like.begin(), like.end(), true) < nLike; ++i)
                    like[i] = true;
                std::vector<HistorySlot> slots;
                for (int i = 0; i < n; ++i)
                    slots.push_back(like[i] ? MakeSlot(subject.substr(0, 100 + i), 0x6000u + i)
                                            : MakeSlot(unlikeSubject, 0x7000u + i));
                Put(slots);
                const int bFire = nLike == Fewest(n) ? 1 : 0;
                int nReferenceLike = 0;
                ASSERT_EQ(bFire, ReferencePattern(slots, mail.entry, &nReferenceLike));
                ASSERT_EQ(nLike, nReferenceLike);
                EXPECT_EQ(bFire, m_history->TestPattern(&mail.entry, &m_settings))
                    << nLike << " like of " << n << ", order " << nOrder;
            }
        }
    }
}

TEST_F(PatternEquivalenceTest, RandomHistoriesGiveTheReferenceAnswer)
{
    constexpr UINT32 kSeed = 20240611u;
    constexpr int kScenes = 6000;
    SceneMaker maker(kSeed);
    NewMail mail;
    // How near the boundaries the histories came; a generator that never
    // reaches them would prove nothing.
    int nFired = 0, nQuiet = 0, nOnFewest = 0, nOneShort = 0, nPairsOnEdge = 0;

    for (int nScene = 0; nScene < kScenes; ++nScene) {
        const int nAlphabet = maker.Int(0, 3);
        std::string subject = maker.Chance(8) ? std::string() : maker.Text(maker.Length(), nAlphabet);
        if (!subject.empty() && maker.Chance(3))
            subject[maker.Int(0, static_cast<int>(subject.size()) - 1)] = '\0'; // a position like any other
        const UINT32 dwCrc = static_cast<UINT32>(maker.Rng()());
        mail.Set(subject, dwCrc, static_cast<size_t>(maker.Int(0, 3)), maker.Chance(50));

        const int n = maker.Chance(40) ? kHistoryCapacity : maker.Int(0, kHistoryCapacity);
        const int nLeanPercent = maker.Int(35, 90);
        std::vector<HistorySlot> slots;
        for (int i = 0; i < n; ++i) {
            const bool bLeanLike = maker.Chance(nLeanPercent);
            UINT32 dwSlotCrc = dwCrc ^ (0x100u + static_cast<UINT32>(i));
            std::string stored;
            const int nKind = maker.Int(0, 9);
            if (nKind == 0) {
                stored = maker.Text(maker.Length(), nAlphabet); // unrelated
            } else if (nKind == 1) {
                stored = maker.Chance(50) ? std::string() : maker.Text(maker.Length(), nAlphabet);
                if (bLeanLike)
                    dwSlotCrc = dwCrc; // same body
            } else if (nKind == 2 && !bLeanLike) {
                stored.clear();
            } else {
                stored = maker.Derived(subject, nAlphabet, bLeanLike);
            }
            HistorySlot slot = MakeSlot(stored, dwSlotCrc);
            if (maker.Chance(6))
                maker.Spoil(&slot);
            slots.push_back(slot);
        }
        Put(slots);

        int nLike = 0;
        const int bExpected = ReferencePattern(slots, mail.entry, &nLike, &nPairsOnEdge);
        ASSERT_EQ(bExpected, m_history->TestPattern(&mail.entry, &m_settings))
            << "scene " << nScene << " of seed " << kSeed << ": " << n << " stored, " << nLike
            << " like, new subject of " << subject.size() << " bytes";
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(ReferenceStoredLength(slots[i]), SendHistory::StoredSubjectLength(&Slot(i)))
                << "scene " << nScene << ", slot " << i;

        (bExpected ? nFired : nQuiet)++;
        if (n > 0 && nLike == Fewest(n))
            ++nOnFewest;
        if (n > 0 && nLike == Fewest(n) - 1)
            ++nOneShort;
    }
    EXPECT_GT(nFired, kScenes / 10);
    EXPECT_GT(nQuiet, kScenes / 10);
    EXPECT_GT(nOnFewest, kScenes / 50);
    EXPECT_GT(nOneShort, kScenes / 50);
    EXPECT_GT(nPairsOnEdge, kScenes);
    // The region was left as the last scene put it, and unlocked.
    EXPECT_TRUE(MutexIsFree(m_history->StatsMutex().Handle()));
}
