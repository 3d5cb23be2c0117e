// The protected record decoder under mutated and random records. Each
// record ends at a guard page and the data place ends at another, so a read
// past the record or a write past the capacity faults at once. Mutated
// records are often sealed again with a fresh digest, so the checks after
// the digest (length, tag, capacity, deciphering) see hostile values too.
// The decoder's answer is compared with what the record format says it
// must be, and a record it accepts must encode back to itself.
#include "fuzz_support.h"
#include "common/guarded_buffer.h"
#include "mutator.h"
#include "reference_md5.h"

#include "support/protected_record.h"
#include "support/unique_resource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace ravelgate;

namespace {

using namespace faultinputs;

constexpr size_t MaxRecordBytes = 1200;
constexpr BYTE Untouched = 0xA5;

DWORD Le32(const BYTE *p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

void StoreLe32(std::string &record, size_t nOffset, DWORD dwValue)
{
    for (int i = 0; i < 4; ++i)
        record[nOffset + i] = static_cast<char>((dwValue >> (8 * i)) & 0xFF);
}

// The digest of a record taken with its digest field zeroed.
bool RecordDigest(std::string record, BYTE *pDigest)
{
    std::memset(&record[kProtectedRecordDigestOffset], 0, kProtectedRecordDigestSize);
    ReferenceMd5(record.data(), record.size(), pDigest);
    return true;
}

void Seal(std::string &record)
{
    BYTE digest[kProtectedRecordDigestSize];
    if (record.size() >= kProtectedRecordHeaderSize && RecordDigest(record, digest))
        std::memcpy(&record[kProtectedRecordDigestOffset], digest, kProtectedRecordDigestSize);
}

std::string Encode(const std::string &payload, DWORD dwType)
{
    std::string record(payload.size() + kProtectedRecordHeaderSize, '\0');
    const DWORD dwResult =
        EncodeProtectedRecord(reinterpret_cast<const BYTE *>(payload.data()), static_cast<DWORD>(payload.size()),
                              dwType, reinterpret_cast<BYTE *>(&record[0]), static_cast<DWORD>(record.size()));
    return dwResult == ERROR_SUCCESS ? record : std::string();
}

std::vector<std::string> RecordSeeds()
{
    std::vector<std::string> seeds;
    const DWORD dwAnswered = 1;
    seeds.push_back(Encode(std::string(reinterpret_cast<const char *>(&dwAnswered), 4), REG_DWORD));
    seeds.push_back(Encode("x", REG_SZ));
    seeds.push_back(Encode(std::string(468, 'p'), REG_BINARY)); // a record of 500 bytes
    seeds.push_back(Encode(std::string(469, 'q'), REG_BINARY)); // and of 501
    seeds.push_back(Encode(std::string(600, '\0'), 0xFFFFFFFFu));
    // A sound record with no payload at all.
    std::string empty(kProtectedRecordHeaderSize, '\0');
    std::memcpy(&empty[0], "KVLT", 4);
    StoreLe32(empty, kProtectedRecordVersionOffset, kProtectedRecordVersion);
    Seal(empty);
    seeds.push_back(empty);
    return seeds;
}

// What the record format makes of a record: 0 when sound, else 13.
DWORD FormatVerdict(const std::string &record)
{
    if (record.size() < kProtectedRecordHeaderSize)
        return ERROR_INVALID_DATA;
    BYTE digest[kProtectedRecordDigestSize];
    if (!RecordDigest(record, digest) ||
        std::memcmp(digest, record.data() + kProtectedRecordDigestOffset, kProtectedRecordDigestSize) != 0)
        return ERROR_INVALID_DATA;
    const BYTE *pBytes = reinterpret_cast<const BYTE *>(record.data());
    if (Le32(pBytes + kProtectedRecordLengthOffset) != record.size() - kProtectedRecordHeaderSize)
        return ERROR_INVALID_DATA;
    if (std::memcmp(pBytes, "KVLT", 4) != 0)
        return ERROR_INVALID_DATA;
    return ERROR_SUCCESS;
}

std::string Number(DWORD dwValue)
{
    char szText[16];
    std::snprintf(szText, sizeof szText, "%lu", static_cast<unsigned long>(dwValue));
    return szText;
}

class RecordCheck
{
public:
    RecordCheck() : m_data(MaxRecordBytes) {}

    // How often each result came back.
    const std::map<DWORD, uint64_t> &Results() const { return m_results; }

    std::string operator()(const char *pData, size_t nBytes, XorShift32 &random)
    {
        // The loop placed the input; the decoder writes into the record, so
        // the copy kept here is what the record was.
        const std::string record(pData, nBytes);
        BYTE *pRecord = reinterpret_cast<BYTE *>(const_cast<char *>(pData));

        // Each place present or not; the data place of a random capacity,
        // ending at its own guard page.
        const bool bType = !random.OneIn(4);
        const bool bSize = !random.OneIn(4);
        const bool bData = !random.OneIn(4);
        const DWORD cbPayload = nBytes >= kProtectedRecordHeaderSize
                                    ? Le32(reinterpret_cast<const BYTE *>(record.data()) + kProtectedRecordLengthOffset)
                                    : 0;
        DWORD cbCapacity = random.Below(static_cast<uint32_t>(nBytes) + 2);
        if (random.OneIn(2) && cbPayload <= MaxRecordBytes)
            cbCapacity = cbPayload; // exactly enough
        if (cbCapacity > m_data.Capacity())
            cbCapacity = static_cast<DWORD>(m_data.Capacity());
        BYTE *pDataPlace = m_data.End() - cbCapacity;
        std::memset(pDataPlace, Untouched, cbCapacity);
        DWORD dwType = 0xA5A5A5A5u;
        DWORD cbData = cbCapacity;

        const DWORD dwResult = DecodeProtectedRecord(pRecord, static_cast<DWORD>(nBytes), bType ? &dwType : nullptr,
                                                     bData ? pDataPlace : nullptr, bSize ? &cbData : nullptr);

        DWORD dwExpected = FormatVerdict(record);
        if (dwExpected == ERROR_SUCCESS && bSize && bData)
            dwExpected = cbPayload > cbCapacity ? ERROR_MORE_DATA
                         : cbPayload == 0       ? ERROR_DECRYPTION_FAILED
                                                : ERROR_SUCCESS;
        ++m_results[dwResult];
        if (dwResult != dwExpected)
            return "result " + Number(dwResult) + ", the format says " + Number(dwExpected);
        if (nBytes >= kProtectedRecordHeaderSize) {
            for (DWORD i = 0; i < kProtectedRecordDigestSize; ++i)
                if (pRecord[kProtectedRecordDigestOffset + i] != 0)
                    return "digest field not zeroed";
        }
        const bool bSound = FormatVerdict(record) == ERROR_SUCCESS;
        const BYTE *pHeader = reinterpret_cast<const BYTE *>(record.data());
        if (bType && dwType != (bSound ? Le32(pHeader + kProtectedRecordTypeOffset) : 0xA5A5A5A5u))
            return "type place holds " + Number(dwType);
        if (bSize && cbData != (bSound ? cbPayload : cbCapacity))
            return "size place holds " + Number(cbData);

        // The data place: the payload on success, nothing otherwise, and
        // never a byte past the payload.
        const DWORD cbWritten = dwResult == ERROR_SUCCESS && bSize && bData ? cbPayload : 0;
        for (DWORD i = cbWritten; i < cbCapacity; ++i)
            if (pDataPlace[i] != Untouched)
                return "data place written at " + Number(i);
        if (cbWritten) {
            // Enciphered again, the payload gives back the record's bytes.
            std::string payload(reinterpret_cast<const char *>(pDataPlace), cbWritten);
            const std::string again = Encode(payload, Le32(pHeader + kProtectedRecordTypeOffset));
            if (again.size() != record.size() || again.compare(kProtectedRecordHeaderSize, std::string::npos, record,
                                                               kProtectedRecordHeaderSize, std::string::npos) != 0)
                return "deciphered payload does not encipher back to the record";
        }
        return std::string();
    }

private:
    GuardedBuffer m_data;
    std::map<DWORD, uint64_t> m_results;
};

// Every digest of the module acquires a CryptoAPI context; while nothing
// else holds the provider's library, each acquire loads it anew (8 ms under
// Wine, measured). Held loaded here, so the loop spends its time in the
// decoder rather than in the loader.
class ProviderLibrary
{
public:
    ProviderLibrary() : m_hModule(LoadLibraryA("rsaenh.dll")) {}

private:
    ScopedLibrary m_hModule;
};

TEST(ProtectedRecordInputs, ReferenceDigestIsMd5)
{
    // RFC 1321's own test suite, up to and past one block.
    struct
    {
        std::string text;
        const char *pszDigest;
    } cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                 {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                 {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
                 {std::string("1234567890") + "1234567890" + "1234567890" + "1234567890" + "1234567890" + "1234567890" +
                      "1234567890" + "1234567890",
                  "57edf4a22be3c955ac49da2e2107b67a"}};
    for (const auto &c : cases) {
        uint8_t digest[16];
        ReferenceMd5(c.text.data(), c.text.size(), digest);
        char szHex[33];
        for (int i = 0; i < 16; ++i)
            std::snprintf(szHex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_STREQ(szHex, c.pszDigest) << c.text;
    }
}

TEST(ProtectedRecordInputs, MutatedAndRandomRecordsGetTheFormatsAnswer)
{
    ProviderLibrary provider;
    for (const std::string &seed : RecordSeeds())
        ASSERT_FALSE(seed.empty()) << "a seed record could not be encoded";
    const uint32_t nSeed = LoopSeed(0x5EED0300u);
    Mutator mutator(nSeed, RecordSeeds(), {"KVLT", std::string("\x01\0\0\0", 4), std::string(16, '\0')},
                    MaxRecordBytes);
    GuardedBuffer buffer(MaxRecordBytes);
    RecordCheck check;
    // The input as the mutator made it, then: left as it is, given a length
    // field that matches its size, sealed again, or replaced by random bytes.
    XorShift32 shaping(nSeed ^ 0xA5A5A5A5u);
    RunInputLoop("protected record", nSeed, mutator, buffer, [&](const char *pData, size_t nBytes, XorShift32 &random) {
        std::string record(pData, nBytes);
        switch (shaping.Below(4)) {
        case 0:
            break;
        case 1:
            if (record.size() >= kProtectedRecordHeaderSize)
                StoreLe32(record, kProtectedRecordLengthOffset,
                          static_cast<DWORD>(record.size() - kProtectedRecordHeaderSize));
            Seal(record);
            break;
        case 2:
            Seal(record);
            break;
        default:
            record.resize(shaping.Below(80));
            for (char &c : record)
                c = static_cast<char>(shaping.Next() & 0xFF);
            break;
        }
        const BYTE *pPlaced = shaping.OneIn(2) ? buffer.PlaceAtEnd(record.data(), record.size())
                                               : buffer.PlaceAtStart(record.data(), record.size());
        return check(reinterpret_cast<const char *>(pPlaced), record.size(), random);
    });
    // Every way out of the decoder was taken, the sound one included.
    for (DWORD dwResult : {ERROR_SUCCESS, ERROR_INVALID_DATA, ERROR_MORE_DATA, ERROR_DECRYPTION_FAILED}) {
        const auto it = check.Results().find(dwResult);
        const uint64_t nSeen = it == check.Results().end() ? 0 : it->second;
        std::printf("protected record: result %lu for %llu inputs\n", static_cast<unsigned long>(dwResult),
                    static_cast<unsigned long long>(nSeen));
        EXPECT_NE(nSeen, 0u) << "no input reached result " << dwResult;
    }
}

} // namespace
