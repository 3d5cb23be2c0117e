// UniqueResource and ClosedBy: the caller's last-error code survives every
// path that closes, Receive frees what it replaces, INVALID_HANDLE_VALUE is
// empty exactly where an owner says so, a closer of any result type is
// judged as its kind says, and the security package's credentials are owned
// like any other handle.
#include "support/unique_resource.h"

#include "support/security_handles.h"
#include <schannel.h>

#include <gtest/gtest.h>

#include <utility>

namespace {

using ravelgate::ClosedBy;
using ravelgate::ClosedWhen;
using ravelgate::UniqueResource;

const HANDLE kFirst = reinterpret_cast<HANDLE>(0x1000);
const HANDLE kSecond = reinterpret_cast<HANDLE>(0x2000);
// What a caller's failing call left in the thread's last error.
const DWORD kCallersError = ERROR_FILE_NOT_FOUND;

// What the test closers saw. They also set the last error, as a real closer
// may on its way through the system.
int g_nClosed = 0;
HANDLE g_hLastClosed = nullptr;

void Closing(HANDLE h)
{
    ++g_nClosed;
    g_hLastClosed = h;
    SetLastError(ERROR_INVALID_HANDLE);
}

BOOL WINAPI CloseAndSucceed(HANDLE h)
{
    Closing(h);
    return TRUE;
}
BOOL WINAPI CloseAndFail(HANDLE h)
{
    Closing(h);
    return FALSE;
}
LONG WINAPI CloseWithSuccessCode(HANDLE h)
{
    Closing(h);
    return ERROR_SUCCESS;
}
LONG WINAPI CloseWithErrorCode(HANDLE h)
{
    Closing(h);
    return ERROR_ACCESS_DENIED;
}
void WINAPI CloseSilently(HANDLE h)
{
    Closing(h);
}

using Noisy = UniqueResource<ClosedBy<HANDLE, &CloseAndSucceed>>;
using NoisyInvalidIsEmpty = UniqueResource<ClosedBy<HANDLE, &CloseAndSucceed, ClosedWhen::NonZero, true>>;

class UniqueResourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_nClosed = 0;
        g_hLastClosed = nullptr;
    }
};

struct ClosingPath
{
    const char *pszName;
    void (*pfnRun)(); // starts from an owner of kFirst
    int nClosed;      // closes the path makes, its owners' ends included
};

const ClosingPath kClosingPaths[] = {
    {"Reset", [] { Noisy(kFirst).Reset(); }, 1},
    {"Attach over a held value",
     [] {
         Noisy held(kFirst);
         held.Attach(kSecond);
     },
     2},
    {"move assignment over a held value",
     [] {
         Noisy held(kFirst);
         Noisy other(kSecond);
         held = std::move(other);
     },
     2},
    {"Receive", [] { *Noisy(kFirst).Receive() = nullptr; }, 1},
    {"destruction", [] { Noisy held(kFirst); }, 1},
};

TEST_F(UniqueResourceTest, TheCallersLastErrorSurvivesEveryClose)
{
    for (const ClosingPath &path : kClosingPaths) {
        SCOPED_TRACE(path.pszName);
        g_nClosed = 0;
        SetLastError(kCallersError);
        path.pfnRun();
        EXPECT_EQ(kCallersError, GetLastError());
        EXPECT_EQ(path.nClosed, g_nClosed);
    }
}

TEST_F(UniqueResourceTest, AMoveHandsTheValueOnWithoutClosing)
{
    Noisy held(kFirst);
    Noisy moved(std::move(held));
    EXPECT_FALSE(held);
    EXPECT_EQ(kFirst, moved.Get());
    EXPECT_EQ(0, g_nClosed);
}

TEST_F(UniqueResourceTest, ReceiveFreesTheOldValueAndHandsOutAnEmptySlot)
{
    Noisy held(kFirst);
    HANDLE *pSlot = held.Receive();
    EXPECT_EQ(1, g_nClosed);
    EXPECT_EQ(kFirst, g_hLastClosed);
    ASSERT_NE(nullptr, pSlot);
    EXPECT_EQ(nullptr, *pSlot);
    *pSlot = kSecond;
    EXPECT_EQ(kSecond, held.Get());
    EXPECT_EQ(1, g_nClosed);

    Noisy empty;
    empty.Receive();
    EXPECT_EQ(1, g_nClosed); // nothing held, nothing closed
}

TEST_F(UniqueResourceTest, ReceiveClosesTheRealHandleItReplaces)
{
    // A named event is gone once its only handle is closed: opening it by
    // name then fails.
    char szName[64];
    wsprintfA(szName, "Local\\ravelgate-receive-test-%lu", GetCurrentProcessId());
    ravelgate::ScopedHandle held(CreateEventA(nullptr, TRUE, FALSE, szName));
    ASSERT_TRUE(held);
    ravelgate::ScopedHandle other(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(other);
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), other.Get(), GetCurrentProcess(), held.Receive(), 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(held);
    ravelgate::ScopedHandle reopened(OpenEventA(SYNCHRONIZE, FALSE, szName));
    EXPECT_FALSE(reopened);
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(UniqueResourceTest, AFailingCloseIsReportedAndLeavesTheCallersError)
{
    HANDLE hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hEvent);
    ASSERT_TRUE(CloseHandle(hEvent));
    // Closed already: CloseHandle refuses it.
    ravelgate::ScopedHandle stale(hEvent);
    SetLastError(kCallersError);
    EXPECT_FALSE(stale.Reset());
    EXPECT_EQ(kCallersError, GetLastError());
    EXPECT_FALSE(stale);
}

// Whether an owner's traits take INVALID_HANDLE_VALUE for "nothing held".
template <typename Traits>
bool InvalidIsEmpty()
{
    return Traits::IsEmpty(reinterpret_cast<typename Traits::Type>(INVALID_HANDLE_VALUE));
}

struct InvalidCase
{
    const char *pszOwner;
    bool (*pfnInvalidIsEmpty)();
    bool bEmpty;
};

// CreateFile, FindFirstFile and a registry call that fails give
// INVALID_HANDLE_VALUE; for the others it is a value like any other (for a
// library or a view an address, never returned on failure).
const InvalidCase kInvalidCases[] = {
    {"ScopedHandle", &InvalidIsEmpty<ravelgate::KernelHandleTraits>, true},
    {"ScopedFindHandle", &InvalidIsEmpty<ravelgate::FindHandleTraits>, true},
    {"ScopedRegistryKey", &InvalidIsEmpty<ravelgate::RegistryKeyTraits>, true},
    {"ScopedMappedView", &InvalidIsEmpty<ravelgate::MappedViewTraits>, false},
    {"ScopedLibrary", &InvalidIsEmpty<ravelgate::LibraryTraits>, false},
    {"ScopedLocalMemory", &InvalidIsEmpty<ravelgate::LocalMemoryTraits>, false},
};

TEST_F(UniqueResourceTest, InvalidHandleValueIsEmptyWhereTheOwnerSaysSo)
{
    for (const InvalidCase &c : kInvalidCases) {
        SCOPED_TRACE(c.pszOwner);
        EXPECT_EQ(c.bEmpty, c.pfnInvalidIsEmpty());
    }
}

TEST_F(UniqueResourceTest, AnEmptyInvalidHandleValueIsNeverClosed)
{
    {
        NoisyInvalidIsEmpty held(INVALID_HANDLE_VALUE);
        EXPECT_FALSE(held);
        EXPECT_TRUE(held.Reset());
        held.Attach(INVALID_HANDLE_VALUE);
    }
    EXPECT_EQ(0, g_nClosed);

    // Where it is a value, it is closed like one.
    {
        Noisy held(INVALID_HANDLE_VALUE);
        EXPECT_TRUE(held);
    }
    EXPECT_EQ(1, g_nClosed);
    EXPECT_EQ(INVALID_HANDLE_VALUE, g_hLastClosed);
}

struct CloserCase
{
    const char *pszCloser;
    bool (*pfnReset)(); // Reset of an owner of kFirst
    bool bClosed;       // what Reset reports
};

template <auto pfnClose, ClosedWhen eClosed = ClosedWhen::NonZero>
bool ResetWith()
{
    return UniqueResource<ClosedBy<HANDLE, pfnClose, eClosed>>(kFirst).Reset();
}

const CloserCase kCloserCases[] = {
    {"BOOL TRUE", &ResetWith<&CloseAndSucceed>, true},
    {"BOOL FALSE", &ResetWith<&CloseAndFail>, false},
    {"ERROR_SUCCESS", &ResetWith<&CloseWithSuccessCode, ClosedWhen::Zero>, true},
    {"an error code", &ResetWith<&CloseWithErrorCode, ClosedWhen::Zero>, false},
    {"nothing", &ResetWith<&CloseSilently>, true},
};

TEST_F(UniqueResourceTest, ResetReportsWhatTheCloserSaid)
{
    for (const CloserCase &c : kCloserCases) {
        SCOPED_TRACE(c.pszCloser);
        g_nClosed = 0;
        EXPECT_EQ(c.bClosed, c.pfnReset());
        EXPECT_EQ(1, g_nClosed);
        EXPECT_EQ(kFirst, g_hLastClosed);
    }
}

TEST_F(UniqueResourceTest, CredentialsAreEmptyUntilAcquiredAndFreedByAddress)
{
    ravelgate::ScopedCredentials credentials;
    EXPECT_FALSE(credentials);
    EXPECT_TRUE(credentials.Reset());

    SCHANNEL_CRED schannel = {};
    schannel.dwVersion = SCHANNEL_CRED_VERSION;
    schannel.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    TimeStamp expiry;
    ASSERT_EQ(SEC_E_OK,
              AcquireCredentialsHandleA(nullptr, const_cast<char *>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr,
                                        &schannel, nullptr, nullptr, credentials.Receive(), &expiry));
    EXPECT_TRUE(credentials);
    // FreeCredentialsHandle's SEC_E_OK is zero: judged as freed.
    EXPECT_TRUE(credentials.Reset());
    EXPECT_FALSE(credentials);
}

} // namespace
