// ComPtr's reference counting, counted by an object of the test's own: what
// CopyTo and As hand out is one reference, and every answer that hands out
// nothing leaves the count where it was, also when the object answers
// carelessly. Attach, Receive and moves give back what they replace.
#include "support/com_ptr.h"

#include <gtest/gtest.h>

#include <utility>

#include "counted_object.h"

namespace {

using ravelgate::ComPtr;
using supporttest::CountedObject;
using supporttest::QueryAnswer;

// What CopyTo writes over: a pointer that must not survive a failure.
void *const kUnwritten = reinterpret_cast<void *>(0x5A5A5A5A);

struct CopyCase
{
    const char *pszName;
    QueryAnswer eAnswer;
    const IID *pIid;
    HRESULT hr;
    bool bHandedOut;
};

const CopyCase kCopyCases[] = {
    {"the interface asked for", QueryAnswer::Honest, &IID_IPersist, S_OK, true},
    {"IUnknown", QueryAnswer::Honest, &IID_IUnknown, S_OK, true},
    {"an interface the object lacks", QueryAnswer::Honest, &IID_IDispatch, E_NOINTERFACE, false},
    {"success without an interface", QueryAnswer::SuccessWithoutInterface, &IID_IPersist, E_NOINTERFACE, false},
    {"failure with a reference", QueryAnswer::FailureWithInterface, &IID_IPersist, E_NOINTERFACE, false},
};

TEST(ComPtrTest, CopyToHandsOutOneReferenceOrNone)
{
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(c.pszName);
        CountedObject object(c.eAnswer);
        {
            ComPtr<IPersist> held;
            held.Attach(object.Referenced());
            void *pv = kUnwritten;
            EXPECT_EQ(c.hr, held.CopyTo(*c.pIid, &pv));
            EXPECT_EQ(c.bHandedOut, pv != nullptr);
            EXPECT_NE(kUnwritten, pv);
            EXPECT_EQ(c.bHandedOut ? 2 : 1, object.References());
            if (pv)
                static_cast<IUnknown *>(pv)->Release();
        }
        EXPECT_EQ(0, object.References());
    }
}

TEST(ComPtrTest, CopyToFromAnEmptyPointerOrIntoNothingCountsNothing)
{
    ComPtr<IPersist> empty;
    void *pv = kUnwritten;
    EXPECT_EQ(E_NOINTERFACE, empty.CopyTo(IID_IUnknown, &pv));
    EXPECT_EQ(nullptr, pv);

    CountedObject object;
    ComPtr<IPersist> held;
    held.Attach(object.Referenced());
    EXPECT_EQ(E_POINTER, held.CopyTo(IID_IUnknown, nullptr));
    EXPECT_EQ(1, object.References());
}

TEST(ComPtrTest, AsHoldsOneReferenceForItsLifeOrNoneAtAll)
{
    for (const CopyCase &c : kCopyCases) {
        SCOPED_TRACE(c.pszName);
        CountedObject object(c.eAnswer);
        ComPtr<IUnknown> held;
        held.Attach(object.Referenced());
        {
            ComPtr<IPersist> other = held.As<IPersist>(*c.pIid);
            EXPECT_EQ(c.bHandedOut, static_cast<bool>(other));
            EXPECT_EQ(c.bHandedOut ? 2 : 1, object.References());
        }
        EXPECT_EQ(1, object.References());
        held.Reset();
        EXPECT_EQ(0, object.References());
    }
}

TEST(ComPtrTest, AttachReceiveAndMovesGiveBackWhatTheyReplace)
{
    CountedObject first;
    CountedObject second;
    ComPtr<IPersist> held;
    held.Attach(first.Referenced());
    held.Attach(second.Referenced());
    EXPECT_EQ(0, first.References());
    EXPECT_EQ(1, second.References());

    IPersist **ppSlot = held.Receive();
    EXPECT_EQ(0, second.References());
    ASSERT_NE(nullptr, ppSlot);
    EXPECT_EQ(nullptr, *ppSlot);
    *ppSlot = first.Referenced();
    EXPECT_EQ(&first, held.Get());

    // A move hands the reference on without counting it again.
    ComPtr<IPersist> moved(std::move(held));
    EXPECT_EQ(nullptr, held.Get());
    EXPECT_EQ(1, first.References());

    ComPtr<IPersist> other;
    other.Attach(second.Referenced());
    other = std::move(moved);
    EXPECT_EQ(0, second.References());
    EXPECT_EQ(1, first.References());
    other.Reset();
    EXPECT_EQ(0, first.References());
}

} // namespace
