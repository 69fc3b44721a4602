#include "remote/remote_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "tests/fixtures/recording_front_end.h"

namespace fennic {
namespace {

class AddressSplitTest : public ::testing::Test {
protected:
    AddressSplitTest() {
        settings.m_strHttpPort = "80";  // the defaults: empty user and password, port 80
    }
    int Split(const std::string& url) { return SplitAddress(url, settings, fe, session); }
    void ExpectQuestion() {
        ASSERT_EQ(fe.boxes.size(), 1u);
        EXPECT_EQ(fe.boxes[0].text,
                  "Should i use entered port/user/pass rather than those used in Settings");
        EXPECT_EQ(fe.boxes[0].caption, "Differeny settings");
        EXPECT_EQ(fe.boxes[0].style, unsigned(MB_YESNO));
    }
    CSettings settings;
    test::RecordingFrontEnd fe;
    RemoteSession session;
};

TEST_F(AddressSplitTest, HttpWithDefaultsAsksNothing) {
    EXPECT_EQ(Split("http://example.org/pub/a.zip"), 1);
    EXPECT_TRUE(fe.boxes.empty());
    EXPECT_EQ(session.serviceType, kServiceHttp);
    EXPECT_EQ(session.server, "example.org");
    EXPECT_EQ(session.object, "/pub/a.zip");
    EXPECT_EQ(session.user, "");
    EXPECT_EQ(session.password, "");
    EXPECT_EQ(session.port, 80u);
}

TEST_F(AddressSplitTest, FtpDefaultPortDiffersFromSettings) {
    fe.answers = {IDYES};
    EXPECT_EQ(Split("ftp://host/a.zip"), 1);
    ExpectQuestion();
    EXPECT_EQ(session.serviceType, kServiceFtp);
    EXPECT_EQ(session.port, 21u);

    fe.boxes.clear();
    fe.answers = {IDNO};
    EXPECT_EQ(Split("ftp://host/a.zip"), 1);
    ExpectQuestion();
    EXPECT_EQ(session.port, 80u);
}

TEST_F(AddressSplitTest, ChoiceTakesAllThreeValuesTogether) {
    settings.m_strHttpUsr = "bob";
    settings.m_strHttpPwd = "secret";
    fe.answers = {IDNO};
    EXPECT_EQ(Split("http://bob:secret@host:8080/x.zip"), 1);
    ExpectQuestion();
    EXPECT_EQ(session.user, "bob");
    EXPECT_EQ(session.password, "secret");
    EXPECT_EQ(session.port, 80u);  // the settings' port, with the settings' user

    fe.boxes.clear();
    fe.answers = {IDYES};
    EXPECT_EQ(Split("http://ann:pw@host/x.zip"), 1);
    ExpectQuestion();
    EXPECT_EQ(session.user, "ann");
    EXPECT_EQ(session.password, "pw");
    EXPECT_EQ(session.port, 80u);
}

TEST_F(AddressSplitTest, ComparisonIsExactAndCaseSensitive) {
    settings.m_strHttpUsr = "Bob";
    EXPECT_EQ(Split("http://bob@host/x.zip"), 1);
    ExpectQuestion();
    EXPECT_EQ(session.user, "Bob");  // No: the settings' user
}

TEST_F(AddressSplitTest, PortTextReadLikeAtoi) {
    EXPECT_EQ(AtoiValue("80"), 80);
    EXPECT_EQ(AtoiValue("  8080abc"), 8080);
    EXPECT_EQ(AtoiValue("-1"), -1);
    EXPECT_EQ(AtoiValue("abc"), 0);
    EXPECT_EQ(AtoiValue(""), 0);
    EXPECT_EQ(AtoiValue("99999999999999999999"), INT32_MAX);

    settings.m_strHttpPort = "80 (web)";
    EXPECT_EQ(Split("http://host/x.zip"), 1);
    EXPECT_TRUE(fe.boxes.empty());

    settings.m_strHttpPort = "none";  // no digits: 0, so every address differs
    EXPECT_EQ(Split("http://host/x.zip"), 1);
    ExpectQuestion();
    EXPECT_EQ(session.port, 0u);
}

TEST_F(AddressSplitTest, OtherSchemesAreRefusedAndLeaveTheSession) {
    session.serviceType = kServiceFtp;
    session.server = "before";
    for (const char* url : {"https://host/a.zip", "gopher://host/a", "file:///tmp/a.zip",
                            "news://host/group", "foo://host/a"}) {
        fe.boxes.clear();
        EXPECT_EQ(Split(url), 0) << url;
        ASSERT_EQ(fe.boxes.size(), 1u) << url;
        EXPECT_EQ(fe.boxes[0].text, "Only http/ftp protocols are supported");
        EXPECT_EQ(fe.boxes[0].caption, "");
        EXPECT_EQ(fe.boxes[0].style, unsigned(MB_OK));
    }
    EXPECT_EQ(session.serviceType, kServiceFtp);
    EXPECT_EQ(session.server, "before");
}

TEST_F(AddressSplitTest, LineBreaksInPathOrCredentialsAreRefused) {
    session.server = "before";
    for (const char* url :
         {"ftp://u:p@host/a.zip%0D%0ADELE%20x", "ftp://u:p@host/a.zip%0aRMD%20d",
          "http://host/a%00.zip", "ftp://u%0D%0AQUIT:p@host/a.zip", "ftp://u:p%0A@host/a.zip"}) {
        SCOPED_TRACE(url);
        fe.boxes.clear();
        fe.answers = {IDYES};
        EXPECT_EQ(Split(url), 0);
        ASSERT_FALSE(fe.boxes.empty());
        EXPECT_EQ(fe.boxes.back().text, kLineBreakInAddress);
        EXPECT_EQ(session.server, "before");
    }
    // Credentials from the settings are checked the same way once chosen.
    settings.m_strHttpUsr = "joe\r\nDELE x";
    fe.boxes.clear();
    fe.answers = {IDNO};
    EXPECT_EQ(Split("ftp://host/a.zip"), 0);
    EXPECT_EQ(fe.boxes.back().text, kLineBreakInAddress);
    // An encoded blank or percent sign is an ordinary character.
    settings.m_strHttpUsr.clear();
    fe.boxes.clear();
    EXPECT_EQ(Split("http://host/a%20b%25.zip"), 1);
    EXPECT_TRUE(fe.boxes.empty());
}

TEST_F(AddressSplitTest, MalformedTextFailsSilently) {
    session.server = "before";
    for (const char* url : {"", "no scheme at all", "http://", "http://host:99999/a"}) {
        EXPECT_EQ(Split(url), 0) << url;
    }
    EXPECT_TRUE(fe.boxes.empty());
    EXPECT_EQ(session.server, "before");
}

TEST_F(AddressSplitTest, PathIsCanonicalWithQuery) {
    EXPECT_EQ(Split("http://host/my files/a.zip?x=1"), 1);
    EXPECT_EQ(session.object, "/my%20files/a.zip?x=1");
    EXPECT_EQ(Split("HTTP://host"), 1);
    EXPECT_EQ(session.object, "/");
}

}  // namespace
}  // namespace fennic
