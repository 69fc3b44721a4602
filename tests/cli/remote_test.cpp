// `fennic list URL` and `fennic extract URL ENTRY -o FILE` as processes: output, messages on
// stderr, exit status, and what reached the servers.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "tests/cli/cli_support.h"
#include "tests/fixtures/fixtures.h"
#include "tests/fs/fs_test_support.h"
#include "tests/remote/remote_support.h"

namespace fennic::test {
namespace {

class CliRemote : public ArchivesSuite<CliRemote> {
public:
    static std::string MakeCommand(const std::string& dir) { return RemoteArchivesCommand(dir); }

protected:
    CommandResult Fennic(const std::string& args, std::string* err = nullptr,
                         const Environment& env = {}) {
        return RunFennic(home, args, err, env);
    }
};

TEST_F(CliRemote, ListOfAUrlPrintsWhatTheLocalListPrints) {
    NginxServer nginx(Archives().path());
    std::string first;
    for (const char* road : {"--classic ", ""}) {
        for (const char* json : {"", "--json "}) {
            SCOPED_TRACE(std::string(road) + json);
            const std::string options = "list " + std::string(road) + json;
            std::string err;
            CommandResult remote = Fennic(options + Quote(nginx.Url("/py.zip")), &err);
            CommandResult local = Fennic(options + Quote(Archive("py.zip")));
            EXPECT_EQ(remote.status, 0) << err;
            EXPECT_EQ(local.status, 0);
            EXPECT_FALSE(remote.output.empty());
            EXPECT_EQ(remote.output, local.output);
            if (*road) {
                EXPECT_NE(err.find("Files list has been downloaded"), std::string::npos) << err;
                // The address's own port is taken without a question.
                EXPECT_EQ(err.find("[y/n]"), std::string::npos) << err;
            } else {
                EXPECT_EQ(err, "");
            }
            // Both roads print the same listing.
            if (json[0] == '\0') {
                if (first.empty()) first = remote.output;
                EXPECT_EQ(remote.output, first);
            }
        }
    }
    // Classic: size, end record, directory, twice; direct: one suffix range, twice.
    const auto log = nginx.WaitForAccessLog(8);
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[6].range, "bytes=-65633");
    EXPECT_EQ(log[6].status, 206);
}

TEST_F(CliRemote, HelpAndVersionGoToStandardOutput) {
    std::string err;
    CommandResult r = Fennic("--help", &err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(err, "");
    for (const char* command : {"list", "extract", "cat", "get", "fetch"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(r.output.find(std::string("fennic ") + command), std::string::npos) << r.output;
        for (const char* flag : {"--help", "-h"}) {
            const CommandResult h = Fennic(std::string(command) + " " + flag + " x y", &err);
            EXPECT_EQ(h.status, 0);
            EXPECT_EQ(err, "");
            EXPECT_EQ(h.output.compare(0, 14 + std::strlen(command),
                                       "usage: fennic " + std::string(command)),
                      0)
                << h.output;
            EXPECT_NE(h.output.find("Example:"), std::string::npos);
            EXPECT_NE(h.output.find("130 interrupted"), std::string::npos);
        }
        // After "--" it is an argument, not a request for help.
        EXPECT_NE(Fennic(std::string(command) + " -- --help", &err).status, 0);
    }
    r = Fennic("--version", &err);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.compare(0, 7, "fennic "), 0) << r.output;
    // Usage errors: stderr and 2.
    r = Fennic("frobnicate", &err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(err.find("unknown command"), std::string::npos);
    EXPECT_EQ(Fennic("get --connections 9 x", &err).status, 2);
}

TEST_F(CliRemote, NoDisplayNoWindowAndATypedAddressGetsAHint) {
    const Environment kNoDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    std::string err;
    const CommandResult r = Fennic("", &err, kNoDisplay);
    EXPECT_EQ(r.status, 2);
    // A build without the window says that instead.
    EXPECT_TRUE(err.find("the window needs a display") != std::string::npos ||
                err.find("this build has no window front end") != std::string::npos)
        << err;
    EXPECT_NE(err.find("fennic list"), std::string::npos) << err;
    // An archive for the window: without a display, how to list it here instead.
    const std::string archive = Archives().path() + "/py.zip";
    EXPECT_EQ(Fennic(Quote(archive), &err, kNoDisplay).status, 2);
    EXPECT_NE(err.find("to list it here: fennic list " + archive), std::string::npos) << err;
    EXPECT_EQ(Fennic("ftp://me:secret@127.0.0.1/a.zip", &err, kNoDisplay).status, 2);
    EXPECT_NE(err.find("fennic list ftp://me:***@127.0.0.1/a.zip"), std::string::npos) << err;
    // A word that is neither a command nor a file stays an unknown command, and so do a
    // folder (no archive) and a second argument; a password in it is not repeated.
    EXPECT_EQ(Fennic("lst", &err, {{"DISPLAY", ":99"}}).status, 2);
    EXPECT_NE(err.find("unknown command 'lst'"), std::string::npos) << err;
    EXPECT_EQ(Fennic(Quote(Archives().path()), &err, {{"DISPLAY", ":99"}}).status, 2);
    EXPECT_NE(err.find("unknown command"), std::string::npos) << err;
    EXPECT_EQ(Fennic("http://me:secret@127.0.0.1/a.zip extra", &err, {{"DISPLAY", ":99"}}).status,
              2);
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    EXPECT_EQ(Fennic("list http//127.0.0.1/a.zip --json", &err).status, 1);
    EXPECT_NE(err.find("No such file or directory (an address is written http://host/path)"),
              std::string::npos)
        << err;
}

TEST_F(CliRemote, AlignedOnATerminalTabSeparatedOtherwise) {
    NginxServer nginx(Archives().path());
    const std::string list = FennicCommand(home) + "list ";
    // Under a pseudo-terminal: aligned, with the archive's comment and a total line.
    const CommandResult tty = OnTerminal(list + Quote(nginx.Url("/commented.zip")));
    ASSERT_EQ(tty.status, 0) << tty.output;
    EXPECT_NE(tty.output.find("  Length  Date       Time    Name"), std::string::npos)
        << tty.output;
    EXPECT_NE(tty.output.find(" file"), std::string::npos) << tty.output;
    EXPECT_EQ(tty.output.find('\t'), std::string::npos) << tty.output;
    // --tsv on a terminal, --table into a pipe; a pipe alone gets the table of tabs.
    const CommandResult tsv = OnTerminal(list + "--tsv " + Quote(nginx.Url("/commented.zip")));
    EXPECT_EQ(tsv.output.compare(0, 10, "File Name\t"), 0) << tsv.output;
    EXPECT_NE(Fennic("list --table " + Quote(nginx.Url("/commented.zip"))).output.find("Length"),
              std::string::npos);
    EXPECT_EQ(
        Fennic("list " + Quote(nginx.Url("/commented.zip"))).output.compare(0, 10, "File Name\t"),
        0);
}

TEST_F(CliRemote, ProgressLineNamesEachRunAndSkipsTheEndRecord) {
    NginxServer nginx(Archives().path());
    const std::string fennic = FennicCommand(home);
    // stderr stays on the pseudo-terminal, stdout goes away.
    auto onTerminal = [](const std::string& command) {
        return OnTerminal(command + " >/dev/null");
    };
    const CommandResult listed =
        onTerminal(fennic + "list --classic " + Quote(nginx.Url("/zip_many.zip")));
    ASSERT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("central directory: 100% of 0."), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find("archive size: "), std::string::npos) << listed.output;
    // 22 bytes are no progress worth a line; the window's caption is not the line's.
    EXPECT_EQ(listed.output.find("end record"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("Completed"), std::string::npos) << listed.output;

    const CommandResult saved =
        onTerminal(fennic + "extract --classic " + Quote(nginx.Url("/py.zip")) +
                   " deflated.txt -o " + Quote(home / "one.zip"));
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_NE(saved.output.find("deflated.txt: 100% of 0.0 MB"), std::string::npos) << saved.output;

    // Over FTP a range's last part below a whole step counts too.
    PyFtpServer ftp(Archives().path(), "fen", "nic");
    const std::string ftpUrl = "ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/py.zip";
    const CommandResult overFtp = onTerminal(fennic + "extract --classic " + Quote(ftpUrl) +
                                             " deflated.txt -o " + Quote(home / "two.zip"));
    ASSERT_EQ(overFtp.status, 0) << overFtp.output;
    EXPECT_NE(overFtp.output.find("deflated.txt: 100% of 0.0 MB"), std::string::npos)
        << overFtp.output;

    // A name longer than the terminal is cut to its width: a wrapped line could not be
    // redrawn in place.
    const std::string longName(300, 'n');
    ASSERT_EQ(RunCommand("cd " + Quote(home.path()) + " && /usr/bin/python3 -c " +
                         Quote("import zipfile; zipfile.ZipFile('long.zip', 'w').writestr('" +
                               longName + "', b'x' * 5000)"))
                  .status,
              0);
    NginxServer homeServer(home.path());
    const CommandResult narrow = onTerminal("stty cols 60; " + fennic + "extract --classic " +
                                            Quote(homeServer.Url("/long.zip")) + " " + longName +
                                            " -o " + Quote(home / "long-one.zip"));
    ASSERT_EQ(narrow.status, 0) << narrow.output;
    size_t drawn = 0;
    for (size_t at = 0; (at = narrow.output.find("\r", at)) != std::string::npos; ++at) {
        const size_t next = narrow.output.find_first_of("\r\n", at + 1);
        const std::string row = narrow.output.substr(at + 1, next - at - 1);
        const std::string text = row.substr(0, row.find("\x1b[K"));
        EXPECT_LE(text.size(), 59u) << text;
        drawn += text.size() > 0;
    }
    EXPECT_GT(drawn, 0u) << narrow.output;
}

TEST_F(CliRemote, VerboseShowsEachRequestAndQuietOnlyErrors) {
    NginxServer nginx(Archives().path());
    const std::string url = Quote(nginx.Url("/py.zip"));
    std::string err;
    ASSERT_EQ(Fennic("list -v " + url, &err).status, 0);
    EXPECT_NE(err.find("GET /py.zip (Range: bytes=-65633): 206"), std::string::npos) << err;
    EXPECT_NE(err.find(" bytes in "), std::string::npos) << err;
    // A kept file is said, unless -q; a failure is said even then.
    const std::string dir = home / "q";
    ASSERT_EQ(Fennic("get " + url + " stored.txt -d " + Quote(dir), &err).status, 0) << err;
    ASSERT_EQ(Fennic("get -n " + url + " stored.txt -d " + Quote(dir), &err).status, 0);
    EXPECT_NE(err.find("skipped: exists"), std::string::npos) << err;
    ASSERT_EQ(Fennic("get -q -n " + url + " stored.txt -d " + Quote(dir), &err).status, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(
        Fennic("get -q " + Quote(nginx.Url("/missing.zip")) + " -d " + Quote(dir), &err).status, 1);
    EXPECT_NE(err.find("404"), std::string::npos) << err;
    EXPECT_EQ(Fennic("list -q -v " + url, &err).status, 2);
}

// A presigned address's secrets go to the server but never to -v, a message or the terminal,
// on either road.
TEST_F(CliRemote, SecretsOfAPresignedAddressReachOnlyTheServer) {
    NginxServer nginx(Archives().path());
    const std::string query =
        "?X-Amz-Credential=AKIDSECRET1%2Fus&X-Amz-Expires=300&X-Amz-Signature=SIGSECRET2"
        "&token=TOKSECRET3";
    const std::string masked =
        "?X-Amz-Credential=***&X-Amz-Expires=300&X-Amz-Signature=***"
        "&token=***";
    const auto secretFree = [](const std::string& text) {
        for (const char* secret : {"AKIDSECRET1", "SIGSECRET2", "TOKSECRET3"}) {
            if (text.find(secret) != std::string::npos) return false;
        }
        return true;
    };
    std::string err;
    ASSERT_EQ(Fennic("list -v " + Quote(nginx.Url("/py.zip" + query)), &err).status, 0) << err;
    EXPECT_NE(err.find("GET /py.zip" + masked + " (Range: bytes=-65633): 206"), std::string::npos)
        << err;
    EXPECT_TRUE(secretFree(err)) << err;
    for (const char* road : {"--classic ", ""}) {
        SCOPED_TRACE(road);
        EXPECT_EQ(Fennic("list " + std::string(road) + Quote(nginx.Url("/gone.zip" + query)), &err)
                      .status,
                  1);
        EXPECT_NE(err.find("404"), std::string::npos) << err;
        EXPECT_TRUE(secretFree(err)) << err;
        const CommandResult tty = OnTerminal(FennicCommand(home) + "list " + road +
                                             Quote(nginx.Url("/py.zip" + query)) + " >/dev/null");
        EXPECT_EQ(tty.status, 0) << tty.output;
        EXPECT_TRUE(secretFree(tty.output)) << tty.output;
    }
    EXPECT_EQ(Fennic("list " + Quote("http://127.0.0.1:0/a.zip" + query), &err).status, 1);
    EXPECT_NE(err.find("/a.zip" + masked), std::string::npos) << err;
    EXPECT_TRUE(secretFree(err)) << err;
    const auto log = nginx.WaitForAccessLog(1);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].request.find(query), std::string::npos) << log[0].request;
}

// The window's road says which option it does not take, or that there is no such option.
TEST_F(CliRemote, TheClassicRoadNamesTheOptionItDoesNotTake) {
    const std::string url = Quote("http://127.0.0.1:" + std::to_string(FreePort()) + "/a.zip");
    const struct {
        std::string args, said;
    } cases[] = {
        {"list --classic -v " + url, "fennic list: --classic does not take -v\nusage: "},
        {"list --tsv --classic " + url, "fennic list: --classic does not take --tsv\nusage: "},
        {"list --classic -v " + Quote(Archive("py.zip")),
         "fennic list: --classic does not take -v\n"},
        {"extract --classic -k " + url + " a -o x",
         "fennic extract: --classic does not take -k\nusage: "},
        {"list --classic --bogus " + url, "fennic list: unknown option '--bogus'\nusage: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string err;
        EXPECT_EQ(Fennic(c.args, &err).status, 2);
        EXPECT_EQ(err.substr(0, c.said.size()), c.said);
    }
}

TEST_F(CliRemote, ListFailuresExitNonZero) {
    NginxServer nginx(Archives().path());
    std::string err;
    // The window's road reads neither archive comments nor https.
    EXPECT_EQ(Fennic("list --classic " + Quote(nginx.Url("/commented.zip")), &err).status, 1);
    EXPECT_NE(err.find("no entry list"), std::string::npos) << err;
    EXPECT_EQ(Fennic("list " + Quote(nginx.Url("/commented.zip")), &err).status, 0) << err;
    EXPECT_EQ(Fennic("list --classic https://127.0.0.1:1/a.zip", &err).status, 1);
    EXPECT_NE(err.find("Only http/ftp protocols are supported"), std::string::npos) << err;
    EXPECT_EQ(Fennic("list https://127.0.0.1:1/a.zip", &err).status, 1);
    EXPECT_NE(err.find("(127.0.0.1)"), std::string::npos) << err;
    for (const char* road : {"--classic ", ""}) {
        EXPECT_EQ(
            Fennic("list " + std::string(road) + Quote(nginx.Url("/missing.zip")), &err).status, 1);
        EXPECT_NE(err.find("404 Not Found"), std::string::npos) << err;
        EXPECT_EQ(err.find("Unknown error"), std::string::npos) << "a status is no errno";
        EXPECT_EQ(Fennic("list --bogus " + std::string(road) + Quote(nginx.Url("/py.zip"))).status,
                  2);
    }
    EXPECT_EQ(Fennic("list --classic --url-credentials --settings-credentials " +
                     Quote(nginx.Url("/py.zip")))
                  .status,
              2);
}

TEST_F(CliRemote, MessagesNameTheCauseAndTheClassicRoadKeepsTheWindowsTextFirst) {
    const std::string closed = std::to_string(FreePort());
    const std::string text = home / "notes.txt";
    WriteFile(text, "not an archive\n");
    struct Case {
        std::string target, window, cause;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + closed + "/a.zip", "Error:12029",
         "could not be made: Failed to connect to 127.0.0.1 port " + closed},
        {"ftp://127.0.0.1:" + closed + "/a.zip", "Error:12029",
         "could not be made: Connection refused (127.0.0.1)"},
        {"http://no-such-host.invalid/a.zip", "Error:12007",
         "could not be resolved: Could not resolve host: no-such-host.invalid"},
        {home / "missing.zip", "Open failed", "missing.zip: No such file or directory"},
        {home.path(), "Open failed", ": Is a directory"},
        {text, "Open failed", "notes.txt: not a ZIP archive"},
    };
    for (const Case& c : cases) {
        for (const char* road : {"--classic ", ""}) {
            std::string err;
            EXPECT_EQ(Fennic("list " + std::string(road) + Quote(c.target), &err).status, 1)
                << road << c.target;
            const size_t cause = err.find(c.cause);
            EXPECT_NE(cause, std::string::npos) << road << c.target << "\n" << err;
            if (*road == '\0') continue;
            const size_t window = err.find(c.window);
            EXPECT_LT(window, cause) << c.target << "\n" << err;
            EXPECT_EQ(err.find("fennic: "), err.find('\n', window) + 1) << err;
        }
    }
    // A FIFO is no archive, and opening it must not wait for a writer.
    const std::string fifo = home / "pipe.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const char* road : {"--classic ", ""}) {
        std::string err;
        EXPECT_EQ(Fennic("list " + std::string(road) + Quote(fifo), &err).status, 1) << road;
        EXPECT_NE(err.find("pipe.zip: "), std::string::npos) << err;
    }
}

TEST_F(CliRemote, ExtractByNameOrIndexSavesTheEntry) {
    NginxServer nginx(Archives().path());
    const std::string url = nginx.Url("/py.zip");
    const std::string dest = home / "out.zip";
    std::string err;
    for (const char* road : {"--classic ", ""}) {
        // The name as the list shows it, and with forward slashes.
        for (const char* name : {"docs\\readme.old.txt", "docs/readme.old.txt"}) {
            CommandResult r = Fennic("extract " + std::string(road) + Quote(url) + " " +
                                         Quote(name) + " -o " + Quote(dest),
                                     &err);
            EXPECT_EQ(r.status, 0) << err;
            EXPECT_EQ(VerifySaved(dest, Archive("py.zip")), "");
            ::unlink(dest.c_str());
        }
        CommandResult r = Fennic(
            "extract --index 0 " + std::string(road) + Quote(url) + " -o " + Quote(dest), &err);
        EXPECT_EQ(r.status, 0) << err;
        EXPECT_EQ(VerifySaved(dest, Archive("py.zip")), "");
    }
    // Classic, each run: three requests for the list, one for the entry. Direct: the tail
    // holds the whole archive, so the entry needs no request of its own.
    const auto log = nginx.WaitForAccessLog(15);
    EXPECT_EQ(log.size(), 15u);
}

TEST_F(CliRemote, ExtractFailuresExitNonZeroAndKeepTheOldFile) {
    NginxServer nginx(Archives().path());
    const std::string url = nginx.Url("/py.zip");
    const std::string dest = home / "out.zip";
    WriteFile(dest, "old");
    std::string err;
    for (const std::string road : {"--classic ", ""}) {
        const std::string extract = "extract " + road;
        EXPECT_EQ(Fennic(extract + Quote(url) + " nothing.txt -o " + Quote(dest), &err).status, 1);
        EXPECT_NE(err.find("no entry named"), std::string::npos) << err;
        EXPECT_EQ(Fennic(extract + "--index 77 " + Quote(url) + " -o " + Quote(dest)).status, 1);
        EXPECT_EQ(
            Fennic(extract + Quote(url) + " stored.txt -o " + Quote(home / "no/such/dir/x.zip"),
                   &err)
                .status,
            1);
        EXPECT_NE(err.find(road.empty() ? "No such file or directory" : "Invalid Zip Archive"),
                  std::string::npos)
            << err;
        EXPECT_EQ(ReadFile(dest), "old");
        EXPECT_EQ(Fennic(extract + Quote(url) + " stored.txt").status, 2);
        EXPECT_EQ(Fennic(extract + Quote(url) + " -o " + Quote(dest)).status, 2);
        EXPECT_EQ(Fennic(extract + Quote(url) + " a --index 1 -o " + Quote(dest)).status, 2);
    }
}

TEST_F(CliRemote, CredentialsSwitchesAnswerTheQuestion) {
    PyFtpServer ftp(Archives().path(), "fen", "nic");
    const std::string url = "ftp://fen:nic@127.0.0.1:" + std::to_string(ftp.port()) + "/py.zip";
    std::string err;
    EXPECT_EQ(Fennic("list --url-credentials " + Quote(url), &err).status, 0) << err;
    EXPECT_EQ(err.find("[y/n]"), std::string::npos) << "asked although told: " << err;
    // The settings' empty user and port 80: nothing answers there.
    const size_t before = ftp.Commands().size();
    EXPECT_EQ(Fennic("list --settings-credentials " + Quote(url), &err).status, 1);
    EXPECT_EQ(ftp.Commands().size(), before);
    const std::string dest = home / "ftp.zip";
    EXPECT_EQ(
        Fennic("extract --url-credentials " + Quote(url) + " deflated.txt -o " + Quote(dest), &err)
            .status,
        0)
        << err;
    EXPECT_EQ(VerifySaved(dest, Archive("py.zip")), "");
}

TEST_F(CliRemote, ExtractToStandardOutputWritesTheArchiveThere) {
    NginxServer nginx(Archives().path());
    std::string err;
    CommandResult r = Fennic("extract " + Quote(nginx.Url("/py.zip")) + " stored.txt -o -", &err);
    EXPECT_EQ(r.status, 0) << err;
    WriteFile(home / "from-stdout.zip", r.output);
    EXPECT_EQ(VerifySaved(home / "from-stdout.zip", Archive("py.zip")), "");
    EXPECT_FALSE(Exists(home / "-"));
}

TEST_F(CliRemote, ExtractWritesDevicesAndFifosInPlaceFollowsLinksAndRefusesFolders) {
    NginxServer nginx(Archives().path());
    const std::string url = nginx.Url("/py.zip");
    std::string err;
    struct stat st {};

    const std::string node = home / "null";
    ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << "tests run as root";
    EXPECT_EQ(Fennic("extract " + Quote(url) + " stored.txt -o " + Quote(node), &err).status, 0)
        << err;
    ASSERT_EQ(::lstat(node.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));

    const std::string fifo = home / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FifoReader reader(fifo);
    EXPECT_EQ(Fennic("extract " + Quote(url) + " stored.txt -o " + Quote(fifo), &err).status, 0)
        << err;
    WriteFile(home / "from-fifo.zip", reader.Finish());
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(VerifySaved(home / "from-fifo.zip", Archive("py.zip")), "");

    WriteFile(home / "real.zip", "old");
    ASSERT_EQ(::symlink("real.zip", (home / "link.zip").c_str()), 0);
    EXPECT_EQ(
        Fennic("extract " + Quote(url) + " stored.txt -o " + Quote(home / "link.zip"), &err).status,
        0)
        << err;
    ASSERT_EQ(::lstat((home / "link.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(VerifySaved(home / "real.zip", Archive("py.zip")), "");

    const std::string folder = home / "folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(Fennic("extract " + Quote(url) + " stored.txt -o " + Quote(folder), &err).status, 1);
    EXPECT_NE(err.find(folder + " is a directory"), std::string::npos) << err;
    EXPECT_TRUE(ListDir(folder).empty());
}

}  // namespace
}  // namespace fennic::test
