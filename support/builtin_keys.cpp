#include "builtin_keys.h"

namespace ravelgate {

// Both texts come from the build (support/CMakeLists.txt), which holds the
// default values and checks an override for the braced GUID form.
#if !defined(RAVELGATE_PROTECTION_KEY) || !defined(RAVELGATE_DEFAULT_STREAM_KEY)
#error "builtin_keys.cpp is compiled with the keys from support/CMakeLists.txt"
#endif

static_assert(sizeof(RAVELGATE_PROTECTION_KEY) == kBuiltinKeyLength + 1, "protection key must be 38 characters");
static_assert(sizeof(RAVELGATE_DEFAULT_STREAM_KEY) == kBuiltinKeyLength + 1,
              "default stream key must be 38 characters");

// The arrays keep the literal's terminating zero; the key is the first 38 bytes.
extern const char ProtectionKey[] = RAVELGATE_PROTECTION_KEY;
extern const char DefaultStreamKey[] = RAVELGATE_DEFAULT_STREAM_KEY;

} // namespace ravelgate
