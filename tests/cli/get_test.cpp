// `fennic cat` and `fennic get` end to end: every method over HTTP, FTP and a local path,
// hostile names, damaged data, existing files, and a stop signal in the middle of an entry.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/cli/get_support.h"

namespace fennic::test {
namespace {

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

    NginxServer nginx(Archives().path());
    PyFtpServer ftp(Archives().path(), "fen", "nic");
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
    NginxServer nginx(Archives().path());
    const std::string out = home / "out";
    std::string err;
    CommandResult r = Get(nginx.Url("/deflate64.zip"), "", out, &err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(err, "fennic: sample.bin: compression method 9 is not supported\n")) << err;
    EXPECT_EQ(ListDir(out), (Strings{"deflate.bin", "small.txt"})) << err;
    EXPECT_TRUE(ReadFile(out + "/deflate.bin") == Original("deflate.bin"));
    EXPECT_EQ(ReadFile(out + "/small.txt"), Original("small.txt"));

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
        EXPECT_EQ(ListDir(dir), Strings{}) << "not even a partial file";
        r = Get(nginx.Url(std::string("/") + archive), "--password Secret", dir, &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_TRUE(ReadFile(dir + "/sample.bin") == Original("sample.bin"));
    }
}

// ---------------------------------------------------------------- hostile archives

TEST_F(GetTest, EntriesLeavingTheFolderAreRefusedByNameWhileTheOthersExtract) {
    // The destination lies two folders down, so that "../" and "..\..\" each land in a folder
    // of this test; the absolute name points into it too.
    TempDir parent;
    const std::string dest = parent / "in/dest";
    const std::string absolute = parent / "abs-evil";
    const std::string archive = home / "slip.zip";
    const CommandResult made = RunCommand(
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
        RunCommand("zipinfo -1 " + Quote(archive)).output,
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
        EXPECT_EQ(ListDir(parent.path()), Strings{"in"});
        EXPECT_EQ(ListDir(parent / "in"), Strings{"dest"});
        EXPECT_EQ(ReadFile(dest + "/good.txt"), "good\n");
        EXPECT_EQ(ReadFile(dest + "/sub/fine.txt"), "fine\n");
        // The refused link was never made: what comes "through" it is an ordinary folder.
        struct stat st {};
        ASSERT_EQ(::lstat((dest + "/link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(ReadFile(dest + "/link/evil"), "through\n");
        EXPECT_EQ(RunCommand("rm -rf " + Quote(dest)).status, 0);
    }
}

// Entries that collide or contradict themselves follow one rule, whatever the connections do:
// the last of a name is written, a folder's data is named as ignored, a folder stays usable.
TEST_F(GetTest, SameNameLastWinsAndOddFoldersAreSaid) {
    const std::string archive = home / "odd.zip";
    const CommandResult made = RunCommand(
        "/usr/bin/python3 -c 'import os, sys, zipfile\n"
        "def info(name, mode=0o100644):\n"
        "    i = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)); i.create_system = 3\n"
        "    i.external_attr = mode << 16; return i\n"
        "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
        "    for n, body in enumerate([b\"one\", b\"two\", b\"three\"]):\n"
        "        z.writestr(info(\"same.txt\"), body)\n"
        "        z.writestr(info(\"pad%d\" % n), os.urandom(200000))\n"
        "    z.writestr(info(\"full/\", 0o40755), b\"hidden bytes\")\n"
        "    z.writestr(info(\"shut/\", 0o40644), b\"\")\n"
        "    z.writestr(info(\"shut/in.txt\"), b\"inside\")\n"
        "' " +
        Quote(archive));
    ASSERT_EQ(made.status, 0) << made.output;
    NginxServer nginx(home.path());
    const std::string dest = home / "out";
    for (const char* how : {"--connections 4", "--connections 1", "-o --connections 4", "-n"}) {
        SCOPED_TRACE(how);
        if (std::string(how) != "-o --connections 4") RunCommand("rm -rf " + Quote(dest));
        std::string err;
        const CommandResult r = Get(nginx.Url("/odd.zip"), how, dest, &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_EQ(ReadFile(dest + "/same.txt"), "three");
        EXPECT_TRUE(Has(err,
                        "fennic: same.txt: skipped: a later entry of the same name (index 4) "
                        "is written\n"))
            << err;
        EXPECT_FALSE(Has(err, "exists")) << err;
        EXPECT_TRUE(Has(err,
                        "fennic: full/: a folder entry holding 12 bytes: the folder is made, "
                        "its data ignored\n"))
            << err;
        EXPECT_EQ(ReadFile(dest + "/shut/in.txt"), "inside");
        struct stat st {};
        ASSERT_EQ(::stat((dest + "/shut").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0744u);
        ASSERT_EQ(::stat((dest + "/full").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
}

TEST_F(GetTest, DamagedEntriesFailByNameAndLeaveNoFileWhileTheOthersExtract) {
    NginxServer nginx(Archives().path());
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
            EXPECT_EQ(ListDir(out), (Strings{"ok1.txt", "ok2.txt"}));
            EXPECT_EQ(ReadFile(out + "/ok1.txt"), Unzipped(Archive("corrupt.zip"), "ok1.txt"));
            EXPECT_EQ(ReadFile(out + "/ok2.txt"), Unzipped(Archive("corrupt.zip"), "ok2.txt"));
        }
    }
}

// ---------------------------------------------------------------- existing files

TEST_F(GetTest, ExistingFilesAreKeptReplacedOrSkippedWhenNobodyCanBeAsked) {
    const std::string out = home / "out";
    const std::string file = out + "/small.txt";
    std::string err;
    ASSERT_EQ(RunCommand("mkdir -p " + Quote(out)).status, 0);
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
        WriteFile(file, "mine\n");
        ::unlink((out + "/empty").c_str());
        const CommandResult r =
            Get(Archive("m-7z-Deflate.zip"), std::string(c.option) + " small.txt empty", out, &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_EQ(ReadFile(file), c.replaced ? Original("small.txt") : "mine\n");
        EXPECT_EQ(Has(err, "fennic: small.txt: skipped: exists\n"), !c.replaced) << err;
        // The entry beside it is written either way.
        EXPECT_TRUE(Exists(out + "/empty"));
        EXPECT_EQ(ListDir(out), (Strings{"empty", "small.txt"}));
    }
}

// ---------------------------------------------------------------- a stop signal

TEST_F(GetTest, InterruptedInTheMiddleOfAnEntryLeavesNoPartOrTemporaryFile) {
    const std::string body = ReadFile(Archive("slow.zip"));
    ASSERT_GT(body.size(), 2 * kTail);
    Gate gate;
    // The tail at once; an entry's range half, then held until the test ends.
    ScriptHttpServer server([&](const RawHttpRequest& req, HttpPeer& peer) {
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
    const pid_t pid =
        StartFennic(home, {"get", server.Url("/slow.zip"), "-d", out}, {{"TMPDIR", tmp}});
    ASSERT_GT(pid, 0);
    // Half of the entry has arrived and part of it is in its file.
    auto partWritten = [&] {
        for (const std::string& name : ListDir(out)) {
            struct stat st {};
            if (name.find(".part") != std::string::npos &&
                ::stat((out + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
                return true;
        }
        return false;
    };
    const bool waiting = WaitUntil(partWritten, 10000);
    EXPECT_TRUE(waiting) << "no part file appeared: " << ReadFile(home / "stderr");
    ::kill(pid, SIGINT);
    const Finished f = WaitFennic(home, pid);
    EXPECT_EQ(f.status, 130) << f.err;
    EXPECT_EQ(ListDir(out), Strings{});
    EXPECT_EQ(ListDir(tmp), Strings{});
    gate.Open();
}

}  // namespace
}  // namespace fennic::test
