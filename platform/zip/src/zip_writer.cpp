#include "quenlor/zip/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <memory>

#include "quenlor/shell/error.h"
#include "quenlor/shell/fd.h"
#include "quenlor/shell/files.h"

namespace quenlor::zip {
namespace {

// A failure inside one add: the text to report and the error number behind it.
struct Failure {
    std::string text;
    int err;
};

struct WriteArchiveFree {
    void operator()(archive* a) const noexcept { archive_write_free(a); }
};
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

struct EntryFree {
    void operator()(archive_entry* e) const noexcept { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// The archive while it is written; removed unless committed.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!committed_) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    void committed() { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

std::string withReason(const std::string& text, int err) {
    if (err <= 0) return text;
    return text + format(" <%X:%s>", static_cast<unsigned>(err), systemReason(err).c_str());
}

class Writing {
public:
    explicit Writing(std::string archiveName) : name_(std::move(archiveName)) {}

    [[noreturn]] void cannotWrite(int err) const { throw Failure{withReason("Cannot write to " + name_, err), err}; }

    // Any libarchive call that did not fully succeed ends the add.
    void check(int result, archive* a, const char* what) const {
        if (result == ARCHIVE_OK) return;
        (void)what;  // libarchive's own text is not shown; the system's reason is
        cannotWrite(archive_errno(a));
    }

    void addFile(archive* a, const std::string& path) const {
        Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (!in || ::fstat(in.get(), &st) != 0) {
            int e = errno;
            throw Failure{withReason("Cannot read " + path, e), e};
        }
        Entry entry(archive_entry_new());
        if (!entry) cannotWrite(ENOMEM);
        archive_entry_set_pathname(entry.get(), std::filesystem::path(path).filename().c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), st.st_mode & 07777);
        archive_entry_set_size(entry.get(), st.st_size);
        archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        check(archive_write_header(a, entry.get()), a, "header");

        char buf[1 << 16];
        off_t total = 0;
        for (;;) {
            ssize_t n = ::read(in.get(), buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                throw Failure{withReason("Cannot read " + path, e), e};
            }
            if (n == 0) break;
            total += n;
            // The header promised st_size bytes; a file that grew would be cut silently.
            if (total > st.st_size) throw Failure{"Cannot read " + path + " (changed while packing)", -1};
            la_ssize_t w = archive_write_data(a, buf, static_cast<size_t>(n));
            if (w != n) cannotWrite(archive_errno(a));
        }
        if (total != st.st_size) throw Failure{"Cannot read " + path + " (changed while packing)", -1};
        check(archive_write_finish_entry(a), a, "finish entry");
    }

    void run(const std::string& password, const std::vector<std::string>& files) const {
        std::filesystem::path target(name_);
        std::string folder = target.parent_path().string();
        if (folder.empty()) folder = ".";
        struct stat dst {};
        if (::stat(folder.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
            std::string shown = folder == "/" ? folder : folder + "/";
            throw Failure{"Destination directory '" + shown + "' must exist!", ENOENT};
        }
        if (password.empty()) throw Failure{"No password set: " + name_ + " not written", -1};
        // A write-protected archive is not replaced behind its owner's back.
        struct stat existing {};
        if (::stat(name_.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) cannotWrite(EISDIR);
            if (::access(name_.c_str(), W_OK) != 0) cannotWrite(errno);
        }

        std::string tmpl = (std::filesystem::path(folder) / ("." + target.filename().string() + ".XXXXXX")).string();
        int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) cannotWrite(errno);
        Fd out(fd);
        TempFile temp(tmpl);

        {
            WriteArchive a(archive_write_new());
            if (!a) cannotWrite(ENOMEM);
            check(archive_write_set_format_zip(a.get()), a.get(), "format");
            check(archive_write_set_options(a.get(), "zip:compression=deflate"), a.get(), "compression");
            check(archive_write_set_options(a.get(), "zip:compression-level=9"), a.get(), "level");
            check(archive_write_set_options(a.get(), "zip:encryption=zipcrypt"), a.get(), "encryption");
            check(archive_write_set_passphrase(a.get(), password.c_str()), a.get(), "passphrase");
            check(archive_write_set_bytes_in_last_block(a.get(), 1), a.get(), "block");
            check(archive_write_open_fd(a.get(), out.get()), a.get(), "open");
            for (const auto& f : files) addFile(a.get(), f);
            check(archive_write_close(a.get()), a.get(), "close");
        }
        if (::fsync(out.get()) != 0) cannotWrite(errno);
        if (!out.close()) cannotWrite(errno);
        if (::rename(temp.path().c_str(), name_.c_str()) != 0) cannotWrite(errno);
        temp.committed();
        // Make the rename itself durable; the archive is complete either way.
        Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir) ::fsync(dir.get());
    }

private:
    std::string name_;
};

}  // namespace

ZipWriter::ZipWriter(Report report) : report_(std::move(report)) {}

void ZipWriter::setDrive(const std::string& drive, std::string mountPoint) {
    std::string key = drive;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    drives_[key] = std::move(mountPoint);
}

int ZipWriter::add(const std::string& archiveName, const std::vector<std::string>& files) {
    try {
        std::string name = archiveName;
        // "a:/rest": a file on a drive, found through the drive's mount point.
        if (name.size() >= 2 && name[1] == ':') {
            std::string drive = name.substr(0, 2);
            for (auto& c : drive) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto it = drives_.find(drive);
            if (it != drives_.end()) {
                if (it->second.empty())
                    throw Failure{"Drive " + archiveName.substr(0, 2) + "\\ is NOT defined", ENODEV};
                std::string rest = name.substr(2);
                while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
                std::string mount = it->second;
                while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
                name = mount + (mount == "/" ? "" : "/") + rest;
            }
        }
        Writing(name).run(password_, files);
        return 0;
    } catch (const Failure& f) {
        if (report_) report_(f.text);
        return f.err != 0 ? f.err : -1;
    } catch (const std::exception& e) {
        if (report_) report_(e.what());
        return -1;
    }
}

}  // namespace quenlor::zip
