// What the real UI library refuses, what it shows from missing texts, and
// that a process has one slide alert at a time.
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace uitest;

// The tests change the standard AlertValues, hand them to an AlertThread and judge what the
// library returned, what was on screen and what the callback received. The images are a member so
// that they outlive the threads.
class UiLibraryArgumentsTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_images.Valid()); }
    TestImages m_images;
};

// Each case spoils one thing in otherwise valid values, so a refusal can only come from that
// change.
TEST_F(UiLibraryArgumentsTest, RefusesDescriptorsItCannotShowAndShowsNothing)
{
    struct
    {
        const char *pszName;
        std::function<void(AlertValues &)> change;
    } cases[] = {
        {"no descriptor", [](AlertValues &s) { s.bNullDescriptor = true; }},
        {"no callback", [](AlertValues &s) { s.bNullCallback = true; }},
        {"style 0", [](AlertValues &s) { s.nStyle = 0; }},
        {"style 1", [](AlertValues &s) { s.nStyle = 1; }},
        {"style 3", [](AlertValues &s) { s.nStyle = 3; }},
        {"no buttons", [](AlertValues &s) { s.nButtonCount = 0; }},
        {"negative button count", [](AlertValues &s) { s.nButtonCount = -2; }},
        {"four buttons",
         [](AlertValues &s) {
             // Joins the three standard buttons as a fourth, one more than the library accepts.
             s.buttons.push_back({"More", 1003, nullptr});
         }},
        {"no button block", [](AlertValues &s) { s.bNullButtons = true; }},
    };
    for (const auto &c : cases) {
        AlertValues values = AlertValues::Standard(m_images);
        c.change(values);
        AlertThread thread(values);
        ASSERT_TRUE(thread.Start()) << c.pszName;
        // Initialisation must still succeed, which pins the refusal on the show call.
        EXPECT_EQ(thread.InitResult(), 0) << c.pszName;
        EXPECT_NE(thread.ShowResult(), 0) << c.pszName << ": reported as shown";
        // Nobody clicks here. A refused call leaves no alert to answer, so the thread has to end
        // by itself.
        ASSERT_TRUE(thread.Join()) << c.pszName;
        // Read after Join, when the thread has finished: no window left, no callback made, and the
        // library let go.
        EXPECT_EQ(thread.WindowsAfterLoop(), 0) << c.pszName;
        EXPECT_TRUE(thread.Calls().empty()) << c.pszName;
        EXPECT_TRUE(thread.LibraryUnloaded()) << c.pszName;
    }
}

TEST_F(UiLibraryArgumentsTest, MissingTextsAndImagesAreShownAsNothing)
{
    AlertValues values = AlertValues::Standard(m_images);
    // Null texts still give three text controls, each empty, so the order of the controls stays
    // the same.
    values.bNullTexts = true;
    values.hPicture = nullptr;
    values.hLargeIcon = nullptr;
    // Two buttons whose codes are not consecutive, the first without a label. The code comes from
    // the descriptor, so the click on the empty button below must report 1001.
    values.buttons = {{"", 1001, nullptr}, {"Allow", 1003, nullptr}};
    AlertThread thread(values);
    ASSERT_TRUE(thread.Start());
    ASSERT_EQ(thread.ShowResult(), 0);
    HWND hWnd = thread.WaitForWindow();
    ASSERT_NE(hWnd, nullptr);
    ASSERT_TRUE(WaitUntilSettled(hWnd));
    const AlertView view = Inspect(hWnd);
    ASSERT_EQ(view.texts.size(), 3u);
    for (const ControlView &text : view.texts)
        EXPECT_EQ(text.text, "");
    ASSERT_EQ(view.buttons.size(), 2u);
    EXPECT_EQ(view.buttons[0].text, "");
    EXPECT_EQ(view.buttons[1].text, "Allow");
    EXPECT_GT(view.buttons[0].rc.bottom - view.buttons[0].rc.top, 0) << "an empty button must stay clickable";

    ASSERT_TRUE(ClickButton(view.buttons[0].hWnd));
    ASSERT_TRUE(thread.Join());
    ASSERT_EQ(thread.Calls().size(), 1u);
    EXPECT_EQ(thread.Calls()[0].nCode, 1001);
}

TEST_F(UiLibraryArgumentsTest, ShowsAlsoWithoutAnInitialisationCall)
{
    // Freshly loaded, so nothing of an earlier load is registered.
    AlertValues values = AlertValues::Standard(m_images);
    // Leaves out the call whose result the other tests read through InitResult; the alert must
    // still appear and answer.
    values.bSkipInit = true;
    AlertThread thread(values);
    ASSERT_TRUE(thread.Start());
    ASSERT_EQ(thread.ShowResult(), 0);
    HWND hWnd = thread.WaitForWindow();
    ASSERT_NE(hWnd, nullptr);
    const AlertView view = Inspect(hWnd);
    ASSERT_EQ(view.buttons.size(), 3u);
    EXPECT_EQ(view.buttons[1].text, values.buttons[1].text);
    ASSERT_TRUE(ClickButton(view.buttons[1].hWnd));
    ASSERT_TRUE(thread.Join());
    // The second button was clicked, and the thread's quit code carries that button's code.
    EXPECT_EQ(thread.QuitCode(), 1002);
    EXPECT_TRUE(thread.LibraryUnloaded());
}

// Three threads in turn: the first alert stays open while the second is refused, and the third is
// shown once the first was answered.
TEST_F(UiLibraryArgumentsTest, OneAlertAtATimeInAProcess)
{
    AlertThread first(AlertValues::Standard(m_images));
    ASSERT_TRUE(first.Start());
    ASSERT_EQ(first.ShowResult(), 0);
    HWND hFirst = first.WaitForWindow();
    ASSERT_NE(hFirst, nullptr);

    {
        // The block ends the second thread completely while the first alert is still up, so the
        // checks after it see only what the refusal did to the first.
        AlertThread second(AlertValues::Standard(m_images));
        ASSERT_TRUE(second.Start());
        EXPECT_NE(second.ShowResult(), 0) << "a second alert over the first";
        // The refused thread ends without a click, as it has no alert of its own.
        ASSERT_TRUE(second.Join());
        EXPECT_EQ(second.WindowsAfterLoop(), 0);
        EXPECT_FALSE(second.LibraryUnloaded()) << "the first thread still holds the library";
    }
    EXPECT_TRUE(IsWindowVisible(hFirst)) << "the refused call disturbed the alert on screen";

    const AlertView view = Inspect(hFirst);
    ASSERT_EQ(view.buttons.size(), 3u);
    ASSERT_TRUE(ClickButton(view.buttons[2].hWnd));
    ASSERT_TRUE(first.Join());
    ASSERT_EQ(first.Calls().size(), 1u);
    // Exactly one call with the third button's code shows that the first alert still answers
    // normally after the refusal.
    EXPECT_EQ(first.Calls()[0].nCode, 1003);

    // Answered, the next alert is shown again.
    AlertThread third(AlertValues::Standard(m_images));
    ASSERT_TRUE(third.Start());
    // The refusal lasts only as long as an alert is open, so an answered one must not block the
    // next.
    EXPECT_EQ(third.ShowResult(), 0);
    HWND hThird = third.WaitForWindow();
    ASSERT_NE(hThird, nullptr);
    const AlertView thirdView = Inspect(hThird);
    ASSERT_EQ(thirdView.buttons.size(), 3u);
    ASSERT_TRUE(ClickButton(thirdView.buttons[0].hWnd));
    ASSERT_TRUE(third.Join());
    EXPECT_EQ(third.QuitCode(), 1001);
}

} // namespace
