// "Get" and "Extract" against real servers on 127.0.0.1: what goes over the wire (nginx access
// log, FTP command log), the list against zipinfo's, and saved entries against the testers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "remote/classic/remote_host.h"
#include "tests/fixtures/fixtures.h"
#include "tests/remote/remote_support.h"
#include "tests/remote/test_host.h"
#include "zip/zip_engine.h"

namespace fennic::remote {
namespace {

using test::AccessRecord;
using test::NginxServer;
using test::PyFtpServer;
using test::TestHost;

uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

uint32_t CentralDirOffset(const std::string& archive) {
    CZipEngine engine;
    engine.Open(archive);
    const uint32_t c = engine.GetDirectory().GetCentralDirOffset();
    engine.Close();
    return c;
}

std::string Range(uint64_t first, uint64_t last) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(last);
}

std::string Slashed(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

std::string UpperHex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

// The rows of a listing agree with zipinfo's view of the same archive, entry by entry.
void ExpectRowsMatchZipinfo(const std::vector<EntryRow>& rows, const std::string& archive) {
    const std::vector<test::ZipinfoEntry> want = test::Zipinfo(archive);
    ASSERT_FALSE(want.empty() && FileSize(archive) > 22) << "zipinfo listed nothing";
    ASSERT_EQ(rows.size(), want.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(archive + " entry " + std::to_string(i) + " " + want[i].name);
        ASSERT_EQ(rows[i].size(), 8u);
        EXPECT_EQ(Slashed(rows[i][0]), want[i].name);
        EXPECT_EQ(rows[i][2], std::to_string(want[i].uncompressed));
        EXPECT_EQ(rows[i][6], UpperHex(want[i].crc));
        const uint64_t ratio =
            want[i].uncompressed ? want[i].compressed * 100 / want[i].uncompressed : 0;
        EXPECT_EQ(rows[i][5], std::to_string(ratio) + "%");
    }
}

// The one range an entry costs: from its local header to the next one (or the central
// directory), as zipinfo places them.
std::string EntryRange(const std::string& archive, size_t index) {
    const std::vector<test::ZipinfoEntry> all = test::Zipinfo(archive);
    uint64_t end = CentralDirOffset(archive);
    for (const test::ZipinfoEntry& e : all)
        if (e.offset > all[index].offset && e.offset < end) end = e.offset;
    return Range(all[index].offset, end - 1);
}

int RowIndex(const std::vector<EntryRow>& rows, const std::string& slashedName) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (Slashed(rows[i][0]) == slashedName) return static_cast<int>(i);
    return -1;
}

class RemoteRoads : public test::ArchivesSuite<RemoteRoads> {
public:
    static std::string MakeCommand(const std::string& dir) {
        return test::RemoteArchivesCommand(dir);
    }

protected:
    void SetUp() override {
        ArchivesSuite::SetUp();
        test::DefaultSettings();
    }
};

// ---------------------------------------------------------------- HTTP listing

TEST_F(RemoteRoads, HttpListingCostsThreeRequestsAndMatchesZipinfo) {
    NginxServer nginx(Archives().path());
    size_t seen = 0;
    for (const char* name : {"zip_many.zip", "sevenz.zip", "py.zip", "stream.zip"}) {
        SCOPED_TRACE(name);
        const std::string archive = Archive(name);
        const uint64_t b = FileSize(archive);
        const uint64_t c = CentralDirOffset(archive);
        TestHost host(nginx.Url(std::string("/") + name));
        bool complete = false;
        EXPECT_EQ(Get(host, &complete), 1);
        EXPECT_TRUE(complete);
        EXPECT_TRUE(host.frontEnd.Saw("Files list has been downloaded")) << host.frontEnd.All();
        EXPECT_TRUE(host.openAtFill);
        EXPECT_EQ(FileSize(host.view.GetArchivePath()), b - c) << "the tail file";
        EXPECT_TRUE(host.view.IsTailFile());
        ExpectRowsMatchZipinfo(host.rows, archive);

        const std::vector<AccessRecord> log = nginx.WaitForAccessLog(seen + 3);
        ASSERT_EQ(log.size(), seen + 3);
        EXPECT_EQ(log[seen].request, std::string("HEAD /") + name + " HTTP/1.1");
        EXPECT_EQ(log[seen].range, "-");
        EXPECT_EQ(log[seen].body_bytes_sent, 0u);
        EXPECT_EQ(log[seen + 1].range, Range(b - 22, b - 1));
        EXPECT_EQ(log[seen + 1].status, 206);
        EXPECT_EQ(log[seen + 1].body_bytes_sent, 22u);
        EXPECT_EQ(log[seen + 2].range, Range(c, b - 1));
        EXPECT_EQ(log[seen + 2].status, 206);
        EXPECT_EQ(log[seen + 2].body_bytes_sent, b - c);
        // One connection carries the whole listing.
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(log[seen + i].connection_requests, static_cast<int>(i + 1));
        }
        seen = log.size();
    }
    // zip_many is the one with thousands of entries.
    EXPECT_GE(test::Zipinfo(Archive("zip_many.zip")).size(), 3000u);
}

TEST_F(RemoteRoads, HttpGetDeletesOnlyOurOwnPreviousTailFile) {
    NginxServer nginx(Archives().path());
    TestHost host(nginx.Url("/py.zip"));
    ASSERT_EQ(Get(host), 1);
    const std::string firstTail = host.view.GetArchivePath();
    ASSERT_TRUE(test::Exists(firstTail));
    ASSERT_EQ(Get(host), 1);
    EXPECT_TRUE(test::Exists(host.view.GetArchivePath()));
    if (host.view.GetArchivePath() != firstTail) {
        EXPECT_FALSE(test::Exists(firstTail));
    }

    // A user's own archive at the archive path is never deleted by "Get".
    const std::string mine = home / "mine.zip";
    test::WriteFile(mine, test::ReadFile(Archive("py.zip")));
    host.view.DeleteTailFile();
    host.view.SetArchivePath(mine, false);
    ASSERT_EQ(Get(host), 1);
    EXPECT_TRUE(test::Exists(mine));
}

TEST_F(RemoteRoads, HttpCommentedArchiveGivesNoListAndSaysWhy) {
    NginxServer nginx(Archives().path());
    for (const char* name : {"/commented.zip", "/tiny.bin"}) {
        TestHost host(nginx.Url(name));
        EXPECT_EQ(Get(host), 0);
        EXPECT_EQ(host.fills, 0);
        // Not the silence of an empty archive: one box says why.
        int boxes = 0;
        for (const auto& m : host.frontEnd.boxes) {
            if ((m.style & 0xF) == MB_YESNO) continue;  // the port question
            ++boxes;
            EXPECT_NE(m.text.find("end record is not in its last 22 bytes"), std::string::npos)
                << m.text;
        }
        EXPECT_EQ(boxes, 1) << host.frontEnd.All();
    }
    EXPECT_EQ(nginx.WaitForAccessLog(3).size(), 3u);
}

TEST_F(RemoteRoads, HttpServerIgnoringRangesFailsAtTheSecondRequest) {
    test::NginxOptions opts;
    opts.max_ranges_zero = true;
    NginxServer nginx(Archives().path(), opts);
    TestHost host(nginx.Url("/py.zip"));
    EXPECT_EQ(Get(host), 0);
    EXPECT_EQ(host.fills, 0);
    const auto log = nginx.WaitForAccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].status, 200);
    // The transfer's own message, and no other.
    EXPECT_TRUE(host.frontEnd.Saw("Failed to receive a valid HTTP response from the server"))
        << host.frontEnd.All();
}

TEST_F(RemoteRoads, HttpEmptyArchiveGivesAnEmptyList) {
    NginxServer nginx(Archives().path());
    TestHost host(nginx.Url("/empty.zip"));
    bool complete = false;
    EXPECT_EQ(Get(host, &complete), 1);
    EXPECT_TRUE(complete);
    EXPECT_EQ(host.fills, 1);
    EXPECT_TRUE(host.openAtFill);
    EXPECT_TRUE(host.rows.empty());
    const auto log = nginx.WaitForAccessLog(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].range, Range(0, 21));
    EXPECT_EQ(log[2].range, Range(0, 21));
}

TEST_F(RemoteRoads, HttpFileUnder22BytesIsRefusedBeforeAnyRange) {
    NginxServer nginx(Archives().path());
    TestHost host(nginx.Url("/tiny.bin"));
    EXPECT_EQ(Get(host), 0);
    EXPECT_EQ(host.fills, 0);
    const auto log = nginx.WaitForAccessLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, "-");
    EXPECT_FALSE(host.notes.empty());
}

// ---------------------------------------------------------------- HTTP extraction

struct Pick {
    const char* archive;
    const char* entry;  // stored name
    const char* proposal;
};

const Pick kPicks[] = {
    {"py.zip", "stored.txt", "stored.zip"},
    {"py.zip", "deflated.txt", "deflated.zip"},
    {"py.zip", "docs/", ".zip"},
    {"py.zip",
     "docs/caf\xC3\xA9 na\xC3\xAFve \xC3\xBC"
     "ber.txt",
     nullptr},
    {"py.zip", "docs/readme.old.txt", "docs\\readme.zip"},
    {"stream.zip", "two.bin", "two.zip"},          // data descriptor with signature
    {"pipe.zip", "-", ".zip"},                     // read from a pipe
    {"zip_many.zip", "dir05/f0005.txt", nullptr},  // Info-ZIP extra fields
    {"zip_many.zip", "dir29/", nullptr},
    {"sevenz.zip", "sub/gamma.txt", nullptr},
};

TEST_F(RemoteRoads, HttpExtractionSavesAValidOneEntryArchiveWithOneRange) {
    NginxServer nginx(Archives().path());
    size_t expected = 0;
    for (const Pick& p : kPicks) {
        SCOPED_TRACE(std::string(p.archive) + " " + p.entry);
        TestHost host(nginx.Url(std::string("/") + p.archive));
        ASSERT_EQ(Get(host), 1);
        const int index = RowIndex(host.rows, p.entry);
        ASSERT_GE(index, 0);
        expected += 3;
        const size_t before = nginx.WaitForAccessLog(expected).size();
        ASSERT_EQ(before, expected);
        ++expected;
        host.savePath = home / "saved.zip";
        host.frontEnd.boxes.clear();
        OnExtractCommand(host, index, host.rows[index][0]);
        EXPECT_TRUE(host.frontEnd.boxes.empty()) << host.frontEnd.All();
        if (p.proposal) {
            EXPECT_EQ(host.proposals.back(), p.proposal);
        }
        EXPECT_EQ(test::VerifySaved(host.savePath, Archive(p.archive)), "");
        const auto log = nginx.WaitForAccessLog(before + 1);
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.back().range, EntryRange(Archive(p.archive), index));
        EXPECT_EQ(log.back().status, 206);
        EXPECT_FALSE(test::Exists(host.savePath + ".part"));
    }
}

TEST_F(RemoteRoads, ExtractionFailuresShowInvalidZipArchive) {
    NginxServer nginx(Archives().path());
    TestHost host(nginx.Url("/py.zip"));
    // Before any "Get": no service type.
    host.savePath = home / "x.zip";
    OnExtractCommand(host, 0, "stored.txt");
    EXPECT_TRUE(host.frontEnd.Saw("Invalid Zip Archive"));
    EXPECT_EQ(nginx.AccessLog().size(), 0u);

    ASSERT_EQ(Get(host), 1);
    // No selection, or the save dialog cancelled: nothing at all.
    host.frontEnd.boxes.clear();
    OnExtractCommand(host, -1, "");
    host.savePath.clear();
    OnExtractCommand(host, 0, "stored.txt");
    EXPECT_TRUE(host.frontEnd.boxes.empty());
    EXPECT_EQ(nginx.WaitForAccessLog(3).size(), 3u);

    // An index past the table.
    host.savePath = home / "x.zip";
    OnExtractCommand(host, 99, "nothing");
    EXPECT_TRUE(host.frontEnd.Saw("Invalid Zip Archive"));
    // The archive changed on the server: the range holds other bytes, the old file stays.
    test::WriteFile(host.savePath, "old");
    test::WriteFile(Archive("py.zip") + ".bak", test::ReadFile(Archive("py.zip")));
    test::WriteFile(Archive("py.zip"), std::string(FileSize(Archive("py.zip") + ".bak"), 'z'));
    host.frontEnd.boxes.clear();
    OnExtractCommand(host, 1, host.rows[1][0]);
    std::rename((Archive("py.zip") + ".bak").c_str(), Archive("py.zip").c_str());
    EXPECT_TRUE(host.frontEnd.Saw("Invalid Zip Archive"));
    EXPECT_EQ(test::ReadFile(host.savePath), "old");
}

// ---------------------------------------------------------------- FTP

// The restart of the transfer at `offset`, in the server's command log from `from` on.
bool HasRestart(const std::vector<std::string>& cmds, size_t from, uint32_t offset,
                const std::string& path) {
    const std::string rest = "REST " + std::to_string(offset);
    for (size_t i = from; i + 1 < cmds.size(); ++i) {
        if (cmds[i] != rest || cmds[i + 1] != "PWD ") continue;
        std::vector<std::string> tail;
        for (size_t j = i + 2; j < cmds.size() && tail.size() < 8; ++j) {
            if (cmds[j].rfind("PORT ", 0) == 0 || cmds[j].rfind("EPRT ", 0) == 0) continue;
            tail.push_back(cmds[j]);
        }
        const std::vector<std::string> want = {"ABOR",         "NOOP", "NOOP", rest,
                                               "RETR " + path, "PWD",  "NOOP", "NOOP"};
        if (tail == want) return true;
    }
    return false;
}

std::string Commands(const std::vector<std::string>& cmds) {
    std::string s;
    for (const auto& c : cmds) s += c + "\n";
    return s;
}

TEST_F(RemoteRoads, FtpListingUsesTheRestartSequences) {
    PyFtpServer ftp(Archives().path(), "fen", "nic");
    for (const char* name : {"zip_many.zip", "py.zip", "sevenz.zip"}) {
        SCOPED_TRACE(name);
        const std::string archive = Archive(name);
        const uint32_t b = static_cast<uint32_t>(FileSize(archive));
        const uint32_t c = CentralDirOffset(archive);
        const size_t from = ftp.Commands().size();
        TestHost host("ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/" + name);
        bool complete = false;
        EXPECT_EQ(Get(host, &complete), 1);
        EXPECT_TRUE(complete) << host.frontEnd.All();
        EXPECT_EQ(host.session.user, "fen");
        ExpectRowsMatchZipinfo(host.rows, archive);
        const auto cmds = ftp.Commands();
        EXPECT_TRUE(HasRestart(cmds, from, b - 22, std::string("/") + name)) << Commands(cmds);
        EXPECT_TRUE(HasRestart(cmds, from, c, std::string("/") + name)) << Commands(cmds);
        EXPECT_EQ(FileSize(host.view.GetArchivePath()), b - c);
    }
}

TEST_F(RemoteRoads, FtpCommentedArchiveShowsTheServerMessage) {
    PyFtpServer ftp(Archives().path(), "fen", "nic");
    TestHost host("ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/commented.zip");
    EXPECT_EQ(Get(host), 0);
    EXPECT_TRUE(host.frontEnd.Saw("Hmm ..it seems that InetApi's can't deal with this server"))
        << host.frontEnd.All();
    EXPECT_EQ(host.fills, 0);
}

TEST_F(RemoteRoads, FtpEmptyArchiveFetchesFromTheStartWithoutRestart) {
    PyFtpServer ftp(Archives().path(), "fen", "nic");
    TestHost host("ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/empty.zip");
    EXPECT_EQ(Get(host), 1);
    EXPECT_TRUE(host.openAtFill);
    EXPECT_TRUE(host.rows.empty());
    const auto cmds = ftp.Commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "REST 0"), 0) << Commands(cmds);
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "RETR /empty.zip"), 2) << Commands(cmds);
}

TEST_F(RemoteRoads, FtpExtractionSavesAValidOneEntryArchiveWithOneRestart) {
    PyFtpServer ftp(Archives().path(), "fen", "nic");
    for (const Pick& p : kPicks) {
        SCOPED_TRACE(std::string(p.archive) + " " + p.entry);
        TestHost host("ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/" + p.archive);
        ASSERT_EQ(Get(host), 1) << host.frontEnd.All();
        const int index = RowIndex(host.rows, p.entry);
        ASSERT_GE(index, 0);
        const size_t from = ftp.Commands().size();
        host.savePath = home / "saved.zip";
        host.frontEnd.boxes.clear();
        OnExtractCommand(host, index, host.rows[index][0]);
        EXPECT_TRUE(host.frontEnd.boxes.empty()) << host.frontEnd.All();
        EXPECT_EQ(test::VerifySaved(host.savePath, Archive(p.archive)), "");
        const auto cmds = ftp.Commands();
        const uint32_t offset =
            static_cast<uint32_t>(test::Zipinfo(Archive(p.archive))[index].offset);
        const std::string retr = std::string("RETR /") + p.archive;
        EXPECT_EQ(std::count(cmds.begin() + from, cmds.end(), retr), 1) << Commands(cmds);
        if (offset > 0) {
            EXPECT_TRUE(HasRestart(cmds, from, offset, std::string("/") + p.archive))
                << Commands(cmds);
        }
    }
}

// ---------------------------------------------------------------- proxy

TEST_F(RemoteRoads, HttpThroughTinyproxyWithUseProxyOn) {
    NginxServer nginx(Archives().path());
    test::TinyProxy proxy;
    CSettings& s = fennic::Settings();
    s.m_nUseProxy = 1;
    s.m_strProxyStr = "127.0.0.1";
    s.m_strProxyPort = std::to_string(proxy.port());
    TestHost host(nginx.Url("/py.zip"));
    ASSERT_EQ(Get(host), 1) << host.frontEnd.All();
    ExpectRowsMatchZipinfo(host.rows, Archive("py.zip"));
    host.savePath = home / "saved.zip";
    OnExtractCommand(host, 1, host.rows[1][0]);
    EXPECT_EQ(test::VerifySaved(host.savePath, Archive("py.zip")), "");
    test::DefaultSettings();

    const auto log = nginx.WaitForAccessLog(4);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].range, EntryRange(Archive("py.zip"), 1));
    // Every request went through the proxy.
    const std::string plog = proxy.Log();
    size_t count = 0;
    for (size_t pos = 0; (pos = plog.find("/py.zip", pos)) != std::string::npos; ++pos) ++count;
    EXPECT_GE(count, 4u) << plog;
}

}  // namespace
}  // namespace fennic::remote
