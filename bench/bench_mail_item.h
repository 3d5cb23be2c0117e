// The e-mail the benchmarks hand to the verdict call: a minimal in-process
// mail item that serves a subject, a body, a recipient list and a send
// time, and does nothing else, so its own cost stays out of the figures.
#pragma once

#include <ravelgate/ravelgate.h>

#include "support/com_object.h"

#include <string>

namespace bench {

class BenchMailItem final : public ravelgate::ComObject<BenchMailItem, MailItem>
{
public:
    // Starts with one reference, owned by the caller.
    static BenchMailItem *Create();

    // Set between calls, never during one.
    void Set(const std::string &subject, const std::string &body, const std::string &recipients, LONG tSent);

    // MailItem
    HRESULT STDMETHODCALLTYPE GetText(LONG nPropertyId, char **ppszText, ULONG cbText) override;
    HRESULT STDMETHODCALLTYPE GetTime(LONG *ptSent) override;

private:
    friend class ravelgate::ComObject<BenchMailItem, MailItem>;
    BenchMailItem() = default;
    ~BenchMailItem() = default;
    BenchMailItem(const BenchMailItem &) = delete;
    BenchMailItem &operator=(const BenchMailItem &) = delete;

    std::string m_subject;
    std::string m_body;
    std::string m_recipients;
    LONG m_tSent = 0;
};

} // namespace bench
