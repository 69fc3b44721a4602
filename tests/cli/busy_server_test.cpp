// Servers as they are on the open network: busy ones that ask to be asked again later,
// connections cut in the middle of a range, credentials from .netrc, and redirects to another
// host that must not take the user's credentials along.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/fixtures/fixtures.h"

namespace fennic::test {
namespace {

class BusyServer : public ::testing::Test {
protected:
    void SetUp() override {
        const CommandResult made = RunCommand(std::string(FENNIC_PYTHON) +
                                              " -c \"import os, sys, zipfile\n"
                                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                              "  z.writestr('big.bin', os.urandom(400000))\n"
                                              "  z.writestr('last.txt', 'last')\n\" " +
                                              Quote(home / "a.zip"));
        ASSERT_EQ(made.status, 0) << made.output;
        body = ReadFile(home / "a.zip");
        local = RunFennic(home, "list --tsv " + Quote(home / "a.zip")).output;
    }
    static std::vector<std::string> Ranges(const ScriptHttpServer& server) {
        std::vector<std::string> out;
        for (const auto& r : server.Requests()) out.push_back(r.Header("range"));
        return out;
    }
    TempDir home;
    std::string body, local;
};

TEST_F(BusyServer, ABusyAnswerIsAskedAgainAsOftenAsRetrySays) {
    const struct {
        const char* name;
        int status;
        std::vector<std::string> headers;
        const char* options;
        int busy;      // answers before the real one
        size_t asked;  // requests in all
        bool listed;
    } cases[] = {
        {"503, Retry-After 0", 503, {"Retry-After: 0"}, "", 2, 3, true},
        {"429, a date already past",
         429,
         {"Retry-After: Sun, 06 Nov 1994 08:49:37 GMT"},
         "",
         1,
         2,
         true},
        {"502 without Retry-After", 502, {}, "", 1, 2, true},
        {"504 more often than --retry 2", 504, {"Retry-After: 0"}, "--retry 2 ", 5, 3, false},
        {"--retry 0", 503, {"Retry-After: 0"}, "--retry 0 ", 1, 1, false},
        {"a wait longer than a run sits idle", 503, {"Retry-After: 3600"}, "", 1, 1, false},
        {"500 is not busy", 500, {"Retry-After: 0"}, "", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> seen{0};
        ScriptHttpServer server([&](const RawHttpRequest& req, HttpPeer& peer) {
            if (++seen <= c.busy) return (void)peer.Respond(c.status, "busy", c.headers);
            ServeBody(req, peer, body);
        });
        std::string err;
        const CommandResult r = RunFennic(
            home, std::string("list --tsv ") + c.options + Quote(server.Url("/a.zip")), &err);
        EXPECT_EQ(r.status, c.listed ? 0 : 1) << err;
        EXPECT_EQ(r.output, c.listed ? local : "");
        // Each time the same bytes.
        EXPECT_EQ(Ranges(server), std::vector<std::string>(c.asked, "bytes=-65633"));
        if (!c.listed) {
            EXPECT_NE(err.find("answered " + std::to_string(c.status)), std::string::npos) << err;
        }
    }
}

TEST_F(BusyServer, ARangeCutOffIsAskedAgainForTheBytesItStillOwes) {
    for (const int cuts : {1, 3, 4}) {
        SCOPED_TRACE(cuts);
        std::atomic<int> cut{0};
        ScriptHttpServer server([&](const RawHttpRequest& req, HttpPeer& peer) {
            const std::string range = req.Header("range");
            // Each answer for the entry's bytes sends its head and half of them, then breaks.
            if (range.rfind("bytes=-", 0) != 0 && cut < cuts) {
                ++cut;
                unsigned long long a = 0, b = 0;
                std::sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b);
                const std::string part = body.substr(a, (b - a + 1) / 2);
                peer.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                          std::to_string(a) + "-" + std::to_string(b) + "/" +
                          std::to_string(body.size()) +
                          "\r\nContent-Length: " + std::to_string(b - a + 1) + "\r\n\r\n" + part);
                return peer.Cut();
            }
            ServeBody(req, peer, body);
        });
        std::string err;
        const CommandResult r =
            RunFennic(home, "cat " + Quote(server.Url("/a.zip")) + " big.bin", &err);
        const std::vector<std::string> ranges = Ranges(server);
        if (cuts <= 3) {
            EXPECT_EQ(r.status, 0) << err;
            EXPECT_EQ(r.output,
                      RunFennic(home, "cat " + Quote(home / "a.zip") + " big.bin").output);
            ASSERT_EQ(ranges.size(), static_cast<size_t>(cuts) + 2);
            // Each later request starts where the bytes stopped, and ends where the first did.
            for (int k = 2; k < cuts + 2; ++k) {
                unsigned long long a0 = 0, b0 = 0, a = 0, b = 0;
                std::sscanf(ranges[k - 1].c_str(), "bytes=%llu-%llu", &a0, &b0);
                std::sscanf(ranges[k].c_str(), "bytes=%llu-%llu", &a, &b);
                EXPECT_EQ(a, a0 + (b0 - a0 + 1) / 2) << ranges[k];
                EXPECT_EQ(b, b0);
            }
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(ranges.size(), 5u);  // the tail, the range and its three retries
        }
    }
}

TEST_F(BusyServer, AnFtpRangeCutOffIsAskedAgainFromTheByteReached) {
    for (const int resets : {2, 4}) {
        SCOPED_TRACE(resets);
        ScriptFtpOptions options;
        options.files["/a.zip"] = body;
        options.reset_after = 70000;  // more than the tail, a fifth of big.bin
        options.resets = resets;
        ScriptFtpServer server(options);
        std::string err;
        const CommandResult r = RunFennic(
            home, "cat ftp://127.0.0.1:" + std::to_string(server.port()) + "/a.zip big.bin", &err);
        std::vector<std::string> rests;
        for (const std::string& c : server.Commands())
            if (c.rfind("REST ", 0) == 0) rests.push_back(c);
        if (resets <= 3) {
            EXPECT_EQ(r.status, 0) << err;
            EXPECT_TRUE(r.output ==
                        RunFennic(home, "cat " + Quote(home / "a.zip") + " big.bin").output);
            // The tail, then each retry from the byte reached, which a reset may leave short
            // of the server's cut (the entry starts at 0, which needs no REST).
            ASSERT_EQ(rests.size(), static_cast<size_t>(resets) + 1);
            uint64_t reached = 0;
            for (int k = 1; k <= resets; ++k) {
                const uint64_t at = std::stoull(rests[k].substr(5));
                EXPECT_GT(at, reached);
                EXPECT_LE(at, reached + 70000);
                reached = at;
            }
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(rests.size(), 4u);  // the tail and the entry's three retries
        }
    }
}

TEST_F(BusyServer, CredentialsComeFromNetrcAndNeverFollowARedirectToAnotherHost) {
    ScriptHttpServer other(
        [&](const RawHttpRequest& req, HttpPeer& peer) { ServeBody(req, peer, body); });
    ScriptHttpServer first([&](const RawHttpRequest& req, HttpPeer& peer) {
        if (req.Header("authorization") != BasicAuth("ann", "s3cret"))
            return (void)peer.Respond(401, "", {"WWW-Authenticate: Basic realm=\"a\""});
        peer.Respond(302, "",
                     {"Location: http://localhost:" + std::to_string(other.port()) + "/a.zip"});
    });
    WriteFile(home / "netrc", "machine 127.0.0.1 login ann password s3cret\n");
    for (const std::string& how :
         {"--netrc-file " + Quote(home / "netrc") + " " + Quote(first.Url("/a.zip")),
          std::string("-H 'Authorization: Basic ") + BasicAuth("ann", "s3cret").substr(6) +
              "' -H 'Cookie: id=1' " + Quote(first.Url("/a.zip")),
          Quote("http://ann:s3cret@127.0.0.1:" + std::to_string(first.port()) + "/a.zip")}) {
        SCOPED_TRACE(how);
        std::string err;
        const CommandResult r = RunFennic(home, "list --tsv " + how, &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_EQ(r.output, local);
    }
    ASSERT_FALSE(other.Requests().empty());
    for (const auto& req : other.Requests()) {
        EXPECT_EQ(req.Header("authorization"), "");
        EXPECT_EQ(req.Header("cookie"), "");
    }
}

}  // namespace
}  // namespace fennic::test
