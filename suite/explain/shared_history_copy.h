// A copy of the module's shared history, taken under its stats mutex and
// looked at afterwards, so no other process waits while it is read.
#pragma once

#include "detection/history_region.h"
#include "suite/base/failure.h"

#include <memory>
#include <string>
#include <vector>

namespace ravelexplain {

// The region's bytes as another process left them. False (with a reason)
// when the region or its mutex could not be had.
bool CopySharedHistory(ravelgate::HistoryImage *pImage, ravelbase::Failure *pFailure);

// What in an image no process of the module writes: an impossible count,
// a subject without its terminator, a length that disagrees with the text,
// a used slot behind the count. Empty for a sound image.
std::vector<std::string> SpoiledParts(const ravelgate::HistoryImage &image);

// Empties the shared history under its mutex; the count it held, -1 when
// that was no valid count. False when the region could not be had.
bool EmptySharedHistory(int *pnDropped, ravelbase::Failure *pFailure);

} // namespace ravelexplain
