#include "protected_record.h"

#include "builtin_keys.h"
#include "md5_digest.h"
#include "stream_cipher.h"

#include <cstring>

namespace {

const BYTE RecordTag[4] = {'K', 'V', 'L', 'T'};

void StoreLe32(BYTE *p, DWORD dwValue)
{
    p[0] = static_cast<BYTE>(dwValue);
    p[1] = static_cast<BYTE>(dwValue >> 8);
    p[2] = static_cast<BYTE>(dwValue >> 16);
    p[3] = static_cast<BYTE>(dwValue >> 24);
}

DWORD LoadLe32(const BYTE *p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

const BYTE *ProtectionKeyBytes()
{
    return reinterpret_cast<const BYTE *>(ProtectionKey);
}

} // namespace

DWORD EncodeProtectedRecord(const BYTE *pData, DWORD cbData, DWORD dwType, BYTE *pRecord, DWORD cbCapacity)
{
    // Compared without forming cbData + 32, which wraps for huge lengths.
    if (!pRecord || cbCapacity < ProtectedRecordHeaderSize || cbCapacity - ProtectedRecordHeaderSize < cbData)
        return ERROR_INSUFFICIENT_BUFFER;

    StreamCipher cipher(ProtectionKeyBytes(), ProtectionKeyLength, 1);
    if (!cipher.Encrypt(pData, pRecord + ProtectedRecordHeaderSize, cbData))
        return ERROR_ENCRYPTION_FAILED;

    std::memcpy(pRecord + ProtectedRecordTagOffset, RecordTag, sizeof(RecordTag));
    StoreLe32(pRecord + ProtectedRecordVersionOffset, ProtectedRecordVersion);
    StoreLe32(pRecord + ProtectedRecordLengthOffset, cbData);
    StoreLe32(pRecord + ProtectedRecordTypeOffset, dwType);

    BYTE *pDigestField = pRecord + ProtectedRecordDigestOffset;
    std::memset(pDigestField, 0, ProtectedRecordDigestSize);
    BYTE digest[Md5DigestSize];
    if (!Md5Digest(pRecord, cbData + ProtectedRecordHeaderSize, digest))
        return ERROR_ENCRYPTION_FAILED;
    std::memcpy(pDigestField, digest, Md5DigestSize);
    return ERROR_SUCCESS;
}

DWORD DecodeProtectedRecord(BYTE *pRecord, DWORD cbRecord, DWORD *pdwType, BYTE *pData, DWORD *pcbData)
{
    if (!pRecord || cbRecord < ProtectedRecordHeaderSize)
        return ERROR_INVALID_DATA;

    BYTE stored[ProtectedRecordDigestSize];
    BYTE *pDigestField = pRecord + ProtectedRecordDigestOffset;
    std::memcpy(stored, pDigestField, sizeof(stored));
    std::memset(pDigestField, 0, ProtectedRecordDigestSize);
    // A digest that cannot be computed proves nothing: treated as a mismatch.
    if (!Md5Verify(pRecord, cbRecord, stored))
        return ERROR_INVALID_DATA;

    const DWORD cbPayload = LoadLe32(pRecord + ProtectedRecordLengthOffset);
    if (cbRecord - ProtectedRecordHeaderSize != cbPayload)
        return ERROR_INVALID_DATA;
    if (std::memcmp(pRecord + ProtectedRecordTagOffset, RecordTag, sizeof(RecordTag)) != 0)
        return ERROR_INVALID_DATA;
    // The version is not examined: later writers stay readable.

    if (pdwType)
        *pdwType = LoadLe32(pRecord + ProtectedRecordTypeOffset);
    if (pcbData) {
        const DWORD cbCapacity = *pcbData;
        *pcbData = cbPayload;
        if (pData) {
            if (cbPayload > cbCapacity)
                return ERROR_MORE_DATA;
            StreamCipher cipher(ProtectionKeyBytes(), ProtectionKeyLength, 1);
            if (!cipher.Decrypt(pRecord + ProtectedRecordHeaderSize, pData, cbPayload))
                return ERROR_DECRYPTION_FAILED;
        }
    }
    return ERROR_SUCCESS;
}
