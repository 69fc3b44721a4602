// `fennic cat` and `fennic get` end to end: every method over HTTP, FTP and a local path,
// hostile names, damaged data, the choice of entries against unzip, the requests nginx saw,
// existing files, and a stop signal in the middle of an entry.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/fixtures/fixtures.h"
#include "tests/remote/remote_support.h"

extern char** environ;

namespace fennic::remote {
namespace {

using fennic::test::AccessRecord;
using fennic::test::NginxServer;
using fennic::test::PyFtpServer;
using test::CommandResult;
using test::Quote;
using test::Scratch;
using Strings = std::vector<std::string>;

constexpr uint64_t kTail = 65633;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Describe(const std::vector<AccessRecord>& log, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < log.size(); ++i)
        s += log[i].request + " | " + log[i].range + " | " + std::to_string(log[i].status) + " | " +
             std::to_string(log[i].connection_requests) + "\n";
    return s;
}

// What lies under a folder, by relative path: kind, permission bits, time, bytes or target.
struct Node {
    char kind = '?';  // 'd', 'f', 'l'
    mode_t mode = 0;
    time_t mtime = 0;
    std::string content;
};
using Tree = std::map<std::string, Node>;

void Walk(const std::string& root, const std::string& rel, Tree& tree) {
    for (const std::string& name : test::ListDir(rel.empty() ? root : root + "/" + rel)) {
        const std::string r = rel.empty() ? name : rel + "/" + name;
        const std::string path = root + "/" + r;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        Node n;
        n.mode = st.st_mode & 07777;
        n.mtime = st.st_mtime;
        if (S_ISDIR(st.st_mode)) {
            n.kind = 'd';
            Walk(root, r, tree);
        } else if (S_ISLNK(st.st_mode)) {
            n.kind = 'l';
            char target[4096];
            const ssize_t len = ::readlink(path.c_str(), target, sizeof target);
            n.content.assign(target, len > 0 ? static_cast<size_t>(len) : 0);
        } else {
            n.kind = S_ISREG(st.st_mode) ? 'f' : '?';
            n.content = test::ReadBytes(path);
        }
        tree[r] = n;
    }
}

Tree Snapshot(const std::string& root) {
    Tree tree;
    Walk(root, "", tree);
    return tree;
}

// Same paths, kinds, bytes and permission bits; times of files, and of the folders that
// `timedFolder` names (folders made only as parents get the time of their making).
::testing::AssertionResult SameTree(const Tree& got, const Tree& want,
                                    bool (*timedFolder)(const std::string&)) {
    std::string faults;
    for (const auto& [path, w] : want) {
        const auto it = got.find(path);
        if (it == got.end()) {
            faults += path + ": missing\n";
            continue;
        }
        const Node& g = it->second;
        if (g.kind != w.kind) faults += path + ": kind " + g.kind + ", not " + w.kind + "\n";
        if (g.content != w.content) faults += path + ": other bytes or target\n";
        if (w.kind != 'l' && g.mode != w.mode) {
            char text[64];
            std::snprintf(text, sizeof text, ": mode %o, not %o\n", g.mode, w.mode);
            faults += path + text;
        }
        if ((w.kind == 'f' || (w.kind == 'd' && timedFolder(path))) && g.mtime != w.mtime)
            faults += path + ": time " + std::to_string(g.mtime) + ", not " +
                      std::to_string(w.mtime) + "\n";
    }
    for (const auto& entry : got) {
        if (!want.count(entry.first)) faults += entry.first + ": not expected\n";
    }
    if (faults.empty() && !want.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (want.empty() ? "nothing to compare\n" : faults);
}

class GetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new Scratch;
        const CommandResult made =
            test::Run("/usr/bin/python3 " +
                      Quote(std::string(FENNIC_REMOTE_TEST_DIR) + "/make_get_archives.py") + " " +
                      Quote(s_dir->path()) + " " +
                      Quote(std::string(FENNIC_REMOTE_TEST_DIR) + "/../decompress/write_zip.py"));
        s_made = made.status == 0;
        if (!s_made) std::fprintf(stderr, "%s\n", made.output.c_str());
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made) << "the test archives could not be made"; }

    static std::string Archive(const std::string& name) { return *s_dir / name; }
    static std::string Original(const std::string& name) {
        return test::ReadBytes(*s_dir / ("src/" + name));
    }
    CommandResult Fennic(const std::string& args, std::string* err) {
        return test::RunFennic(home, args, err);
    }
    // `fennic get` of `what` from `from` into `dir`.
    CommandResult Get(const std::string& from, const std::string& what, const std::string& dir,
                      std::string* err) {
        return Fennic("get " + Quote(from) + " " + what + " -d " + Quote(dir), err);
    }
    static std::string Unzipped(const std::string& archive, const std::string& entry) {
        return test::Run("unzip -p " + Quote(archive) + " " + Quote(entry)).output;
    }

    static Scratch* s_dir;
    static bool s_made;
    Scratch home;
};
Scratch* GetTest::s_dir = nullptr;
bool GetTest::s_made = false;

// ---------------------------------------------------------------- methods and passwords

TEST_F(GetTest, CatGivesEveryMethodsOriginalBytesOverHttpFtpAndALocalPath) {
    struct Case {
        const char* archive;
        const char* entry;
        const char* original;
    };
    std::vector<Case> cases = {
        {"m-py.zip", "deflate.bin", "deflate.bin"},
        {"m-py.zip", "bzip2.bin", "bzip2.bin"},
        {"m-py.zip", "lzma.bin", "lzma.bin"},
        {"m-zstd-xz.zip", "sample.zst", "sample.bin"},
        {"m-zstd-xz.zip", "sample.xz", "sample.bin"},
        {"m-zipcrypto.zip", "sample.bin", "sample.bin"},
        {"m-zipcrypto.zip", "small.txt", "small.txt"},
        {"m-aes.zip", "sample.bin", "sample.bin"},
        {"m-aes.zip", "small.txt", "small.txt"},
    };
    for (const char* method :
         {"m-7z-Deflate.zip", "m-7z-BZip2.zip", "m-7z-LZMA.zip", "m-7z-Copy.zip"})
        for (const char* entry : {"sample.bin", "small.txt", "empty"})
            cases.push_back({method, entry, entry});

    NginxServer nginx(s_dir->path());
    PyFtpServer ftp(s_dir->path(), "fen", "nic");
    const std::string ftpRoot = "ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/";
    for (const Case& c : cases) {
        const std::string password = std::string(c.archive).find("crypto") != std::string::npos ||
                                             std::string(c.archive).find("aes") != std::string::npos
                                         ? "--password Secret "
                                         : "";
        for (const std::string& where :
             {nginx.Url(std::string("/") + c.archive), ftpRoot + c.archive, Archive(c.archive)}) {
            SCOPED_TRACE(where + " " + c.entry);
            std::string err;
            const CommandResult r = Fennic("cat " + password + Quote(where) + " " + c.entry, &err);
            EXPECT_EQ(r.status, 0) << err;
            EXPECT_TRUE(r.output == Original(c.original))
                << r.output.size() << " bytes, not " << Original(c.original).size();
        }
    }
}

TEST_F(GetTest, Deflate64FailsAloneAndAWrongPasswordWritesNothing) {
    NginxServer nginx(s_dir->path());
    const std::string out = home / "out";
    std::string err;
    CommandResult r = Get(nginx.Url("/deflate64.zip"), "", out, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err, "fennic: sample.bin: compression method 9 is not supported\n")) << err;
    Strings names = test::ListDir(out);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Strings{"deflate.bin", "small.txt"})) << err;
    EXPECT_TRUE(test::ReadBytes(out + "/deflate.bin") == Original("deflate.bin"));
    EXPECT_EQ(test::ReadBytes(out + "/small.txt"), Original("small.txt"));

    for (const char* archive : {"m-aes.zip", "m-zipcrypto.zip"}) {
        SCOPED_TRACE(archive);
        const std::string dir = home / (std::string("wrong-") + archive);
        r = Get(nginx.Url(std::string("/") + archive), "--password Wrong", dir, &err);
        EXPECT_EQ(r.status, 1);
        for (const char* entry : {"sample.bin", "small.txt"}) {
            // AES checks two bytes of the password; ZipCrypto one, so one wrong password in 256
            // passes its check and the entry fails on its data instead.
            const bool aes = std::string(archive) == "m-aes.zip";
            const std::string named = std::string("fennic: ") + entry + ": ";
            EXPECT_TRUE(Has(err, named + (aes ? "wrong password\n" : ""))) << err;
        }
        EXPECT_EQ(test::ListDir(dir), Strings{}) << "not even a partial file";
        r = Get(nginx.Url(std::string("/") + archive), "--password Secret", dir, &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_TRUE(test::ReadBytes(dir + "/sample.bin") == Original("sample.bin"));
    }
}

// ---------------------------------------------------------------- hostile archives

TEST_F(GetTest, EntriesLeavingTheFolderAreRefusedByNameWhileTheOthersExtract) {
    // The destination lies two folders down, so that "../" and "..\..\" each land in a folder
    // of this test; the absolute name points into it too.
    Scratch parent;
    const std::string dest = parent / "in/dest";
    const std::string absolute = parent / "abs-evil";
    const std::string archive = home / "slip.zip";
    const CommandResult made = test::Run(
        "/usr/bin/python3 -c 'import sys, zipfile\n"
        "def info(name, system=3, mode=0o100644):\n"
        "    i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)); i.create_system = system\n"
        "    i.external_attr = mode << 16; return i\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
        "    z.writestr(info(\"good.txt\"), b\"good\\n\")\n"
        "    z.writestr(info(\"../evil\"), b\"evil\\n\")\n"
        "    z.writestr(info(sys.argv[2]), b\"absolute\\n\")\n"
        "    z.writestr(info(\"link\", 3, 0o120777), b\"../../outside\")\n"
        "    z.writestr(info(\"link/evil\"), b\"through\\n\")\n"
        "    z.writestr(info(\"..\\\\..\\\\evil-dos\", 0, 0), b\"dos\\n\")\n"
        "    z.writestr(info(\"sub/fine.txt\"), b\"fine\\n\")\n"
        "' " +
        Quote(archive) + " " + Quote(absolute));
    ASSERT_EQ(made.status, 0) << made.output;
    ASSERT_EQ(
        test::Run("zipinfo -1 " + Quote(archive)).output,
        "good.txt\n../evil\n" + absolute + "\nlink\nlink/evil\n..\\..\\evil-dos\nsub/fine.txt\n");

    NginxServer nginx(home.path());
    for (const std::string& from : {nginx.Url("/slip.zip"), archive}) {
        SCOPED_TRACE(from);
        std::string err;
        const CommandResult r = Get(from, "", dest, &err);
        EXPECT_EQ(r.status, 1);
        for (const std::string& refused : {std::string("../evil"), absolute, std::string("link"),
                                           std::string("..\\..\\evil-dos")})
            EXPECT_TRUE(Has(err, "fennic: " + refused + ": refused")) << refused << "\n" << err;
        EXPECT_EQ(test::ListDir(parent.path()), Strings{"in"});
        EXPECT_EQ(test::ListDir(parent / "in"), Strings{"dest"});
        EXPECT_EQ(test::ReadBytes(dest + "/good.txt"), "good\n");
        EXPECT_EQ(test::ReadBytes(dest + "/sub/fine.txt"), "fine\n");
        // The refused link was never made: what comes "through" it is an ordinary folder.
        struct stat st {};
        ASSERT_EQ(::lstat((dest + "/link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(test::ReadBytes(dest + "/link/evil"), "through\n");
        EXPECT_EQ(test::Run("rm -rf " + Quote(dest)).status, 0);
    }
}

TEST_F(GetTest, DamagedEntriesFailByNameAndLeaveNoFileWhileTheOthersExtract) {
    NginxServer nginx(s_dir->path());
    for (const std::string& from : {nginx.Url("/corrupt.zip"), Archive("corrupt.zip")}) {
        for (const char* connections : {"1", "4"}) {
            SCOPED_TRACE(from + " --connections " + connections);
            const std::string out = home / (std::string("out-") + connections);
            std::string err;
            const CommandResult r =
                Get(from, std::string("--connections ") + connections, out, &err);
            EXPECT_EQ(r.status, 1);
            // Both are longer than a piece of output, so a part file was being written.
            EXPECT_TRUE(Has(err, "fennic: stored.bin: CRC-32 ")) << err;
            EXPECT_TRUE(Has(err, "fennic: deflated.txt: ")) << err;
            Strings names = test::ListDir(out);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (Strings{"ok1.txt", "ok2.txt"}));
            EXPECT_EQ(test::ReadBytes(out + "/ok1.txt"),
                      Unzipped(Archive("corrupt.zip"), "ok1.txt"));
            EXPECT_EQ(test::ReadBytes(out + "/ok2.txt"),
                      Unzipped(Archive("corrupt.zip"), "ok2.txt"));
        }
    }
}

// ---------------------------------------------------------------- the entries chosen

bool AllFolders(const std::string&) {
    return true;
}
bool SubFolders(const std::string& path) {
    return path.compare(0, 8, "tree/sub") == 0;
}
bool NoFolder(const std::string&) {
    return false;
}

TEST_F(GetTest, SubtreeGlobAndEverythingMatchUnzipOverOneConnectionAndFour) {
    const struct {
        const char* ours;
        const char* unzips;
        bool (*timedFolder)(const std::string&);
    } choices[] = {
        {"tree/sub", "'tree/sub/*'", SubFolders},
        {"'*.txt'", "'*.txt'", NoFolder},
        {"", "", AllFolders},
    };
    NginxServer nginx(s_dir->path());
    int run = 0;
    for (const auto& c : choices) {
        const std::string reference = home / ("unzip-" + std::to_string(run));
        const CommandResult u = test::Run("unzip -q " + Quote(Archive("tree.zip")) + " " +
                                          c.unzips + " -d " + Quote(reference));
        ASSERT_EQ(u.status, 0) << u.output;
        const Tree want = Snapshot(reference);
        for (const char* connections : {"1", "4"}) {
            SCOPED_TRACE(std::string("'") + c.ours + "' over " + connections);
            const std::string out = home / ("get-" + std::to_string(run++));
            std::string err;
            const CommandResult r =
                Get(nginx.Url("/tree.zip"),
                    std::string("--connections ") + connections + " " + c.ours, out, &err);
            EXPECT_EQ(r.status, 0) << err;
            EXPECT_EQ(err, "");
            EXPECT_TRUE(SameTree(Snapshot(out), want, c.timedFolder));
        }
    }
    // A pattern that names nothing is an error of its own.
    std::string err;
    EXPECT_EQ(Get(nginx.Url("/tree.zip"), "tree/sub 'nothing*'", home / "none", &err).status, 1);
    EXPECT_TRUE(Has(err, "fennic: no entry matches 'nothing*'\n")) << err;
}

// ---------------------------------------------------------------- requests

// The local header offsets of an archive's entries, by name.
std::map<std::string, uint64_t> Offsets(const std::string& archive) {
    std::map<std::string, uint64_t> at;
    for (const auto& e : test::Zipinfo(archive)) at[e.name] = e.offset;
    return at;
}

std::string Range(uint64_t first, uint64_t end) {
    return "bytes=" + std::to_string(first) + "-" + std::to_string(end - 1);
}

TEST_F(GetTest, NeighboursShareOneRangeAndWhatTheTailHoldsNeedsNone) {
    const std::string archive = Archive("adjacent.zip");
    auto at = Offsets(archive);
    ASSERT_EQ(at.size(), 14u);
    const uint64_t tailStart = test::ReadBytes(archive).size() - kTail;
    // The layout the cases rely on: small neighbours and far.txt before the tail, pad.bin
    // across its start, tail.txt inside it.
    ASSERT_GT(at["far.txt"] - at["s/02.txt"], 64u * 1024);
    ASSERT_LT(at["pad.bin"], tailStart);
    ASSERT_GT(at["tail.txt"], tailStart);

    const struct {
        const char* what;
        Strings ranges;  // after the tail's
    } cases[] = {
        // Neighbours, then entries closer than the merge gap: one range each time.
        {"s/03.txt s/04.txt s/05.txt", {Range(at["s/03.txt"], at["s/06.txt"])}},
        {"s/01.txt s/04.txt", {Range(at["s/01.txt"], at["s/05.txt"])}},
        // 100 KB apart: two ranges.
        {"s/01.txt far.txt",
         {Range(at["s/01.txt"], at["s/02.txt"]), Range(at["far.txt"], at["pad.bin"])}},
        {"tail.txt", {}},
        // Only the part before the tail.
        {"pad.bin", {Range(at["pad.bin"], tailStart)}},
    };
    NginxServer nginx(s_dir->path());
    size_t logged = 0;
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = home / ("out-" + std::to_string(run++));
        std::string err;
        EXPECT_EQ(Get(nginx.Url("/adjacent.zip"), c.what, out, &err).status, 0) << err;
        std::istringstream names(c.what);
        for (std::string name; names >> name;)
            EXPECT_TRUE(test::ReadBytes(out + "/" + name) == Unzipped(archive, name)) << name;
        const auto log = nginx.WaitForAccessLog(logged + 1 + c.ranges.size());
        ASSERT_EQ(log.size(), logged + 1 + c.ranges.size()) << Describe(log, logged);
        EXPECT_EQ(log[logged].range, "bytes=-65633");
        Strings ranges;
        for (size_t i = logged + 1; i < log.size(); ++i) ranges.push_back(log[i].range);
        std::sort(ranges.begin(), ranges.end());
        Strings want = c.ranges;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(ranges, want) << Describe(log, logged);
        logged = log.size();
    }
    EXPECT_EQ(nginx.WaitForAccessLog(logged + 1, 300).size(), logged) << "nothing more";
}

// A 206 answer to "bytes=A-B" or "bytes=-N" over body: its head and its part; false for any
// other range.
bool RangeAnswer(const std::string& body, const std::string& range, std::string& head,
                 std::string& part) {
    unsigned long long first = 0, last = 0;
    if (std::sscanf(range.c_str(), "bytes=-%llu", &last) == 1 && last <= body.size()) {
        first = body.size() - last;
        last = body.size() - 1;
    } else if (std::sscanf(range.c_str(), "bytes=%llu-%llu", &first, &last) != 2 || first > last ||
               last >= body.size()) {
        return false;
    }
    part = body.substr(first, last - first + 1);
    head = "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(part.size()) +
           "\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
           std::to_string(body.size()) + "\r\n\r\n";
    return true;
}

TEST_F(GetTest, FourConnectionsShareTheWorkAndNoByteIsFetchedTwice) {
    const std::string archive = Archive("many.zip");
    const std::string body = test::ReadBytes(archive);
    const uint64_t tailStart = body.size() - kTail;
    const std::string reference = home / "unzip";
    ASSERT_EQ(test::Run("unzip -q " + Quote(archive) + " -d " + Quote(reference)).status, 0);
    const Tree want = Snapshot(reference);

    NginxServer nginx(s_dir->path());
    std::string err;
    ASSERT_EQ(Get(nginx.Url("/many.zip"), "--connections 4", home / "out", &err).status, 0) << err;
    EXPECT_TRUE(SameTree(Snapshot(home / "out"), want, NoFolder));
    const auto log = nginx.WaitForAccessLog(5);
    ASSERT_EQ(log.size(), 5u) << Describe(log);
    EXPECT_EQ(log[0].range, "bytes=-65633");
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (size_t i = 1; i < log.size(); ++i) {
        EXPECT_EQ(log[i].status, 206) << Describe(log);
        unsigned long long first = 0, last = 0;
        ASSERT_EQ(std::sscanf(log[i].range.c_str(), "bytes=%llu-%llu", &first, &last), 2);
        spans.emplace_back(first, last + 1);
    }
    // The ranges tile everything before the tail: no gap, no overlap.
    std::sort(spans.begin(), spans.end());
    uint64_t next = 0;
    for (const auto& [start, end] : spans) {
        EXPECT_EQ(start, next) << Describe(log);
        next = end;
    }
    EXPECT_EQ(next, tailStart) << Describe(log);

    // Over loopback one connection may finish before the others have started, so nginx's log
    // cannot show that they run at once: here each range is held until all four are asked
    // for, which only separate connections can do.
    std::mutex mutex;
    int open = 0, most = 0;
    fennic::test::Gate together;
    fennic::test::ScriptHttpServer server(
        [&](const fennic::test::RawHttpRequest& req, fennic::test::HttpPeer& peer) {
            std::string head, part;
            if (!RangeAnswer(body, req.Header("range"), head, part)) {
                peer.Respond(416, "");
                return;
            }
            const bool tail = req.Header("range")[6] == '-';
            if (!tail) {
                std::lock_guard<std::mutex> lock(mutex);
                most = std::max(most, ++open);
                if (open == 4) together.Open();
            }
            if (!tail) together.Wait(5000);
            peer.Send(head + part);
            std::lock_guard<std::mutex> lock(mutex);
            open -= !tail;
        });
    ASSERT_EQ(Get(server.Url("/many.zip"), "", home / "script", &err).status, 0) << err;
    EXPECT_TRUE(SameTree(Snapshot(home / "script"), want, NoFolder));
    EXPECT_EQ(server.Requests().size(), 5u);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(most, 4);
}

// ---------------------------------------------------------------- existing files

TEST_F(GetTest, ExistingFilesAreKeptReplacedOrSkippedWhenNobodyCanBeAsked) {
    const std::string out = home / "out";
    const std::string file = out + "/small.txt";
    std::string err;
    ASSERT_EQ(test::Run("mkdir -p " + Quote(out)).status, 0);
    const struct {
        const char* option;
        bool replaced;
    } cases[] = {{"-n", false},
                 {"--never-overwrite", false},
                 {"", false},
                 {"-o", true},
                 {"--overwrite", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_TRUE(test::WriteBytes(file, "mine\n"));
        ::unlink((out + "/empty").c_str());
        const CommandResult r =
            Get(Archive("m-7z-Deflate.zip"), std::string(c.option) + " small.txt empty", out, &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_EQ(test::ReadBytes(file), c.replaced ? Original("small.txt") : "mine\n");
        EXPECT_EQ(Has(err, "fennic: small.txt: skipped: exists\n"), !c.replaced) << err;
        // The entry beside it is written either way.
        EXPECT_TRUE(test::Exists(out + "/empty"));
        Strings names = test::ListDir(out);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (Strings{"empty", "small.txt"}));
    }
}

// ---------------------------------------------------------------- a stop signal

TEST_F(GetTest, InterruptedInTheMiddleOfAnEntryLeavesNoPartOrTemporaryFile) {
    const std::string body = test::ReadBytes(Archive("slow.zip"));
    ASSERT_GT(body.size(), 2 * kTail);
    fennic::test::Gate gate;
    // The tail at once; an entry's range half, then held until the test ends.
    fennic::test::ScriptHttpServer server(
        [&](const fennic::test::RawHttpRequest& req, fennic::test::HttpPeer& peer) {
            std::string head, part;
            const std::string range = req.Header("range");
            if (!RangeAnswer(body, range, head, part)) {
                peer.Respond(416, "");
                return;
            }
            if (range[6] == '-') {
                peer.Send(head + part);
                return;
            }
            peer.Send(head + part.substr(0, part.size() / 2));
            peer.Wait(gate);
        });

    const std::string out = home / "out", tmp = home / "tmp";
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    std::vector<std::string> args = {FENNIC_CLI_PATH, "get", server.Url("/slow.zip"), "-d", out};
    std::vector<std::string> env = {"TMPDIR=" + tmp, "XDG_CONFIG_HOME=" + home.path(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string errPath = home / "stderr";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int in = ::open("/dev/null", O_RDONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(err, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Half of the entry has arrived and part of it is in its file.
    auto partWritten = [&] {
        for (const std::string& name : test::ListDir(out)) {
            struct stat st {};
            if (name.find(".part") != std::string::npos &&
                ::stat((out + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
                return true;
        }
        return false;
    };
    const bool waiting = fennic::test::WaitUntil(partWritten, 10000);
    EXPECT_TRUE(waiting) << "no part file appeared: " << test::ReadBytes(errPath);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130) << test::ReadBytes(errPath);
    EXPECT_EQ(test::ListDir(out), Strings{});
    EXPECT_EQ(test::ListDir(tmp), Strings{});
    gate.Open();
}

}  // namespace
}  // namespace fennic::remote
