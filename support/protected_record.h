// The stored form of a protected registry value: a 32-byte header (tag
// "KVLT", version, payload length, registry type, MD5 digest of the whole
// record taken with the digest field zeroed) followed by the enciphered
// payload.
#pragma once

#include <windows.h>

namespace ravelgate {

constexpr DWORD kProtectedRecordHeaderSize = 32;
constexpr DWORD kProtectedRecordTagOffset = 0;
constexpr DWORD kProtectedRecordVersionOffset = 4;
constexpr DWORD kProtectedRecordLengthOffset = 8;
constexpr DWORD kProtectedRecordTypeOffset = 12;
constexpr DWORD kProtectedRecordDigestOffset = 16;
constexpr DWORD kProtectedRecordDigestSize = 16;
constexpr DWORD kProtectedRecordVersion = 1;

// Builds the record of cbData bytes of pData with registry type dwType in
// pRecord (capacity cbCapacity, at least cbData + 32). Returns 0,
// ERROR_INSUFFICIENT_BUFFER or ERROR_ENCRYPTION_FAILED.
DWORD EncodeProtectedRecord(const BYTE *pData, DWORD cbData, DWORD dwType, BYTE *pRecord, DWORD cbCapacity);

// Checks the cbRecord bytes of pRecord (zeroing its digest field while doing
// so) and, when they are sound, stores the type in *pdwType and the payload
// length in *pcbData and deciphers the payload into pData when *pcbData
// allows. Each place may be null; pData is only written when pcbData is
// given. Returns 0, ERROR_INVALID_DATA, ERROR_MORE_DATA or
// ERROR_DECRYPTION_FAILED.
DWORD DecodeProtectedRecord(BYTE *pRecord, DWORD cbRecord, DWORD *pdwType, BYTE *pData, DWORD *pcbData);

} // namespace ravelgate
