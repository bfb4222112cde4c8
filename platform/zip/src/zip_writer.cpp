#include "quenlor/zip/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>

#include "quenlor/shell/end_cleanup.h"
#include "quenlor/shell/error.h"
#include "quenlor/shell/fd.h"
#include "quenlor/shell/files.h"
#include "quenlor/shell/paths.h"

namespace quenlor::zip {
namespace {

// A failure inside one add: the text to report and the error number behind it.
struct Failure {
    std::string text;
    int err;
};

std::string withReason(const std::string& text, int err) {
    if (err <= 0) return text;
    return text + format(" <%X:%s>", static_cast<unsigned>(err), systemReason(err).c_str());
}

// The library's failure: the system's code and text when it has one, else its own text.
Failure libraryFailure(const std::string& text, zip_error_t* error) {
    if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) > 0)
        return {withReason(text, zip_error_code_system(error)), zip_error_code_system(error)};
    return {text + " <" + zip_error_strerror(error) + ">", -1};
}

struct Discard {
    void operator()(zip_t* za) const noexcept { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, Discard>;

struct SourceFree {
    void operator()(zip_source_t* src) const noexcept { zip_source_free(src); }
};
using Source = std::unique_ptr<zip_source_t, SourceFree>;

// The archive file as the library writes it: a temporary file beside the
// target, synced and renamed over the target only once it is complete.
class TargetFile {
public:
    TargetFile(std::string path, std::string folder) : path_(std::move(path)), folder_(std::move(folder)) {
        zip_error_init(&error_);
    }
    ~TargetFile() {
        if (!temp_.empty()) ::unlink(temp_.c_str());
        zip_error_fini(&error_);
    }
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;

    static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        return static_cast<TargetFile*>(self)->handle(data, len, cmd);
    }

private:
    zip_int64_t fail(int zipError, int sysError) {
        zip_error_set(&error_, zipError, sysError);
        return -1;
    }

    void dropTemp() {
        out_ = Fd();
        ::unlink(temp_.c_str());
        temp_.clear();
        atEnd_ = RemovedAtEnd();
    }

    zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
        switch (cmd) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // Never read back: the archive is written anew, whatever lies there now.
            return fail(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, len);
        case ZIP_SOURCE_FREE:
        case ZIP_SOURCE_REMOVE:  // an archive without entries leaves the target as it is
            return 0;
        case ZIP_SOURCE_BEGIN_WRITE: {
            std::string name = (std::filesystem::path(folder_) /
                                ("." + std::filesystem::path(path_).filename().string() + ".XXXXXX"))
                                   .string();
            int fd = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd < 0) return fail(ZIP_ER_TMPOPEN, errno);
            out_ = Fd(fd);
            temp_ = name;
            atEnd_ = RemovedAtEnd({temp_});
            return 0;
        }
        case ZIP_SOURCE_WRITE:
            if (!writeAll(out_.get(), data, len)) return fail(ZIP_ER_WRITE, errno);
            return static_cast<zip_int64_t>(len);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &error_);
            if (!args) return -1;
            if (::lseek(out_.get(), args->offset, args->whence) < 0) return fail(ZIP_ER_SEEK, errno);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: {
            off_t at = ::lseek(out_.get(), 0, SEEK_CUR);
            if (at < 0) return fail(ZIP_ER_TELL, errno);
            return at;
        }
        case ZIP_SOURCE_COMMIT_WRITE: {
            if (::fsync(out_.get()) != 0) {
                int e = errno;
                dropTemp();
                return fail(ZIP_ER_WRITE, e);
            }
            if (!out_.close()) {
                int e = errno;
                dropTemp();
                return fail(ZIP_ER_CLOSE, e);
            }
            if (::rename(temp_.c_str(), path_.c_str()) != 0) {
                int e = errno;
                dropTemp();
                return fail(ZIP_ER_RENAME, e);
            }
            temp_.clear();
            atEnd_ = RemovedAtEnd();
            // Make the rename itself durable; the archive is complete either way.
            Fd dir(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir) ::fsync(dir.get());
            return 0;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
            dropTemp();
            return 0;
        default:
            return fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    std::string path_;
    std::string folder_;
    std::string temp_;  // the temporary file while it exists
    RemovedAtEnd atEnd_;  // ... and gone when the session ends meanwhile
    Fd out_;
    zip_error_t error_;
};

struct FileClose {
    void operator()(FILE* f) const noexcept { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

// One input file, open for the library, which reads it when the archive is closed.
struct Input {
    File file;
    struct stat st {};
};

Input openInput(const std::string& path) {
    auto cannotRead = [&](int e) { return Failure{withReason("Cannot read " + path, e), e}; };
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Input input;
    if (!in || ::fstat(in.get(), &input.st) != 0) throw cannotRead(errno);
    input.file.reset(::fdopen(in.get(), "rb"));
    if (!input.file) throw cannotRead(errno);
    in.release();  // the stream owns it now
    return input;
}

// Brackets one add for the caller's activity, also when it fails.
class Busy {
public:
    explicit Busy(Activity* activity) : activity_(activity) {
        if (activity_) activity_->started();
    }
    ~Busy() {
        if (activity_) activity_->finished();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    Activity* activity_;
};

// The library's progress reports, handed on to the caller's activity. Nothing
// may unwind through the library: an exception there cancels the write and is
// thrown again once the library has returned.
struct ProgressRelay {
    Activity* activity;
    std::exception_ptr failed;

    static void progress(zip_t*, double, void* self) noexcept {
        auto* relay = static_cast<ProgressRelay*>(self);
        if (relay->failed) return;
        try {
            relay->activity->progressed();
        } catch (...) {
            relay->failed = std::current_exception();
        }
    }
    static int cancel(zip_t*, void* self) noexcept { return static_cast<ProgressRelay*>(self)->failed ? 1 : 0; }
};

class Writing {
public:
    // `shownFolder`: the archive's folder as the user named it, when that differs from the path.
    Writing(std::string archiveName, std::string shownFolder)
        : name_(std::move(archiveName)), shownFolder_(std::move(shownFolder)) {}

    [[noreturn]] static void noFolder(const std::string& shown) {
        throw Failure{"Destination directory '" + shown + "' must exist!", ENOENT};
    }

    [[noreturn]] void cannotWrite(int err) const { throw Failure{withReason("Cannot write to " + name_, err), err}; }

    // Any library call that failed ends the add, with the library's reason.
    void check(bool ok, zip_t* za) const {
        if (!ok) throw libraryFailure("Cannot write to " + name_, zip_get_error(za));
    }

    void run(const std::string& password, const std::vector<std::string>& files, Activity* activity) const {
        std::filesystem::path target(name_);
        std::string folder = target.parent_path().string();
        if (folder.empty()) folder = ".";
        struct stat dst {};
        if (::stat(folder.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
            noFolder(!shownFolder_.empty() ? shownFolder_ : folder == "/" ? folder : folder + "/");
        if (password.empty()) throw Failure{"No password set: " + name_ + " not written", -1};
        // A write-protected archive is not replaced behind its owner's back.
        struct stat existing {};
        if (::stat(name_.c_str(), &existing) == 0) {
            if (S_ISDIR(existing.st_mode)) cannotWrite(EISDIR);
            if (::access(name_.c_str(), W_OK) != 0) cannotWrite(errno);
        }

        std::vector<Input> inputs;
        for (const auto& f : files) inputs.push_back(openInput(f));

        TargetFile file(name_, folder);
        ProgressRelay relay{activity, nullptr};  // outlives the archive, which calls it
        zip_error_t error;
        zip_error_init(&error);
        Source src(zip_source_function_create(&TargetFile::callback, &file, &error));
        if (!src) {
            Failure f = libraryFailure("Cannot write to " + name_, &error);
            zip_error_fini(&error);
            throw f;
        }
        Archive za(zip_open_from_source(src.get(), ZIP_CREATE | ZIP_TRUNCATE, &error));
        if (!za) {
            Failure f = libraryFailure("Cannot write to " + name_, &error);
            zip_error_fini(&error);
            throw f;
        }
        zip_error_fini(&error);
        src.release();  // the archive owns it now

        for (size_t i = 0; i < files.size(); ++i) {
            Input& in = inputs[i];
            // The entry's time is the one the file source reports; the encryption
            // header's check byte is made from it too, so the two always agree.
            zip_source_t* data = zip_source_filep(za.get(), in.file.get(), 0, -1);
            check(data != nullptr, za.get());
            in.file.release();  // the source owns it now
            const std::string entryName = std::filesystem::path(files[i]).filename().string();
            zip_int64_t index = zip_file_add(za.get(), entryName.c_str(), data, ZIP_FL_ENC_GUESS);
            if (index < 0) zip_source_free(data);
            check(index >= 0, za.get());
            const auto at = static_cast<zip_uint64_t>(index);
            check(zip_set_file_compression(za.get(), at, ZIP_CM_DEFLATE, 9) == 0, za.get());
            check(zip_file_set_encryption(za.get(), at, ZIP_EM_TRAD_PKWARE, password.c_str()) == 0, za.get());
            const zip_uint32_t mode = S_IFREG | (in.st.st_mode & 07777);
            check(zip_file_set_external_attributes(za.get(), at, 0, ZIP_OPSYS_UNIX, mode << 16) == 0, za.get());
        }
        if (activity) {
            zip_register_progress_callback_with_state(za.get(), 0.01, &ProgressRelay::progress, nullptr, &relay);
            zip_register_cancel_callback_with_state(za.get(), &ProgressRelay::cancel, nullptr, &relay);
        }
        const bool closed = zip_close(za.get()) == 0;
        if (closed) za.release();  // closed: freed by the library
        if (relay.failed) std::rethrow_exception(relay.failed);
        if (!closed) check(false, za.get());
    }

private:
    std::string name_;
    std::string shownFolder_;
};

// The folder of a name on a drive, as the user knows it: "a:\" for "a:/name".
std::string folderOnDrive(const std::string& drive, const std::string& rest) {
    std::string folder = std::filesystem::path(rest).parent_path().string();
    for (auto& c : folder)
        if (c == '/') c = '\\';
    return drive + "\\" + folder + (folder.empty() ? "" : "\\");
}

}  // namespace

ZipWriter::ZipWriter(Report report, Activity* activity) : report_(std::move(report)), activity_(activity) {}

void ZipWriter::setDrive(const std::string& drive, std::string mountPoint) {
    std::string key = drive;
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    drives_[key] = std::move(mountPoint);
}

int ZipWriter::add(const std::string& archiveName, const std::vector<std::string>& files) {
    try {
        Busy busy(activity_);
        std::string name = archiveName;
        std::string shownFolder;
        // "a:/rest": a file on a drive, found through the drive's mount point.
        if (name.size() >= 2 && name[1] == ':') {
            std::string drive = name.substr(0, 2);
            for (auto& c : drive) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            auto it = drives_.find(drive);
            if (it != drives_.end()) {
                const std::string written = archiveName.substr(0, 2);
                if (it->second.empty()) throw Failure{"Drive " + written + "\\ is NOT defined", ENODEV};
                std::string rest = name.substr(2);
                while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
                shownFolder = folderOnDrive(written, rest);
                // The folder of an empty drive is still there; only a mounted
                // file system means a medium is in.
                if (!isMountPoint(it->second)) Writing::noFolder(shownFolder);
                std::string mount = it->second;
                while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
                name = mount + (mount == "/" ? "" : "/") + rest;
            }
        }
        Writing(name, shownFolder).run(password_, files, activity_);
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
