#include "inet/url.h"

#include <gtest/gtest.h>

namespace fennic::inet {
namespace {

std::string Canon(const std::string& url) {
    std::string out;
    return CanonicalizeUrl(url, out) ? out : "<fail>";
}

TEST(Canonicalize, EncodesUnsafeAndKeepsEscapes) {
    EXPECT_EQ(Canon("http://host/my file.zip"), "http://host/my%20file.zip");
    EXPECT_EQ(Canon("http://host/a%20b.zip"), "http://host/a%20b.zip");
    EXPECT_EQ(Canon("http://host/100%.zip"), "http://host/100%25.zip");
    EXPECT_EQ(Canon("http://host/a%2"), "http://host/a%252");
    EXPECT_EQ(Canon("http://host/<x>\"{|}^`\\"), "http://host/%3Cx%3E%22%7B%7C%7D%5E%60%5C");
    EXPECT_EQ(Canon("http://host/\xE9t\xE9.zip"), "http://host/%E9t%E9.zip");
    EXPECT_EQ(Canon("http://host/q?a=b c"), "http://host/q?a=b%20c");
}

TEST(Canonicalize, NormalisesSchemePathAndBlanks) {
    EXPECT_EQ(Canon("HTTP://Host"), "http://Host/");
    EXPECT_EQ(Canon("  http://host/x.zip \r\n"), "http://host/x.zip");
    EXPECT_EQ(Canon("http://host/a/./b/../c.zip"), "http://host/a/c.zip");
    EXPECT_EQ(Canon("http://host/../../x"), "http://host/x");
    EXPECT_EQ(Canon("http://host/dir/"), "http://host/dir/");
    EXPECT_EQ(Canon("http://host?x=1"), "http://host/?x=1");
    EXPECT_EQ(Canon(""), "<fail>");
    EXPECT_EQ(Canon("no scheme here"), "<fail>");
    EXPECT_EQ(Canon("1http://host/"), "<fail>");
}

TEST(Crack, DefaultPortsPerScheme) {
    struct Case {
        const char* url;
        Scheme scheme;
        uint16_t port;
    } cases[] = {
        {"http://h/", Scheme::kHttp, 80},     {"ftp://h/", Scheme::kFtp, 21},
        {"https://h/", Scheme::kHttps, 443},  {"gopher://h/", Scheme::kGopher, 70},
        {"file:///etc/x", Scheme::kFile, 0},  {"news:comp.lang", Scheme::kNews, 119},
        {"mailto:a@b.c", Scheme::kMailto, 0}, {"foo://h/x", Scheme::kUnknown, 0},
    };
    for (const auto& c : cases) {
        UrlParts p;
        ASSERT_TRUE(SplitUrl(c.url, p)) << c.url;
        EXPECT_EQ(p.scheme, c.scheme) << c.url;
        EXPECT_EQ(p.port, c.port) << c.url;
        EXPECT_FALSE(p.port_given) << c.url;
    }
}

TEST(Crack, SplitsEveryField) {
    UrlParts p;
    ASSERT_TRUE(SplitUrl("ftp://joe:s%40cret@files.example.com:2121/pub/a b.zip?x=1#top", p));
    EXPECT_EQ(p.scheme_name, "ftp");
    EXPECT_EQ(p.host, "files.example.com");
    EXPECT_EQ(p.port, 2121);
    EXPECT_TRUE(p.port_given);
    EXPECT_EQ(p.user, "joe");
    EXPECT_EQ(p.password, "s@cret");
    EXPECT_EQ(p.path, "/pub/a%20b.zip?x=1");

    ASSERT_TRUE(SplitUrl("http://user@host:8080", p));
    EXPECT_EQ(p.user, "user");
    EXPECT_EQ(p.password, "");
    EXPECT_EQ(p.port, 8080);
    EXPECT_EQ(p.path, "/");

    ASSERT_TRUE(SplitUrl("http://a:b@c@host/x", p));  // the last '@' ends the user part
    EXPECT_EQ(p.user, "a");
    EXPECT_EQ(p.password, "b@c");
    EXPECT_EQ(p.host, "host");

    ASSERT_TRUE(SplitUrl("http://[::1]:8081/x.zip", p));
    EXPECT_EQ(p.host, "::1");
    EXPECT_EQ(p.port, 8081);

    ASSERT_TRUE(SplitUrl("HtTpS://h:/x", p));
    EXPECT_EQ(p.scheme, Scheme::kHttps);
    EXPECT_EQ(p.port, 443);  // empty port text keeps the default
}

TEST(Crack, RefusesMalformed) {
    UrlParts p;
    for (const char* bad :
         {"", "http://", "http:///x", "http://host:abc/", "http://host:0/", "http://host:65536/",
          "http://host:123456/", "http:host/x", "host:8080/x.zip", "www.example.com/a.zip",
          "http://ho st/", "http://[::1/", "http://[::1]x/", "ftp://h%41st/"}) {
        EXPECT_FALSE(SplitUrl(bad, p)) << bad;
    }
    // A failed split leaves the previous result untouched.
    ASSERT_TRUE(SplitUrl("http://keep/me", p));
    EXPECT_FALSE(SplitUrl("http://", p));
    EXPECT_EQ(p.host, "keep");
}

TEST(Crack, EnforcesFieldLimits) {
    UrlParts p;
    std::string host255(kMaxHost, 'h');
    EXPECT_TRUE(SplitUrl("http://" + host255 + "/", p));
    EXPECT_FALSE(SplitUrl("http://" + host255 + "h/", p));

    std::string path = "/" + std::string(kMaxPath - 1, 'p');
    EXPECT_TRUE(SplitUrl("http://h" + path, p));
    EXPECT_EQ(p.path.size(), kMaxPath);
    EXPECT_FALSE(SplitUrl("http://h" + path + "p", p));
    // The limit counts the encoded form: three characters per escaped blank.
    EXPECT_FALSE(SplitUrl("http://h/" + std::string(700, ' ') + "x", p));

    std::string user(kMaxUser, 'u'), pass(kMaxPassword, 'w');
    EXPECT_TRUE(SplitUrl("ftp://" + user + ":" + pass + "@h/", p));
    EXPECT_FALSE(SplitUrl("ftp://" + user + "u:" + pass + "@h/", p));
    EXPECT_FALSE(SplitUrl("ftp://" + user + ":" + pass + "w@h/", p));
}

TEST(PercentDecode, DecodesValidEscapesOnly) {
    EXPECT_EQ(PercentDecode("a%20b%2fc"), "a b/c");
    EXPECT_EQ(PercentDecode("100%"), "100%");
    EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
}

TEST(UrlText, PasswordsAreLeftOutOfMessages) {
    EXPECT_EQ(WithoutSecrets("http://alice:S3cret@host:8080/a.zip"),
              "http://alice:***@host:8080/a.zip");
    EXPECT_EQ(WithoutSecrets("ftp://a:p@ss:w@rd@host/a@b.zip"), "ftp://a:***@host/a@b.zip");
    EXPECT_EQ(WithoutSecrets("ftp://alice@host/x:y@z"), "ftp://alice@host/x:y@z");
    EXPECT_EQ(WithoutSecrets("http://host:80/a.zip?u=a:b@c"), "http://host:80/a.zip?u=a:b@c");
    EXPECT_EQ(WithoutSecrets("u:pw@host/a.zip"), "u:***@host/a.zip");
    // Characters that end the authority early do not let the rest through.
    EXPECT_EQ(WithoutSecrets("http://alice:S3cr/etPW@127.0.0.1:1/a.zip"),
              "http://alice:***@127.0.0.1:1/a.zip");
    EXPECT_EQ(WithoutSecrets("ftp://a:p?w#d@h/x.zip"), "ftp://a:***@h/x.zip");
    EXPECT_EQ(WithoutSecrets(""), "");
}

// Presigned addresses of the common object stores, and token-like names in any case, even
// percent-encoded; other parameters, empty values and the path stay as they are.
TEST(UrlText, SecretQueryValuesAreLeftOutOfMessages) {
    const struct {
        std::string given, shown;
    } cases[] = {
        {"https://b.s3.example/a.zip?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKIA%2F2026"
         "&X-Amz-Date=20261209T010000Z&X-Amz-Expires=300&X-Amz-SignedHeaders=host"
         "&X-Amz-Security-Token=IQoJ&X-Amz-Signature=9f86d0",
         "https://b.s3.example/a.zip?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=***"
         "&X-Amz-Date=20261209T010000Z&X-Amz-Expires=300&X-Amz-SignedHeaders=***"
         "&X-Amz-Security-Token=***&X-Amz-Signature=***"},
        {"http://h/a.zip?AWSAccessKeyId=AKIA&Expires=1&Signature=abc%2B",
         "http://h/a.zip?AWSAccessKeyId=***&Expires=1&Signature=***"},
        {"https://acct.blob.example/c/a.zip?sv=2022&se=2026&sp=r&sig=Zm9v",
         "https://acct.blob.example/c/a.zip?sv=2022&se=2026&sp=r&sig=***"},
        {"http://u:pw@h/a.zip?ACCESS_TOKEN=x&api_key=y&Passwd=z&sessionid=w&X%2DGoog%2DSignature=v",
         "http://u:***@h/a.zip?ACCESS_TOKEN=***&api_key=***&Passwd=***&sessionid=***"
         "&X%2DGoog%2DSignature=***"},
        {"http://h/a.zip?token=&sig&name=token=x#access_token=t&b=1",
         "http://h/a.zip?token=&sig&name=token=x#access_token=***&b=1"},
        {"http://h/token=x/a.zip?v=1&&", "http://h/token=x/a.zip?v=1&&"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutSecrets(c.given), c.shown);
    EXPECT_EQ(WithoutSecretQuery("/a.zip?X-Amz-Signature=9f86d0&n=1"),
              "/a.zip?X-Amz-Signature=***&n=1");
    EXPECT_EQ(WithoutSecretQuery("/a.zip"), "/a.zip");
}

TEST(UrlText, LineBreaksAreFoundAfterDecoding) {
    UrlParts parts;
    ASSERT_TRUE(SplitUrl("ftp://u:p@h/a%0D%0ADELE%20x", parts));
    EXPECT_TRUE(HasLineBreak(parts));
    ASSERT_TRUE(SplitUrl("ftp://u%00:p@h/a", parts));
    EXPECT_TRUE(HasLineBreak(parts));
    ASSERT_TRUE(SplitUrl("ftp://u:p@h/a%20b%2525.zip", parts));
    EXPECT_FALSE(HasLineBreak(parts));
    EXPECT_TRUE(HasLineBreak(std::string("a\0b", 3)));
    EXPECT_FALSE(HasLineBreak("a\tb"));
}

TEST(FileUrl, OnlyThisMachinesAbsolutePathsAreLocal) {
    std::string path;
    ASSERT_TRUE(LocalPathOfFileUrl("file:///home/me/my%20archive.zip", path));
    EXPECT_EQ(path, "/home/me/my archive.zip");
    ASSERT_TRUE(LocalPathOfFileUrl("FILE://localhost/a%23b.zip?x#y", path));
    EXPECT_EQ(path, "/a#b.zip");
    ASSERT_TRUE(LocalPathOfFileUrl("file:/tmp/%C3%A9.zip", path));
    EXPECT_EQ(path, "/tmp/\xC3\xA9.zip");
    path = "untouched";
    for (const char* text : {"file://server/share/a.zip", "file:relative.zip", "file://",
                             "file:///a%00.zip", "http://localhost/a.zip", "/tmp/a.zip", "file:"}) {
        EXPECT_FALSE(LocalPathOfFileUrl(text, path)) << text;
    }
    EXPECT_EQ(path, "untouched");
}

}  // namespace
}  // namespace fennic::inet
