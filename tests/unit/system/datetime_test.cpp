// The date template engine at fixed times, the string adapter and the
// date-time service.
#include "support_fixture.h"

#include "system/arena.h"
#include "system/datetime.h"

#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace {

using qt_test::SupportFixture;

// Takes the month from 1 to 12 and stores it from 0. The zone is hours and minutes written as one
// decimal number, so -330 is 3:30 west. The weekday is not worked out from the date: the caller
// must pass one that fits, such as 5 for a Friday.
VHsys_dateTime at(int year, int month, int day, int hours, int minutes, int seconds,
                  int weekday = 0, int zoneKnown = 1, int zone = 100) {
    return VHsys_dateTime{seconds, minutes, hours, day,       month - 1, year,
                          weekday, 0,       0,     zoneKnown, zone};
}

class DateTemplates : public SupportFixture {
  protected:
    void SetUp() override {
        SupportFixture::SetUp();
        // A fatal failure here makes the framework skip the test body. The strings are set up
        // after the base fixture and given back before it is torn down.
        ASSERT_EQ(VHsys_InitDateStrings(), 1);
    }
    void TearDown() override {
        VHsys_TermDateStrings();
        SupportFixture::TearDown();
    }

    // The expansion, or "#<result>" when the engine refused the template.
    std::string expand(const VHsys_dateTime& when, const std::string& text) {
        char* result = nullptr;
        // Starts at 99 so that a refused template shows the engine setting the length to 0.
        size_t length = 99;
        const char* position = nullptr;
        int r =
            VHsys_FormatDateStringAt(when, text.size(), text.data(), &result, &length, &position);
        if (r != 0) {
            EXPECT_EQ(result, nullptr);
            EXPECT_EQ(length, 0u);
            // An offset into the template, not into the expanded text; -1 stands for no position.
            lastPosition = position ? position - text.data() : -1;
            return "#" + std::to_string(r);
        }
        std::string out(result, length);
        EXPECT_EQ(result[length], '\0');
        // The caller owns the result, so it is copied into out before it is freed.
        VHmpa_Free(result);
        return out;
    }

    long lastPosition = -1;
};

// An x before the letter drops the leading zero or, for the year, gives all four digits; names and
// zones print the same with it. Hours 0 and 12 both show as 12 on the twelve-hour clock. Refusals
// are 1 for an unknown letter, 2 for an unknown zone and 3 for a template that ends inside an
// item.
TEST_F(DateTemplates, ItemsAtFixedTimes) {
    const auto march5 = at(2004, 3, 5, 0, 30, 7, 5);
    const auto afternoon = at(1999, 12, 31, 13, 5, 9, 5, 1, -330);
    const auto noon = at(2010, 1, 9, 12, 0, 0, 6, 1, 530);
    struct Case {
        // Some rows bind this reference to a temporary. Braced initialization keeps such a
        // temporary alive as long as the array; passing it through a constructor would not.
        const VHsys_dateTime& when;
        const char* text;
        const char* expect;
    };
    const Case cases[] = {
        {march5, "=D/=M/=Y", "05/03/04"},
        {march5, "=xD/=xM/=xY", "5/3/2004"},
        {march5, "=h=a", "12a"},
        {march5, "=xh =H:=m:=s =S =xm =xs", "12 00:30:07 07 30 7"},
        {afternoon, "=h=A", "01P"},
        {afternoon, "=xh=a =xH", "1p 13"},
        {noon, "=h=a =A", "12p P"},
        {march5, "Price == 5", "Price = 5"},
        {march5, "=x=", "="},
        {march5, "=n =W", "March Friday"},
        {afternoon, "=n, =W", "December, Friday"},
        {noon, "=xn=W", "JanuarySaturday"},
        {march5, "=t", "+0100"},
        {afternoon, "=t", "-0330"},
        {noon, "=xt", "+0530"},
        {at(2007, 6, 1, 0, 0, 0, 0, 1, 1345), "=t", "+1345"},
        {at(2005, 1, 1, 0, 0, 0), "=Y =xY", "05 2005"},
        {march5, "", ""},
        {march5, "no items", "no items"},
        {march5, "=Y=", "#3"},
        {march5, "a=x", "#3"},
        {march5, "=q", "#1"},
        {at(2004, 3, 5, 0, 0, 0, 0, 0, 0), "ok =t", "#2"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand(c.when, c.text), c.expect) << c.text;
}

TEST_F(DateTemplates, UnknownItemPointsAtItsLetter) {
    EXPECT_EQ(expand(at(2004, 3, 5, 0, 0, 0), "ab=Dc=q!"), "#1");
    EXPECT_EQ(lastPosition, 6);
}

// A reader that counts the literal pieces the engine writes.
struct CountingIo {
    explicit CountingIo(std::string t);
    // Must stay the first member: the callbacks get a pointer to io and cast it back to the whole
    // struct.
    VHsys_dateTemplateIo io;
    std::string text;
    size_t at = 0;
    std::string out;
    std::vector<size_t> pieces;
};

// Returns 1 with a character, or 0 at the end of the text, which is how the engine learns that the
// template is over.
int countingRead(VHsys_dateTemplateIo* io, char* c) {
    auto* r = reinterpret_cast<CountingIo*>(io);
    if (r->at == r->text.size()) return 0;
    *c = r->text[r->at++];
    return 1;
}

int countingWrite(VHsys_dateTemplateIo* io, const char* text, size_t length) {
    auto* r = reinterpret_cast<CountingIo*>(io);
    r->out.append(text, length);
    r->pieces.push_back(length);
    return 1;
}

// Defined after the two callbacks because it stores their addresses in io.
CountingIo::CountingIo(std::string t) : io{countingRead, countingWrite}, text(std::move(t)) {}

TEST_F(DateTemplates, LongLiteralsAreWrittenInPiecesOfEighty) {
    CountingIo r(std::string(200, 'L'));
    char unknown[8];
    EXPECT_EQ(VHsys_ExpandDateTemplateAt(&r.io, at(2004, 3, 5, 0, 0, 0), unknown), 0);
    EXPECT_EQ(r.out, r.text);
    EXPECT_EQ(r.pieces, (std::vector<size_t>{80, 80, 40}));
}

// A control character is stored in readable form, code 7 as "%7#", and a printable letter as it
// is. Buffer index 2 is the third one.
TEST_F(DateTemplates, UnknownLetterGoesToTheThirdScratchBuffer) {
    CountingIo r("=\x07");
    EXPECT_EQ(VHsys_ExpandDateTemplate(&r.io), 1);
    EXPECT_STREQ(VHsys_ScratchBuffer(2), "%7#");
    CountingIo q("x=q");
    EXPECT_EQ(VHsys_ExpandDateTemplate(&q.io), 1);
    EXPECT_STREQ(VHsys_ScratchBuffer(2), "q");
    CountingIo e("x=");
    // The buffer still holds "q" from the call before, so this also shows that a template ending
    // inside an item clears it.
    EXPECT_EQ(VHsys_ExpandDateTemplate(&e.io), 3);
    EXPECT_STREQ(VHsys_ScratchBuffer(2), "");
}

// The 480 characters of the template expand to 120 * 5 = 600.
TEST_F(DateTemplates, ResultsLongerThanTheFirstBufferGrow) {
    std::string text;
    for (int i = 0; i < 120; ++i) text += "=xY-";
    std::string expect;
    for (int i = 0; i < 120; ++i) expect += "2004-";
    EXPECT_EQ(expand(at(2004, 3, 5, 0, 0, 0), text), expect);
}

TEST(DateTimeService, FillsTheLocalTimeAndZone) {
    setenv("TZ", "EST5EDT", 1);
    // The C library takes up a changed TZ variable here, so each change is followed by this call.
    tzset();
    VHsys_dateTime now{};
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(VHsys_DateTime(&now), 1);
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon);
    EXPECT_EQ(now.zoneKnown, 1);
    // The offset has the same decimal form as in the templates: five hours west is -500, or -400
    // in summer time. Kolkata below checks an offset with minutes, 530.
    EXPECT_EQ(now.zoneOffset, local.tm_isdst > 0 ? -400 : -500);
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    ASSERT_EQ(VHsys_DateTime(&now), 1);
    EXPECT_EQ(now.zoneOffset, 530);
    // Keeps the Kolkata zone from reaching later tests in the same process.
    unsetenv("TZ");
    tzset();
}

}  // namespace
