/*
 * Builds ForeignObject instances on the heap, using plain throwing new.
 */
#include "fakes/foreign_object.h"

namespace fakes {

ForeignObject *ForeignObject::Create()
{
    return new ForeignObject();
}

} // namespace fakes
