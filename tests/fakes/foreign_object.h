// A COM object that offers only IUnknown: stands for whatever a host might
// pass that is not a mail item.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "support/com_object.h"

namespace fakes {

class ForeignObject final : public ravelgate::ComObject<ForeignObject, IUnknown>
{
public:
    // Starts with one reference, owned by the caller.
    static ForeignObject *Create();

    using ComObject::RefCount;

private:
    friend class ravelgate::ComObject<ForeignObject, IUnknown>;
    ForeignObject() = default;
    ~ForeignObject() = default;
};

} // namespace fakes
