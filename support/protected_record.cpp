/*
 * Turns a payload into a self-checking record and back. Encoding enciphers the payload behind the
 * header, fills in the header and takes the digest last, so the digest covers the ciphertext and
 * decoding can reject a damaged record before deciphering anything. Both directions start a fresh
 * cipher with the same key and round count; changing either on one side makes stored records
 * unreadable.
 */
#include "protected_record.h"

#include "builtin_keys.h"
#include "md5_digest.h"
#include "stream_cipher.h"

#include <cstring>

namespace ravelgate {

namespace {

const BYTE kRecordTag[4] = {'K', 'V', 'L', 'T'};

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
    if (!pRecord || cbCapacity < kProtectedRecordHeaderSize || cbCapacity - kProtectedRecordHeaderSize < cbData)
        return ERROR_INSUFFICIENT_BUFFER;

    StreamCipher cipher(ProtectionKeyBytes(), kProtectionKeyLength, 1);
    // Encrypt refuses a null pData and a length of 0, so an empty payload ends here and not in a
    // bare header.
    if (!cipher.Encrypt(pData, pRecord + kProtectedRecordHeaderSize, cbData))
        return ERROR_ENCRYPTION_FAILED;

    std::memcpy(pRecord + kProtectedRecordTagOffset, kRecordTag, sizeof(kRecordTag));
    StoreLe32(pRecord + kProtectedRecordVersionOffset, kProtectedRecordVersion);
    StoreLe32(pRecord + kProtectedRecordLengthOffset, cbData);
    StoreLe32(pRecord + kProtectedRecordTypeOffset, dwType);

    BYTE *pDigestField = pRecord + kProtectedRecordDigestOffset;
    // The digest is computed while its own field is zero. The decoder zeroes the field in the same
    // way, or the two would not match.
    std::memset(pDigestField, 0, kProtectedRecordDigestSize);
    BYTE digest[kMd5DigestSize];
    if (!Md5Digest(pRecord, cbData + kProtectedRecordHeaderSize, digest))
        return ERROR_ENCRYPTION_FAILED;
    std::memcpy(pDigestField, digest, kMd5DigestSize);
    return ERROR_SUCCESS;
}

DWORD DecodeProtectedRecord(BYTE *pRecord, DWORD cbRecord, DWORD *pdwType, BYTE *pData, DWORD *pcbData)
{
    if (!pRecord || cbRecord < kProtectedRecordHeaderSize)
        return ERROR_INVALID_DATA;

    BYTE stored[kProtectedRecordDigestSize];
    BYTE *pDigestField = pRecord + kProtectedRecordDigestOffset;
    // The stored digest is saved before its field is wiped. The field is not restored, so a second
    // decode of the same buffer would compare against zeros.
    std::memcpy(stored, pDigestField, sizeof(stored));
    std::memset(pDigestField, 0, kProtectedRecordDigestSize);
    // A digest that cannot be computed proves nothing: treated as a mismatch.
    if (!Md5Verify(pRecord, cbRecord, stored))
        return ERROR_INVALID_DATA;

    const DWORD cbPayload = LoadLe32(pRecord + kProtectedRecordLengthOffset);
    // The size check above keeps this subtraction from wrapping. A record of 42 bytes must state a
    // payload of exactly 10.
    if (cbRecord - kProtectedRecordHeaderSize != cbPayload)
        return ERROR_INVALID_DATA;
    if (std::memcmp(pRecord + kProtectedRecordTagOffset, kRecordTag, sizeof(kRecordTag)) != 0)
        return ERROR_INVALID_DATA;
    // The version is not examined: later writers stay readable.

    if (pdwType)
        *pdwType = LoadLe32(pRecord + kProtectedRecordTypeOffset);
    if (pcbData) {
        // The capacity is read before the length replaces it. With a capacity of 8 and a payload
        // of 10, the caller gets ERROR_MORE_DATA and finds 10 in *pcbData; with pData null it gets
        // the length and success.
        const DWORD cbCapacity = *pcbData;
        *pcbData = cbPayload;
        if (pData) {
            if (cbPayload > cbCapacity)
                return ERROR_MORE_DATA;
            StreamCipher cipher(ProtectionKeyBytes(), kProtectionKeyLength, 1);
            if (!cipher.Decrypt(pRecord + kProtectedRecordHeaderSize, pData, cbPayload))
                return ERROR_DECRYPTION_FAILED;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace ravelgate
