// An MD5 (RFC 1321) of the tests' own, independent of the module's: the
// record loop seals and judges records with it, so the decoder's digest
// check is compared with a second implementation rather than with itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace faultinputs {

void ReferenceMd5(const void *pData, size_t nBytes, uint8_t digest[16]);

} // namespace faultinputs
