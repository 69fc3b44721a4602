// The direct road of `fennic list` and `fennic extract` against real servers: what went over
// the wire (nginx's access log, the FTP servers' command logs), HTTPS trust, redirects, the
// environment's proxy and credentials in the address.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/fixtures/fixtures.h"
#include "tests/remote/remote_support.h"

namespace fennic::test {
namespace {

using Strings = std::vector<std::string>;

constexpr uint64_t kTail = 65633;

// fits.zip: a stored entry of 200,000 bytes first, then two small ones; its directory lies in
// the last 128 KiB. many.zip: 5,000 entries with long names; its directory does not.
const char kMakeArchives[] = R"(import os, random, sys, zipfile
d = sys.argv[1]
rng = random.Random(5)
with zipfile.ZipFile(os.path.join(d, 'fits.zip'), 'w') as z:
    z.writestr('head.bin', rng.randbytes(200000), compress_type=zipfile.ZIP_STORED)
    z.writestr('docs/middle.txt', b'middle line\n' * 400, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('last.txt', b'the last entry\n' * 30, compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile(os.path.join(d, 'many.zip'), 'w') as z:
    for i in range(5000):
        name = 'a/rather/long/folder/name/for/each/entry/%02d/entry-with-a-long-name-%05d.txt' % (i % 50, i)
        z.writestr(name, b'entry %d\n' % i * (1 + i % 5),
                   compress_type=zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)
)";

// Where an archive's directory lies, from its end record (no comment, no ZIP64).
struct Layout {
    uint64_t size = 0, dirStart = 0, dirSize = 0;
    uint64_t tailStart() const { return size - kTail; }
};

Layout LayoutOf(const std::string& path) {
    const std::string b = ReadFile(path);
    const size_t at = b.rfind(std::string("PK\x05\x06", 4));
    auto u32 = [&](size_t p) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[p + i]);
        return v;
    };
    if (at == std::string::npos || at + 22 > b.size()) return {};
    return {b.size(), u32(at + 16), u32(at + 12)};
}

std::string Range(uint64_t first, uint64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

std::string Joined(const Strings& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

std::string Describe(const std::vector<AccessRecord>& log) {
    std::string s;
    for (const auto& r : log)
        s += r.request + " | " + r.range + " | " + std::to_string(r.status) + " | " +
             std::to_string(r.body_bytes_sent) + " | " + std::to_string(r.connection_requests) +
             "\n";
    return s;
}

// Listings are long: a difference is shown by its first line, not the whole text.
::testing::AssertionResult SameListing(const std::string& got, const std::string& want) {
    if (got == want && !want.empty()) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const size_t line = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
    return ::testing::AssertionFailure()
           << "listings of " << got.size() << " and " << want.size() << " bytes differ at byte "
           << at << ":\n got: " << got.substr(line, 160) << "\nwant: " << want.substr(line, 160);
}

class DirectRoadBase : public ArchivesSuite<DirectRoadBase> {
public:
    static std::string MakeCommand(const std::string& dir) {
        return "/usr/bin/python3 -c " + Quote(kMakeArchives) + " " + Quote(dir);
    }

protected:
    CommandResult Fennic(const std::string& args, std::string* err = nullptr,
                         const Environment& env = {}) {
        return RunFennic(home, args, err, env);
    }
    // What `fennic list` prints for the local copy.
    std::string LocalList(const std::string& name) {
        const CommandResult r = Fennic("list " + Quote(Archive(name)));
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.output.empty());
        return r.output;
    }
};

// ---------------------------------------------------------------- HTTPS and redirects

class DirectRoadHttps : public DirectRoadBase {
protected:
    static std::string Https(const NginxServer& server, const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(server.port()) + path;
    }
};

TEST_F(DirectRoadHttps, OnlyTheGivenCertificateOrInsecureIsAccepted) {
    NginxOptions tls;
    tls.tls = true;
    NginxServer nginx(Archives().path(), tls);
    const std::string cacert = "--cacert " + Quote(nginx.cert_path()) + " ";
    const std::string dest = home / "saved.zip";
    std::string err;

    CommandResult r = Fennic("list " + cacert + Quote(Https(nginx, "/many.zip")), &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(SameListing(r.output, LocalList("many.zip")));
    EXPECT_EQ(err, "");
    r = Fennic(
        "extract " + cacert + Quote(Https(nginx, "/fits.zip")) + " head.bin -o " + Quote(dest),
        &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(VerifySaved(dest, Archive("fits.zip")), "");

    // Another self-signed certificate for the same address is no better than none.
    const CommandResult made = RunCommand(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -keyout " +
        Quote(home / "other.key") + " -out " + Quote(home / "other.pem"));
    ASSERT_EQ(made.status, 0) << made.output;
    for (const std::string& trust :
         {std::string(), "--cacert " + Quote(home / "other.pem") + " "}) {
        SCOPED_TRACE(trust);
        const std::string refused = home / "refused.zip";
        r = Fennic("list " + trust + Quote(Https(nginx, "/fits.zip")), &err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "");
        EXPECT_NE(err.find("certificate is not trusted"), std::string::npos) << err;
        EXPECT_NE(err.find("(127.0.0.1)"), std::string::npos) << err;
        r = Fennic("extract " + trust + Quote(Https(nginx, "/fits.zip")) + " last.txt -o " +
                       Quote(refused),
                   &err);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(err.find("certificate is not trusted"), std::string::npos) << err;
        EXPECT_FALSE(Exists(refused));
    }

    for (const char* insecure : {"-k ", "--insecure "}) {
        r = Fennic("list " + std::string(insecure) + Quote(Https(nginx, "/fits.zip")), &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_TRUE(SameListing(r.output, LocalList("fits.zip")));
        EXPECT_NE(err.find("warning: --insecure"), std::string::npos) << err;
    }
    // Two, two, then one each: the refused runs never got as far as a request.
    const auto log = nginx.WaitForAccessLog(6);
    EXPECT_EQ(log.size(), 6u) << Describe(log);
    for (const auto& record : log) EXPECT_EQ(record.status, 206) << Describe(log);
}

TEST_F(DirectRoadHttps, RedirectsAreFollowedFromHttpToHttpsButNeverBack) {
    PyFtpServer ftp(Archives().path(), "fen", "nic");
    NginxServer plain(Archives().path());
    NginxOptions tls;
    tls.tls = true;
    tls.redirects["/to-http.zip"] = plain.Url("/fits.zip");
    tls.redirects["/to-ftp.zip"] =
        "ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/fits.zip";
    NginxServer secure(Archives().path(), tls);
    NginxOptions up;
    up.redirects["/to-https.zip"] = Https(secure, "/many.zip");
    NginxServer upward(Archives().path(), up);
    const std::string cacert = "--cacert " + Quote(secure.cert_path()) + " ";
    std::string err;

    CommandResult r = Fennic("list " + cacert + Quote(upward.Url("/to-https.zip")), &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(SameListing(r.output, LocalList("many.zip")));
    const auto log = secure.WaitForAccessLog(2);
    ASSERT_EQ(log.size(), 2u) << Describe(log);
    EXPECT_EQ(log[0].request, "GET /many.zip HTTP/1.1");
    EXPECT_EQ(log[0].range, "bytes=-65633");
    EXPECT_EQ(log[1].status, 206);

    const std::string ftpTarget =
        "ftp://fen:***@127.0.0.1:" + std::to_string(ftp.port()) + "/fits.zip";
    for (const auto& [path, says] :
         {std::pair<std::string, std::string>{"/to-http.zip",
                                              "the redirect from https to plain http was "
                                              "refused (" +
                                                  plain.Url("/fits.zip") + ")"},
          {"/to-ftp.zip", "the redirect to ftp was refused: only http and https are followed (" +
                              ftpTarget + ")"}}) {
        SCOPED_TRACE(path);
        r = Fennic("list " + cacert + Quote(Https(secure, path)), &err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(err, "fennic: The redirect could not be followed: " + says + " (127.0.0.1)\n");
        EXPECT_EQ(err.find("nic@"), std::string::npos) << err;
    }
    EXPECT_TRUE(ftp.Commands().empty()) << Joined(ftp.Commands());
    // Had the refused redirect reached the plain server, its line would come before this one.
    ASSERT_EQ(Fennic("list " + Quote(plain.Url("/fits.zip")), &err).status, 0) << err;
    const auto plainLog = plain.WaitForAccessLog(1);
    ASSERT_EQ(plainLog.size(), 1u) << Describe(plainLog);
    EXPECT_EQ(plainLog[0].range, "bytes=-65633");
}

// ---------------------------------------------------------------- FTP

class DirectRoadFtp : public DirectRoadBase,
                      public ::testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
    void SetUp() override {
        DirectRoadBase::SetUp();
        if (HasFatalFailure()) return;
        vsftpd = std::get<0>(GetParam());
        active = std::get<1>(GetParam());
        if (vsftpd && !VsftpdServer::Available()) GTEST_SKIP() << "vsftpd needs root";
        if (vsftpd)
            vs = std::make_unique<VsftpdServer>(Archives().path());
        else
            py = std::make_unique<PyFtpServer>(Archives().path(), "fen", "nic");
    }
    std::string Url(const std::string& name) const {
        const uint16_t port = vsftpd ? vs->port() : py->port();
        return std::string("ftp://") + (vsftpd ? "" : "fen:nic@") +
               "127.0.0.1:" + std::to_string(port) + "/" + name;
    }
    Strings Commands() const { return vsftpd ? vs->Commands() : py->Commands(); }
    std::string Mode() const { return active ? "--ftp-active " : ""; }

    // The commands of one run: one login, SIZE, then each range as data connection, REST (not
    // for offset 0), RETR and, for a range that stops short of the end, ABOR.
    Strings Expected(const std::string& name, const std::vector<std::pair<uint64_t, bool>>& reads) {
        Strings want = {vsftpd ? "USER anonymous" : "USER fen",
                        vsftpd ? "PASS <password>" : "PASS nic", "TYPE I", "SIZE /" + name};
        for (const auto& [at, toTheEnd] : reads) {
            want.push_back(active ? "PORT" : "EPSV");
            if (at > 0) want.push_back("REST " + std::to_string(at));
            want.push_back("RETR /" + name);
            if (!toTheEnd) want.push_back("ABOR");
        }
        want.push_back("QUIT");
        return want;
    }
    // The commands since `from`, once the run's QUIT is in, with PORT/EPRT arguments dropped.
    Strings RunCommands(size_t from) const {
        Strings cmds;
        WaitUntil([&] {
            cmds = Commands();
            return cmds.size() > from && cmds.back() == "QUIT";
        });
        cmds.erase(cmds.begin(), cmds.begin() + static_cast<long>(std::min(from, cmds.size())));
        for (auto& c : cmds)
            if (c.rfind("PORT ", 0) == 0 || c.rfind("EPRT ", 0) == 0) c = "PORT";
        return cmds;
    }

    bool vsftpd = false, active = false;
    std::unique_ptr<PyFtpServer> py;
    std::unique_ptr<VsftpdServer> vs;
};

TEST_P(DirectRoadFtp, ListAndExtractTakeOneLoginAndOnlyTheMissingRanges) {
    const Layout fits = LayoutOf(Archive("fits.zip"));
    const Layout many = LayoutOf(Archive("many.zip"));
    ASSERT_LT(fits.tailStart(), fits.dirStart);
    ASSERT_LT(many.dirStart, many.tailStart());
    std::string err;

    // The directory in the tail: one read to the end of the file, not aborted.
    size_t from = Commands().size();
    CommandResult r = Fennic("list " + Mode() + Quote(Url("fits.zip")), &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(SameListing(r.output, LocalList("fits.zip")));
    EXPECT_EQ(RunCommands(from), Expected("fits.zip", {{fits.tailStart(), true}}));

    // The rest of the directory up to where the tail starts.
    from = Commands().size();
    r = Fennic("list " + Mode() + Quote(Url("many.zip")), &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(SameListing(r.output, LocalList("many.zip")));
    EXPECT_EQ(RunCommands(from),
              Expected("many.zip", {{many.tailStart(), true}, {many.dirStart, false}}));

    // An entry at offset 0 that runs into the tail: only the part before it, without REST.
    const std::string dest = home / "saved.zip";
    from = Commands().size();
    r = Fennic("extract " + Mode() + Quote(Url("fits.zip")) + " head.bin -o " + Quote(dest), &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(VerifySaved(dest, Archive("fits.zip")), "");
    EXPECT_EQ(RunCommands(from), Expected("fits.zip", {{fits.tailStart(), true}, {0, false}}));

    // An entry in the middle of a large archive: tail, directory part, entry.
    const auto entries = Zipinfo(Archive("many.zip"));
    ASSERT_EQ(entries.size(), 5000u);
    from = Commands().size();
    r = Fennic(
        "extract " + Mode() + "--index 2500 " + Quote(Url("many.zip")) + " -o " + Quote(dest),
        &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(VerifySaved(dest, Archive("many.zip")), "");
    EXPECT_NE(ReadFile(dest).find("entry-with-a-long-name-02500.txt"), std::string::npos);
    EXPECT_EQ(RunCommands(from), Expected("many.zip", {{many.tailStart(), true},
                                                       {many.dirStart, false},
                                                       {entries[2500].offset, false}}));
    if (vsftpd) {
        // The server's own count of what it sent: never the whole archive.
        const std::string log = vs->Log();
        EXPECT_EQ(log.find(", " + std::to_string(many.size) + " bytes"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(DirectRoad, DirectRoadFtp,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& param) {
                             return std::string(std::get<0>(param.param) ? "Vsftpd" : "Pyftpdlib") +
                                    (std::get<1>(param.param) ? "Active" : "Passive");
                         });

// ---------------------------------------------------------------- requests over HTTP

class DirectRoadRequests : public DirectRoadBase {};

TEST_F(DirectRoadRequests, ListTakesOneRequestOrTwoOnOneConnection) {
    NginxServer nginx(Archives().path());
    const Layout fits = LayoutOf(Archive("fits.zip"));
    const Layout many = LayoutOf(Archive("many.zip"));
    ASSERT_LT(fits.tailStart(), fits.dirStart);
    ASSERT_LT(many.dirStart, many.tailStart());
    std::string err;

    ASSERT_EQ(Fennic("list " + Quote(nginx.Url("/fits.zip")), &err).status, 0) << err;
    auto log = nginx.WaitForAccessLog(1);
    ASSERT_EQ(log.size(), 1u) << Describe(log);
    EXPECT_EQ(log[0].request, "GET /fits.zip HTTP/1.1");
    EXPECT_EQ(log[0].range, "bytes=-65633");
    EXPECT_EQ(log[0].status, 206);
    EXPECT_EQ(log[0].body_bytes_sent, kTail);

    ASSERT_EQ(Fennic("list --json " + Quote(nginx.Url("/many.zip")), &err).status, 0) << err;
    log = nginx.WaitForAccessLog(3);
    ASSERT_EQ(log.size(), 3u) << Describe(log);
    EXPECT_EQ(log[1].range, "bytes=-65633");
    EXPECT_EQ(log[1].connection_requests, 1);
    // The second range ends right where the tail starts, on the same connection.
    EXPECT_EQ(log[2].range, Range(many.dirStart, many.tailStart() - 1));
    EXPECT_EQ(log[2].status, 206);
    EXPECT_EQ(log[2].connection_requests, 2);
    EXPECT_EQ(log[1].body_bytes_sent + log[2].body_bytes_sent, many.size - many.dirStart);
    EXPECT_LE(log[1].body_bytes_sent + log[2].body_bytes_sent, many.dirSize + kTail);
}

// The direct road names itself and asks for the bytes as stored; the user may add headers of
// their own but none that would change what the program asked for. The window keeps its agent.
TEST_F(DirectRoadRequests, RequestsCarryTheAgentIdentityAndTheUsersHeaders) {
    NginxServer nginx(Archives().path());
    const std::string url = Quote(nginx.Url("/many.zip"));
    std::string err;
    ASSERT_EQ(Fennic("list " + url, &err).status, 0) << err;
    auto log = nginx.WaitForAccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_EQ(r.agent.rfind("fennic/", 0), 0u) << r.agent;
        EXPECT_EQ(r.accept_encoding, "identity");
        EXPECT_EQ(r.test_header, "-");
    }
    ASSERT_EQ(
        Fennic("list -H 'X-Fennic-Test: one two' --user-agent 'probe/2 (x)' " + url, &err).status,
        0)
        << err;
    log = nginx.WaitForAccessLog(4);
    ASSERT_EQ(log.size(), 4u);
    for (size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(log[i].agent, "probe/2 (x)");
        EXPECT_EQ(log[i].test_header, "one two");
        EXPECT_EQ(log[i].accept_encoding, "identity");
    }
    const struct {
        std::string args, said;
    } refused[] = {
        {"-H 'Range: bytes=0-1'", "-H cannot set Range: the program sets it itself"},
        {"--header 'accept-encoding: gzip'", "-H cannot set Accept-Encoding"},
        {"-H 'no colon here'", "-H takes 'NAME: VALUE'"},
        {"-H \"$(printf 'X-A: 1\\r\\nX-B: 2')\"", "-H takes one line"},
        {"--user-agent \"$(printf 'a\\nb')\"", "--user-agent takes one line of text"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Fennic("list " + c.args + " " + url, &err).status, 2);
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
    }
    ASSERT_EQ(Fennic("list --classic " + url, &err).status, 0) << err;
    log = nginx.WaitForAccessLog(7);
    ASSERT_EQ(log.size(), 7u);  // nothing went out for the refused ones
    for (size_t i = 4; i < 7; ++i) EXPECT_EQ(log[i].agent, "Microsoft Internet Explorer");
}

TEST_F(DirectRoadRequests, ExtractFetchesOnlyWhatTheTailLacks) {
    NginxServer nginx(Archives().path());
    const Layout fits = LayoutOf(Archive("fits.zip"));
    const Layout many = LayoutOf(Archive("many.zip"));
    const auto entries = Zipinfo(Archive("many.zip"));
    ASSERT_EQ(entries.size(), 5000u);
    const std::string dest = home / "saved.zip";
    std::string err;
    const struct {
        std::string archive, what;
        Strings ranges;  // after the tail's
    } cases[] = {
        {"fits.zip", "last.txt", {}},
        {"fits.zip", "docs/middle.txt", {}},
        {"fits.zip", "head.bin", {Range(0, fits.tailStart() - 1)}},
        {"many.zip",
         "--index 4999",
         {Range(many.dirStart, many.tailStart() - 1),
          Range(entries[4999].offset, many.dirStart - 1)}},
        {"many.zip",
         "--index 7",
         {Range(many.dirStart, many.tailStart() - 1),
          Range(entries[7].offset, entries[8].offset - 1)}},
    };
    size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive + " " + c.what);
        ::unlink(dest.c_str());
        const CommandResult r = Fennic(
            "extract " + Quote(nginx.Url("/" + c.archive)) + " " + c.what + " -o " + Quote(dest),
            &err);
        ASSERT_EQ(r.status, 0) << err;
        EXPECT_EQ(VerifySaved(dest, Archive(c.archive)), "");
        const size_t want = seen + 1 + c.ranges.size();
        const auto log = nginx.WaitForAccessLog(want);
        ASSERT_EQ(log.size(), want) << Describe(log);
        EXPECT_EQ(log[seen].range, "bytes=-65633");
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(log[seen + 1 + i].range, c.ranges[i]);
            EXPECT_EQ(log[seen + 1 + i].status, 206);
        }
        for (size_t i = seen; i < want; ++i)
            EXPECT_EQ(log[i].connection_requests, static_cast<int>(i - seen + 1)) << Describe(log);
        seen = want;
    }
}

// ---------------------------------------------------------------- proxy and credentials

class DirectRoadProxy : public DirectRoadBase {};

TEST_F(DirectRoadProxy, TheEnvironmentsProxyIsTakenUnlessNoProxyNamesTheHost) {
    NginxServer nginx(Archives().path());
    TinyProxy proxy;
    const std::string url = nginx.Url("/many.zip");
    const Environment viaProxy = {
        {"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}};
    const std::string line = "GET " + url;
    auto proxied = [&] {
        const std::string log = proxy.Log();
        size_t n = 0;
        for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++n;
        return n;
    };
    std::string err;
    CommandResult r = Fennic("list " + Quote(url), &err, viaProxy);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(SameListing(r.output, LocalList("many.zip")));
    const size_t through = proxied();
    EXPECT_EQ(through, 2u) << proxy.Log();  // the tail and the rest of the directory

    Environment notForThisHost = viaProxy;
    notForThisHost["no_proxy"] = "127.0.0.1";
    r = Fennic("list " + Quote(url), &err, notForThisHost);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(SameListing(r.output, LocalList("many.zip")));
    EXPECT_EQ(proxied(), through) << proxy.Log();
    // Both runs reached the server, two requests each.
    EXPECT_EQ(nginx.WaitForAccessLog(4).size(), 4u);
}

class DirectRoadCredentials : public DirectRoadBase {};

TEST_F(DirectRoadCredentials, CredentialsInTheAddressAreSentAndARefusalHidesThePassword) {
    const std::string body = ReadFile(Archive("fits.zip"));
    const std::string good = BasicAuth("joe", "p@ss:w0rd");
    ScriptHttpServer server([&](const RawHttpRequest& req, HttpPeer& peer) {
        if (req.Header("authorization") != good) {
            peer.Respond(401, "who?", {"WWW-Authenticate: Basic realm=\"zips\""});
            return;
        }
        unsigned long long n = 0;
        const std::string range = req.Header("range");
        if (std::sscanf(range.c_str(), "bytes=-%llu", &n) == 1 && n > 0) {
            const size_t from = body.size() - std::min<size_t>(n, body.size());
            peer.Respond(206, body.substr(from),
                         {"Content-Range: bytes " + std::to_string(from) + "-" +
                          std::to_string(body.size() - 1) + "/" + std::to_string(body.size())});
            return;
        }
        ServeBody(req, peer, body);
    });
    const std::string at = "@127.0.0.1:" + std::to_string(server.port()) + "/fits.zip";
    std::string err;

    CommandResult r = Fennic("list " + Quote("http://joe:p%40ss%3Aw0rd" + at), &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_TRUE(SameListing(r.output, LocalList("fits.zip")));
    const std::string dest = home / "saved.zip";
    r = Fennic("extract " + Quote("http://joe:p%40ss%3Aw0rd" + at) + " head.bin -o " + Quote(dest),
               &err);
    EXPECT_EQ(r.status, 0) << err;
    EXPECT_EQ(VerifySaved(dest, Archive("fits.zip")), "");
    EXPECT_EQ(server.Requests().size(), 3u);

    const std::string refused = home / "refused.zip";
    for (const std::string& command :
         {"list " + Quote("http://joe:Wr0ngPass" + at),
          "extract " + Quote("http://joe:Wr0ngPass" + at) + " head.bin -o " + Quote(refused)}) {
        SCOPED_TRACE(command);
        r = Fennic(command, &err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.output, "");
        EXPECT_NE(err.find("401"), std::string::npos) << err;
        EXPECT_EQ(err.find("Wr0ngPass"), std::string::npos) << err;
    }
    EXPECT_FALSE(Exists(refused));
    // One refused request each: a wrong password is not tried again.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].Header("authorization"), BasicAuth("joe", "Wr0ngPass"));
}

// Our own small server: it lets nothing through without valid Digest credentials, and logs each
// request's first line and the scheme of its credentials.
class DigestServer : public ServerProcess {
public:
    DigestServer(const std::string& root, const std::string& user, const std::string& password) {
        Start(
            [&](uint16_t port) {
                return std::vector<std::string>{
                    "/usr/bin/python3",
                    std::string(FENNIC_CLI_TEST_DIR) + "/digest_server.py",
                    root,
                    user,
                    password,
                    std::to_string(port),
                    dir() / "requests.log"};
            },
            "digest_server.py");
    }
    std::string Log() const { return ReadFile(dir() / "requests.log"); }
};

TEST_F(DirectRoadCredentials, AServerAskingForDigestGetsDigest) {
    DigestServer server(Archives().path(), "joe", "s3cr3t");
    const std::string at = "@127.0.0.1:" + std::to_string(server.port()) + "/many.zip";
    std::string err;
    const CommandResult good = Fennic("list " + Quote("http://joe:s3cr3t" + at), &err);
    const CommandResult bad = Fennic("list " + Quote("http://joe:nope" + at), &err);
    EXPECT_EQ(good.status, 0);
    EXPECT_TRUE(SameListing(good.output, LocalList("many.zip")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(err.find("401"), std::string::npos) << err;
    // Basic first, then Digest for each range once the server asked for it; the wrong
    // password gets one Digest try and no more.
    EXPECT_EQ(server.Log(),
              "GET /many.zip HTTP/1.1 Basic\n"
              "GET /many.zip HTTP/1.1 Digest\n"
              "GET /many.zip HTTP/1.1 Digest\n"
              "GET /many.zip HTTP/1.1 Basic\n"
              "GET /many.zip HTTP/1.1 Digest\n");
}

}  // namespace
}  // namespace fennic::test
