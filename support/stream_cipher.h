// Keyed byte-stream cipher of protected values: the RC4 generator, with
// plain-text feedback and a configurable number of generator byte pairs per
// data byte.
#pragma once

#include <windows.h>

namespace ravelgate {

class StreamCipher
{
public:
    // A null key or a length below 1 selects DefaultStreamKey; rounds below 1
    // count as 1.
    StreamCipher(const BYTE *pKey, DWORD cbKey, int nRounds = 1);
    ~StreamCipher();
    StreamCipher(const StreamCipher &) = delete;
    StreamCipher &operator=(const StreamCipher &) = delete;

    // Next generator byte; 0 while the cipher is not keyed.
    BYTE NextByte();

    // False for null buffers or a count of 0. Source and destination may be
    // the same buffer.
    bool Encrypt(const BYTE *pSource, BYTE *pDestination, DWORD nCount);
    // Also false when the scratch arrays could not be allocated.
    bool Decrypt(const BYTE *pSource, BYTE *pDestination, DWORD nCount);

private:
    static constexpr int InlineRounds = 5;

    void Schedule(const BYTE *pKey, DWORD cbKey);

    bool m_bKeyed = false;
    BYTE m_S[256];
    BYTE m_i = 0;
    BYTE m_j = 0;
    int m_nRounds = 1;
    BYTE *m_pX = nullptr;
    BYTE *m_pY = nullptr;
    BYTE m_f = 0;
    // x and y live here up to InlineRounds; beyond, one heap block holds both.
    BYTE m_inlineX[InlineRounds];
    BYTE m_inlineY[InlineRounds];
    BYTE *m_pHeapScratch = nullptr;
};

} // namespace ravelgate
