// The ZIP writer, checked with readers we did not write: Info-ZIP unzip and 7z.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quenlor/zip/zip_writer.h"
#include "mounts.h"
#include "support.h"

namespace fs = std::filesystem;
using quenlor::test::run;
using quenlor::test::slurp;
using quenlor::test::spit;
using quenlor::test::TempDir;
using quenlor::zip::ZipWriter;

namespace {

const char* kPassword = "Ab,cd3e";
// The order counts twice: contents is filled to match it by index, and the readers must list the
// entries in it.
const std::vector<std::string> kNames = {"DIAGNOSEN.TXT", "DAUERDIAGNOSEN.TXT", "BESNR.TXT", "PATIENTEN.TXT"};
const time_t kMtime = 1680674828;  // 2023-04-05 06:07:08 UTC, an even second (DOS time)

// Lines like the export writes; varied enough that deflate level 9 and 6 differ.
std::string diagnosisLines(int n) {
    static const char* codes[] = {"I10.90", "E11.9", "M54.5", "J06.9", "F32.1", "Z00.0", "K21.0", "E78.0"};
    static const char* certainty[] = {"G", "V", "Z", "A"};
    std::string out;
    uint32_t x = 12345;
    for (int i = 0; i < n; ++i) {
        // A fixed seed and unsigned arithmetic, which wraps at 32 bits, give the same bytes on
        // every run, so the compressed sizes compared later are repeatable.
        x = x * 1103515245u + 12345u;
        out += "123456789;" + std::to_string(1000 + (x >> 8) % 5000) + ";" + codes[(x >> 3) % 8] + ";" +
               certainty[(x >> 13) % 4] + ";12026\r\n";
    }
    return out;
}

// Compresses in memory as a yardstick for the writer's entries. The negative window size selects
// raw deflate without zlib header and checksum, the form a ZIP entry holds. Memory level and
// strategy affect the size too, so the comparison in the level test also depends on them.
size_t rawDeflateSize(const std::string& data, int level) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst case, so a single call with Z_FINISH can complete the stream.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

struct Outcome {
    int code = 0;
    std::vector<std::string> reports;
};

Outcome addArchive(ZipWriter& w, std::vector<std::string>& reports, const std::string& name,
                   const std::vector<std::string>& files) {
    Outcome o;
    o.code = w.add(name, files);
    // The writer's callback fills this vector during add, so it is copied only afterwards.
    o.reports = reports;
    return o;
}

// Runs `fn` in a forked child (for limits and identities that must not touch the
// test process) and hands back what it reported.
Outcome inChild(const std::function<Outcome()>& fn) {
    // Changes the child makes to memory are lost to the test process, so the result travels as
    // text: the code on the first line, then one report per line, such as 13 followed by the
    // Cannot write text. A report must not contain a line feed itself, or it would come back as
    // two.
    const std::string got = quenlor::test::inChild([&] {
                                Outcome o = fn();
                                std::string msg = std::to_string(o.code) + "\n";
                                for (const auto& r : o.reports) msg += r + "\n";
                                return msg;
                            }).output;
    Outcome o;
    size_t nl = got.find('\n');
    // Without even the code's line the child ended early; -1 keeps that apart from success.
    if (nl == std::string::npos) return {-1, {"child died"}};
    o.code = std::stoi(got.substr(0, nl));
    for (size_t b = nl + 1, e; (e = got.find('\n', b)) != std::string::npos; b = e + 1) o.reports.push_back(got.substr(b, e - b));
    return o;
}

// Becomes an unprivileged user when running as root, so permissions count.
void dropRoot() {
    if (geteuid() == 0) {
        // The group goes first, because after giving up root the process may no longer change it.
        // On failure _exit ends the child without running the exit handlers copied from the test
        // process.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    }
}

// Sorted because a folder is read in no fixed order. Names that start with a dot are included, so
// a leftover temporary file shows up.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ZipWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Others may pass through the folder but not list it; a child that has dropped root needs
        // this to reach the paths below.
        fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        src = tmp.path() / "program";
        out = tmp.path() / "out";
        fs::create_directory(src);
        fs::create_directory(out);
        fs::permissions(out, fs::perms::all);
        // Covers a long text, an empty file, bytes outside ASCII that are not valid UTF-8, and a
        // short text; index i belongs to kNames[i].
        contents = {diagnosisLines(3000), "",
                    std::string("123456789;/home/praxis/adt;mit;semikolon.con;Praxis \xe4\xf6\xfc\xdf GmbH;4711\r\n"),
                    "123456789;17;2;1950;12026\r\n123456789;18;1;;\r\n"};
        for (size_t i = 0; i < kNames.size(); ++i) {
            fs::path p = src / kNames[i];
            spit(p, contents[i]);
            struct timespec ts[2] = {{kMtime, 0}, {kMtime, 0}};
            utimensat(AT_FDCWD, p.c_str(), ts, 0);
            files.push_back(p.string());
        }
    }

    TempDir tmp;
    fs::path src, out;
    std::vector<std::string> contents;
    std::vector<std::string> files;
    std::vector<std::string> reports;
    // Declared after reports, so the vector its callback appends to exists before the writer and
    // outlives it.
    ZipWriter writer{[this](const std::string& t) { reports.push_back(t); }};
};

TEST_F(ZipWriterTest, RealReadersFindFourEncryptedEntriesWithTheFilesBytes) {
    writer.setPassword(kPassword);
    std::string arc = (out / "sorvane_export_12026.30").string();
    ASSERT_EQ(writer.add(arc, files), 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(listing(out), std::vector<std::string>{"sorvane_export_12026.30"});  // no temp file left

    std::string names;
    ASSERT_EQ(run("unzip -Z1 '" + arc + "'", &names), 0) << names;
    EXPECT_EQ(names, "DIAGNOSEN.TXT\nDAUERDIAGNOSEN.TXT\nBESNR.TXT\nPATIENTEN.TXT\n");

    std::string log;
    fs::path u = tmp.path() / "unzip", z = tmp.path() / "7z";
    ASSERT_EQ(run("unzip -P '" + std::string(kPassword) + "' -d '" + u.string() + "' '" + arc + "'", &log), 0) << log;
    ASSERT_EQ(run("7z x -p'" + std::string(kPassword) + "' -o'" + z.string() + "' '" + arc + "'", &log), 0) << log;
    for (size_t i = 0; i < kNames.size(); ++i) {
        EXPECT_EQ(slurp(u / kNames[i]), contents[i]) << kNames[i];
        EXPECT_EQ(slurp(z / kNames[i]), contents[i]) << kNames[i];
        struct stat st {};
        ASSERT_EQ(stat((u / kNames[i]).c_str(), &st), 0);
        // unzip gives the extracted file the time stored in its entry, so this checks the time the
        // writer recorded.
        EXPECT_EQ(st.st_mtime, kMtime) << kNames[i];
    }

    EXPECT_NE(run("unzip -P wrong -t '" + arc + "'", &log), 0) << log;
    EXPECT_NE(run("7z t -pwrong '" + arc + "'", &log), 0) << log;

    std::string slt;
    ASSERT_EQ(run("7z l -slt -p'" + std::string(kPassword) + "' '" + arc + "'", &slt), 0) << slt;
    size_t encrypted = 0, zipcrypto = 0;
    for (size_t at = 0; (at = slt.find("Encrypted = +", at)) != std::string::npos; ++at) ++encrypted;
    for (size_t at = 0; (at = slt.find("Method = ZipCrypto Deflate", at)) != std::string::npos; ++at) ++zipcrypto;
    // Every entry needs the password, the zero-byte one too.
    EXPECT_EQ(encrypted, 4u) << slt;
    EXPECT_EQ(zipcrypto, 4u) << slt;
    // Tested one by one, as a failure of the whole archive does not show that each entry is
    // protected.
    for (const auto& name : kNames) {
        EXPECT_NE(run("unzip -P wrong -p '" + arc + "' " + name, &log), 0) << name;
        EXPECT_NE(run("7z x -so -pwrong '" + arc + "' " + name, &log), 0) << name;
    }
}

TEST_F(ZipWriterTest, EntriesAreDeflatedAtLevelNine) {
    const std::string& text = contents[0];
    // If both levels gave the same size, the check below would pass at either level.
    ASSERT_NE(rawDeflateSize(text, 9), rawDeflateSize(text, 6)) << "sample does not tell the levels apart";
    writer.setPassword(kPassword);
    std::string arc = (out / "level.30").string();
    ASSERT_EQ(writer.add(arc, {files[0]}), 0);
    std::string info;
    ASSERT_EQ(run("zipinfo -l '" + arc + "' DIAGNOSEN.TXT", &info), 0) << info;
    // zipinfo -l: ... size  tx  compressed-size  defN  date time name; the 12 bytes are the encryption header.
    std::string expected = " " + std::to_string(rawDeflateSize(text, 9) + 12) + " ";
    // The spaces keep the number from matching inside a longer one.
    EXPECT_NE(info.find(expected), std::string::npos) << info << "expected" << expected;
}

TEST_F(ZipWriterTest, ExistingArchiveIsReplacedWhole) {
    writer.setPassword(kPassword);
    std::string arc = (out / "sorvane_export_12026.30").string();
    std::string log;
    // The earlier archive has two of the four names in another order and one extra, so merging or
    // appending instead of replacing would show in the listing.
    ASSERT_EQ(run("cd '" + src.string() + "' && zip -q '" + arc + "' PATIENTEN.TXT BESNR.TXT && cp BESNR.TXT OLD.TXT && zip -q '" +
                      arc + "' OLD.TXT",
                  &log),
              0)
        << log;
    ASSERT_EQ(writer.add(arc, files), 0);
    std::string names;
    ASSERT_EQ(run("unzip -Z1 '" + arc + "'", &names), 0);
    EXPECT_EQ(names, "DIAGNOSEN.TXT\nDAUERDIAGNOSEN.TXT\nBESNR.TXT\nPATIENTEN.TXT\n");

    // Replacing must not depend on the old file being readable as an archive.
    spit(arc, "no zip at all");
    ASSERT_EQ(writer.add(arc, files), 0);
    EXPECT_EQ(run("unzip -P '" + std::string(kPassword) + "' -t '" + arc + "'", &log), 0) << log;
    EXPECT_TRUE(reports.empty());
}

// A drive holds a medium only while a file system is mounted at its mount
// point; the mounts live in a child process's own mount namespace.
TEST_F(ZipWriterTest, ADriveIsWrittenOnlyWhileAMediumIsMounted) {
    if (!quenlor::test::mountNamespacesAvailable()) GTEST_SKIP() << "needs a mount namespace of its own";
    const fs::path floppy = tmp.path() / "floppy";
    fs::create_directory(floppy);
    fs::permissions(floppy, fs::perms::all);
    // The mount step runs in the child. A bind mount of the folder onto itself keeps the device
    // number, so comparing device numbers with the parent folder would take it for unmounted.
    struct Case {
        const char* label;
        std::function<bool()> mount;
        std::vector<std::string> seen;  // the writer's reports, then what the drive holds
    } cases[] = {
        {"nothing mounted: the bare folder", [] { return true; },
         {"Destination directory 'a:\\' must exist!", "drive holds: "}},
        {"a medium of its own", [&] { return quenlor::test::mountTmpfs(floppy.string()); },
         {"drive holds: sorvane_export_12026.30"}},
        {"a bind mount on the same device", [&] { return quenlor::test::bindOntoItself(floppy.string()); },
         {"drive holds: sorvane_export_12026.30"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome o = inChild([&] {
            // The namespace comes first, so the mount made next stays private and goes away with
            // the child.
            if (!quenlor::test::ownMountNamespace() || !c.mount()) return Outcome{-1, {"mount failed"}};
            writer.setPassword(kPassword);
            writer.setDrive("a:", floppy.string() + "/");
            Outcome got = addArchive(writer, reports, "a:/sorvane_export_12026.30", files);
            std::string held = "drive holds: ";
            // Checked in the child, since a tmpfs mounted there is not visible to the test
            // process.
            for (const auto& name : listing(floppy)) held += name;
            if (got.code == 0 && quenlor::test::run("unzip -P '" + std::string(kPassword) + "' -tq '" +
                                                    (floppy / "sorvane_export_12026.30").string() + "'") != 0)
                held += " (unreadable)";
            got.reports.push_back(held);
            return got;
        });
        EXPECT_EQ(o.reports, c.seen);
        fs::remove(floppy / "sorvane_export_12026.30");  // the bind mount wrote into the folder itself
    }
}

// The caller's activity brackets the add and hears every progress report while
// the archive is written; a failure is reported after the bracket closes.
TEST_F(ZipWriterTest, TheActivityBracketsTheAddAndFollowsItsProgress) {
    struct Log : quenlor::zip::Activity {
        std::vector<std::string>* seen;
        std::function<void()> onProgress;
        void started() override { seen->push_back("started"); }
        void progressed() override {
            // Runs of progress are folded into one entry, since their number is not fixed. back()
            // needs an earlier entry, so started has to come before progress.
            if (seen->back() != "progress") seen->push_back("progress");
            if (onProgress) onProgress();
        }
        void finished() override { seen->push_back("finished"); }
    } log;
    std::vector<std::string> seen;
    log.seen = &seen;
    ZipWriter busy([&](const std::string& t) { seen.push_back("report: " + t); }, &log);
    busy.setPassword(kPassword);
    const std::string arc = (out / "sorvane_export_12026.30").string();
    std::vector<std::vector<std::string>> during;  // what the folder holds at each report
    log.onProgress = [&] { during.push_back(listing(out)); };
    ASSERT_EQ(busy.add(arc, files), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"started", "progress", "finished"}));
    ASSERT_GE(during.size(), 4u) << "a report at least after each entry";
    // The folder was empty, so the one file seen during writing is the temporary one, named after
    // the archive with a dot in front.
    ASSERT_EQ(during.front().size(), 1u);
    EXPECT_EQ(during.front()[0].rfind(".sorvane_export_12026.30.", 0), 0u) << "written beside, not in place";

    // A failure inside a progress report ends the add; the earlier archive stays.
    seen.clear();
    const std::string before = slurp(arc);
    // The hook throws out of progressed into the writer, which has to turn the exception into a
    // return code and a report.
    log.onProgress = [] { throw std::runtime_error("window gone"); };
    EXPECT_NE(busy.add(arc, files), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"started", "progress", "finished", "report: window gone"}));
    EXPECT_EQ(slurp(arc), before);
    EXPECT_EQ(listing(out), std::vector<std::string>{"sorvane_export_12026.30"});

    seen.clear();
    // The bracket also closes when the folder is missing and no progress is made.
    EXPECT_NE(busy.add((tmp.path() / "gone" / "x.30").string(), files), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"started", "finished",
                                              "report: Destination directory '" + (tmp.path() / "gone").string() +
                                                  "/' must exist!"}));
}

// The failures the writer reports itself: the text, and that nothing is left behind.
TEST_F(ZipWriterTest, OwnFailuresAreReportedAndWriteNothing) {
    writer.setPassword(kPassword);
    fs::path gone = tmp.path() / "gone";
    // Occupies one archive name and is the only thing the folder may hold after each case.
    fs::create_directory(out / "taken.30");
    // The cases share one writer and one set of sources, so drive settings carry over and the case
    // that deletes a source file has to come last. The case with A: shows that the drive letter
    // matches in either case, while the report keeps the spelling it was given.
    struct Case {
        std::string label;
        std::function<void()> prepare;
        std::string archive;
        std::string report;
    } cases[] = {
        {"drive undefined", [&] { writer.setDrive("a:", ""); }, "a:/sorvane_export_12026.30",
         "Drive a:\\ is NOT defined"},
        {"drive folder missing", [&] { writer.setDrive("a:", gone.string()); }, "a:/sorvane_export_12026.30",
         "Destination directory 'a:\\' must exist!"},
        {"drive folder with nothing mounted", [&] { writer.setDrive("a:", out.string()); }, "A:/sorvane_export_12026.30",
         "Destination directory 'A:\\' must exist!"},
        {"folder missing", [] {}, (gone / "x.30").string(), "Destination directory '" + gone.string() + "/' must exist!"},
        {"name is a folder", [] {}, (out / "taken.30").string(),
         "Cannot write to " + (out / "taken.30").string() + " <15:Is a directory>"},
        {"source missing", [&] { fs::remove(files[2]); }, (out / "x.30").string(),
         "Cannot read " + files[2] + " <2:No such file or directory>"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        reports.clear();
        c.prepare();
        EXPECT_NE(writer.add(c.archive, files), 0);
        EXPECT_EQ(reports, std::vector<std::string>{c.report});
        EXPECT_EQ(listing(out), std::vector<std::string>{"taken.30"});
    }
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(ZipWriterTest, NoPasswordNoArchive) {
    std::string arc = (out / "open.30").string();
    EXPECT_NE(writer.add(arc, files), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(arc), std::string::npos);
    EXPECT_FALSE(fs::exists(arc));
}

TEST_F(ZipWriterTest, FolderWithoutWritePermission) {
    fs::path locked = tmp.path() / "locked";
    fs::create_directory(locked);
    // Everyone may read and enter the folder but not write, so no new file can be created in it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // The child loses root and must still be able to read the sources, or the error would be about
    // reading them.
    for (auto& f : files) fs::permissions(f, fs::perms::all);
    fs::permissions(src, fs::perms::all);
    std::string arc = (locked / "sorvane_export_12026.30").string();
    Outcome o = inChild([&] {
        dropRoot();
        writer.setPassword(kPassword);
        return addArchive(writer, reports, arc, files);
    });
    EXPECT_EQ(o.code, EACCES);
    // The number in angle brackets is the error code in hexadecimal: EACCES is 13, shown as D.
    EXPECT_EQ(o.reports, std::vector<std::string>{"Cannot write to " + arc + " <D:Permission denied>"});
    EXPECT_TRUE(listing(locked).empty());
}

TEST_F(ZipWriterTest, WriteProtectedArchiveStaysAsItWas) {
    std::string arc = (out / "sorvane_export_12026.30").string();
    spit(arc, "earlier archive");
    // The folder itself stays writable, so a rename over the archive would succeed; the writer has
    // to honour the file's own protection.
    fs::permissions(arc, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (auto& f : files) fs::permissions(f, fs::perms::all);
    fs::permissions(src, fs::perms::all);
    Outcome o = inChild([&] {
        dropRoot();
        writer.setPassword(kPassword);
        return addArchive(writer, reports, arc, files);
    });
    EXPECT_EQ(o.reports, std::vector<std::string>{"Cannot write to " + arc + " <D:Permission denied>"});
    EXPECT_EQ(slurp(arc), "earlier archive");
    EXPECT_EQ(listing(out), std::vector<std::string>{"sorvane_export_12026.30"});
}

// A disk that fills up mid-write (a file-size limit stands in for it): no partial
// archive appears and an earlier archive of that name is kept.
TEST_F(ZipWriterTest, FullDiskLeavesNoPartialArchive) {
    std::string big(400000, '\0');
    uint64_t x = 88172645463325252ull;
    // Pseudo-random bytes hardly compress, so 400000 of them stay far above the limit of 100000
    // set below. The generator needs a start value other than zero, as zero would only produce
    // zeros.
    for (auto& c : big) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    spit(files[0], big);
    std::string arc = (out / "sorvane_export_12026.30").string();
    spit(arc, "earlier archive");
    Outcome o = inChild([&] {
        // By default this signal ends the process at the limit; when it is ignored, the write
        // fails with EFBIG and the writer can report it.
        signal(SIGXFSZ, SIG_IGN);
        // Set in the child, because a lowered hard limit cannot be raised again without privileges
        // and would affect later tests.
        struct rlimit lim = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &lim);
        writer.setPassword(kPassword);
        return addArchive(writer, reports, arc, files);
    });
    EXPECT_EQ(o.code, EFBIG);
    // EFBIG is 27, which is 1B in hexadecimal.
    EXPECT_EQ(o.reports, std::vector<std::string>{"Cannot write to " + arc + " <1B:File too large>"});
    EXPECT_EQ(slurp(arc), "earlier archive");
    // The unfinished temporary file must be gone too.
    EXPECT_EQ(listing(out), std::vector<std::string>{"sorvane_export_12026.30"});
}

}  // namespace
