// MD5 digests (RFC 1321) through the operating system's CryptoAPI, where
// the system has it.
#pragma once

#include <windows.h>

namespace ravelgate {

constexpr DWORD kMd5DigestSize = 16;

// MD5 of cbData bytes of pData into the 16 bytes of pDigest; zero bytes are
// allowed (pData may then be null). False when the system cannot compute it.
bool Md5Hash(const BYTE *pData, DWORD cbData, BYTE *pDigest);

// The digest of protected values: like Md5Hash, but an empty or null input
// is refused.
bool Md5Digest(const BYTE *pData, DWORD cbData, BYTE *pDigest);

// True only when the digest of the data can be computed and equals the 16
// bytes of pExpected.
bool Md5Verify(const BYTE *pData, DWORD cbData, const BYTE *pExpected);

} // namespace ravelgate
