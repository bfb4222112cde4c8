#pragma once
// The export's ZIP writer: packs files under their bare names into one
// password-protected archive. It never throws into its caller; the failures it
// detects itself go to its report callback as English text, the way the
// window shows them in the writer's own box.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quenlor::zip {

using Report = std::function<void(const std::string& text)>;

// What the caller does while an add runs: `started` and `finished` bracket it
// (the finish comes before a failure is reported), `progressed` follows each of
// the library's progress reports while the archive is written. The window
// shows its wait pointer and handles pending messages here.
class Activity {
public:
    virtual ~Activity() = default;
    virtual void started() = 0;
    virtual void progressed() = 0;
    virtual void finished() = 0;
};

class ZipWriter {
public:
    explicit ZipWriter(Report report, Activity* activity = nullptr);

    // The one password that encrypts every entry (traditional PKWARE method).
    void setPassword(std::string password) { password_ = std::move(password); }

    // Names a drive such as "a:" by its mount point; "" leaves the drive undefined.
    // An archive name "a:/name" then means "<mount point>/name", written only
    // while a file system (the medium) is mounted there.
    void setDrive(const std::string& drive, std::string mountPoint);

    // Writes the archive anew from `files` (entries in this order, bare names,
    // deflate level 9, each entry's time the file's modification time, every
    // entry encrypted with the password, a zero-byte one too).
    // The archive appears whole or not at all: it is written beside its final
    // name and renamed into place, replacing an archive of that name.
    // Returns 0 on success, otherwise the error number (or -1) of the failure,
    // which has been reported.
    int add(const std::string& archiveName, const std::vector<std::string>& files);

private:
    Report report_;
    Activity* activity_;
    std::string password_;
    std::map<std::string, std::string> drives_;
};

}  // namespace quenlor::zip
