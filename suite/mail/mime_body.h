// Finding the text of a message: the first text/plain entity, walking
// multipart/* entities depth first.
#pragma once

#include "suite/mail/header_fields.h"
#include "suite/mail/transfer_decoding.h"

#include <string>
#include <string_view>
#include <vector>

namespace ravelmail {

// Deeper multipart nesting than this is not searched: it only serves to
// exhaust a parser.
constexpr int kMaxMimeDepth = 16;
// Parts of one multipart entity beyond this are not searched.
constexpr size_t kMaxMimeParts = 1024;

struct TextPart
{
    std::string_view content; // still transfer-encoded
    std::string charset;      // as written; empty when not given
    TransferEncoding encoding = TransferEncoding::Identity;
};

// The bodies of the parts of a multipart body with the given boundary;
// without a closing delimiter the last part runs to the end of the body.
std::vector<std::string_view> SplitMultipart(std::string_view body, std::string_view boundary);

// The first text/plain entity of a message. An entity without Content-Type
// (or with one that cannot be parsed) is text/plain, except a part of a
// multipart/digest, which is a message/rfc822. False when there is none.
bool FindFirstTextPlain(const HeaderSection &message, TextPart &part);
// The first text/html entity, by the same walk: the body of an e-mail that
// has no plain text.
bool FindFirstTextHtml(const HeaderSection &message, TextPart &part);

} // namespace ravelmail
