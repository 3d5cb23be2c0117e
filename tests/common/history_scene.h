// Scenes in the process's real send history: slots written directly, under
// the stats mutex, as no caller of the module could write them.
#pragma once

#include <string>
#include <vector>

#include "detection/send_history.h"

struct StoredMail
{
    std::string subject;
    UINT32 dwBodyCrc;
    INT32 tSent;
};

// Empties the whole shared region and stores the mails in it, oldest
// first; false when the stats mutex could not be had.
bool StoreMails(ravelgate::SendHistory *pHistory, const std::vector<StoredMail> &mails);
