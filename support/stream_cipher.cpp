/*
 * Enciphers and deciphers bytes with a generator whose state runs on from byte to byte and from
 * call to call. The constructor schedules the key and draws one byte to start the feedback m_f,
 * into which each plain byte is then XORed. Both sides therefore need the same key, the same
 * rounds and the data in the same order, each starting from a fresh object.
 */
#include "stream_cipher.h"

#include "builtin_keys.h"

#include <cstdlib>

namespace ravelgate {

StreamCipher::StreamCipher(const BYTE *pKey, DWORD cbKey, int nRounds)
{
    m_nRounds = nRounds > 1 ? nRounds : 1;
    // Only Decrypt uses these arrays; Encrypt applies each pair as it is drawn.
    if (m_nRounds <= InlineRounds) {
        m_pX = m_inlineX;
        m_pY = m_inlineY;
    } else {
        // 2 * INT_MAX still fits a 32-bit size_t. A failed allocation leaves
        // both arrays missing, and Decrypt refuses.
        const size_t cbScratch = 2 * static_cast<size_t>(m_nRounds);
        m_pHeapScratch = static_cast<BYTE *>(std::malloc(cbScratch));
        if (m_pHeapScratch) {
            m_pX = m_pHeapScratch;
            m_pY = m_pHeapScratch + m_nRounds;
        }
    }

    if (!pKey || cbKey < 1) {
        pKey = reinterpret_cast<const BYTE *>(DefaultStreamKey);
        cbKey = kDefaultStreamKeyLength;
    }
    // The key length is at least 1 here, which the modulo in Schedule relies on. Scheduling must
    // precede the first NextByte, which would otherwise return 0.
    Schedule(pKey, cbKey);
    m_f = NextByte();
}

StreamCipher::~StreamCipher()
{
    std::free(m_pHeapScratch);
}

void StreamCipher::Schedule(const BYTE *pKey, DWORD cbKey)
{
    for (int k = 0; k < 256; ++k)
        m_S[k] = static_cast<BYTE>(k);
    BYTE j = 0;
    for (DWORD n = 0; n < 256; ++n) {
        j = static_cast<BYTE>(j + m_S[n] + pKey[n % cbKey]);
        const BYTE t = m_S[n];
        m_S[n] = m_S[j];
        m_S[j] = t;
    }
    m_i = 0;
    m_j = 0;
    m_bKeyed = true;
}

BYTE StreamCipher::NextByte()
{
    if (!m_bKeyed)
        return 0;
    m_i = static_cast<BYTE>(m_i + 1);
    m_j = static_cast<BYTE>(m_j + m_S[m_i]);
    const BYTE t = m_S[m_i];
    m_S[m_i] = m_S[m_j];
    m_S[m_j] = t;
    return m_S[static_cast<BYTE>(m_S[m_i] + m_S[m_j])];
}

bool StreamCipher::Encrypt(const BYTE *pSource, BYTE *pDestination, DWORD nCount)
{
    if (!pSource || !pDestination || nCount == 0)
        return false;
    for (DWORD n = 0; n < nCount; ++n) {
        // The feedback takes in the plain byte before it is used. With m_f 0x10, plain byte 0x41,
        // a 0x0F and b 0xF0, m_f becomes 0x51 and c is 0x5E + 0xF0, cut to 0x4E.
        m_f ^= pSource[n];
        BYTE a = NextByte();
        BYTE b = NextByte();
        BYTE c = static_cast<BYTE>((a ^ m_f) + b);
        for (int r = 1; r < m_nRounds; ++r) {
            a = NextByte();
            b = NextByte();
            c = static_cast<BYTE>((c ^ a) + b);
        }
        pDestination[n] = c;
    }
    return true;
}

bool StreamCipher::Decrypt(const BYTE *pSource, BYTE *pDestination, DWORD nCount)
{
    if (!pSource || !pDestination || nCount == 0 || !m_pX || !m_pY)
        return false;
    for (DWORD n = 0; n < nCount; ++n) {
        // Pairs must be drawn in the order Encrypt drew them but undone from last to first, so
        // they are collected beforehand.
        for (int r = 0; r < m_nRounds; ++r) {
            m_pX[r] = NextByte();
            m_pY[r] = NextByte();
        }
        BYTE c = pSource[n];
        for (int r = m_nRounds - 1; r >= 1; --r)
            c = static_cast<BYTE>(static_cast<BYTE>(c - m_pY[r]) ^ m_pX[r]);
        // Here m_f still lacks this byte: 0x4E - 0xF0 gives 0x5E, XOR 0x0F gives 0x51, and XOR the
        // old m_f 0x10 gives back 0x41.
        const BYTE p = static_cast<BYTE>(static_cast<BYTE>(c - m_pY[0]) ^ m_pX[0] ^ m_f);
        pDestination[n] = p;
        m_f ^= p;
    }
    return true;
}

} // namespace ravelgate
