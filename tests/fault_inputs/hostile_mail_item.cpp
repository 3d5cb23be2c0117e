/*
 * Implements a scripted COM mail item: tests give each step a text, an action and a failure code,
 * and the interface calls play them back. A call that belongs to a step is recorded in m_calls
 * first, then Misbehave turns the step's plan into a fault, a failure or a success code; data is
 * handed out only on success, apart from the unterminated fills. The step's enum value is the
 * index into m_plans, so Other has no plan. The object lives on the heap and deletes itself when
 * its last reference goes.
 */
#include "hostile_mail_item.h"

#include <cstring>

namespace faultinputs {

namespace {

MailStep StepOfProperty(LONG nPropertyId)
{
    switch (nPropertyId) {
    case MailPropertyBody:
        return MailStep::Body;
    case MailPropertySubject:
        return MailStep::Subject;
    case MailPropertyRecipients:
        return MailStep::Recipients;
    default:
        return MailStep::Other;
    }
}

} // namespace

HostileMailItem *HostileMailItem::Create()
{
    return new HostileMailItem();
}

void HostileMailItem::SetText(MailStep step, const std::string &text)
{
    // Other equals MailStepCount, so as an index it would land one past the last plan.
    if (step != MailStep::Other)
        m_plans[static_cast<int>(step)].text = text;
}

void HostileMailItem::SetAction(MailStep step, MailAction action, HRESULT hrFailure)
{
    if (step == MailStep::Other)
        return;
    m_plans[static_cast<int>(step)].action = action;
    m_plans[static_cast<int>(step)].hrFailure = hrFailure;
}

// Puts back the action only: texts, failure codes, the sent time and the recorded calls stay as
// they were.
void HostileMailItem::Reset()
{
    for (StepPlan &plan : m_plans)
        plan.action = MailAction::Answer;
}

HRESULT HostileMailItem::Misbehave(const StepPlan &plan)
{
    if (plan.action == MailAction::NullWrite) {
        // Both the pointer and the target volatile, so the store stays.
        volatile char *volatile pNowhere = nullptr;
        *pNowhere = 'X';
    }
    if (plan.action == MailAction::Fail || plan.action == MailAction::UnterminatedFail)
        return plan.hrFailure;
    return plan.action == MailAction::AnswerPositive ? S_FALSE : S_OK;
}

HRESULT STDMETHODCALLTYPE HostileMailItem::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_MailItem)) {
        m_calls.push_back(MailStep::QueryMailItem);
        const StepPlan &plan = m_plans[static_cast<int>(MailStep::QueryMailItem)];
        const HRESULT hr = Misbehave(plan);
        if (FAILED(hr))
            return hr;
        *ppv = static_cast<MailItem *>(this);
        AddRef();
        return hr;
    }
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<MailItem *>(this);
        AddRef();
        return S_OK;
    }
    m_calls.push_back(MailStep::Other);
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE HostileMailItem::AddRef()
{
    return InterlockedIncrement(&m_nRefs);
}

ULONG STDMETHODCALLTYPE HostileMailItem::Release()
{
    const LONG nRefs = InterlockedDecrement(&m_nRefs);
    if (nRefs == 0)
        delete this;
    // The local count is returned because m_nRefs is gone once the object has deleted itself.
    return nRefs;
}

HRESULT STDMETHODCALLTYPE HostileMailItem::GetText(LONG nPropertyId, char **ppszText, ULONG cbText)
{
    const MailStep step = StepOfProperty(nPropertyId);
    m_calls.push_back(step);
    if (step == MailStep::Other || !ppszText || !*ppszText || cbText == 0)
        return E_INVALIDARG;
    const StepPlan &plan = m_plans[static_cast<int>(step)];
    char *pszText = *ppszText;
    if (plan.action == MailAction::Unterminated || plan.action == MailAction::UnterminatedFail) {
        // Every byte the caller gave, and not one more.
        const std::string &fill = plan.text.empty() ? std::string("x") : plan.text;
        // The text repeats from its start: "ab" into 5 bytes gives "ababa". The fill comes before
        // Misbehave, so the buffer is full even when the call then fails.
        for (ULONG i = 0; i < cbText; ++i)
            pszText[i] = fill[i % fill.size()];
        return Misbehave(plan);
    }
    const HRESULT hr = Misbehave(plan);
    if (FAILED(hr))
        return hr;
    // One byte is kept for the NUL: 10 bytes of text into a buffer of 4 give 3 bytes and the
    // terminator.
    const size_t nCopy = plan.text.size() < cbText ? plan.text.size() : cbText - 1;
    std::memcpy(pszText, plan.text.data(), nCopy);
    pszText[nCopy] = '\0';
    return hr;
}

HRESULT STDMETHODCALLTYPE HostileMailItem::GetTime(LONG *ptSent)
{
    m_calls.push_back(MailStep::Time);
    if (!ptSent)
        return E_POINTER;
    const HRESULT hr = Misbehave(m_plans[static_cast<int>(MailStep::Time)]);
    if (FAILED(hr))
        return hr;
    *ptSent = m_tSent;
    return hr;
}

} // namespace faultinputs
