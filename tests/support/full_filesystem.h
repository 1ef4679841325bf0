#pragma once
// A folder whose filesystem has no room left: a small tmpfs mounted over it, filled up on
// request. Where no tmpfs can be mounted, a file-size limit of this process (RLIMIT_FSIZE,
// with SIGXFSZ ignored) gives writers the same failed write.

#include <QString>

#include <sys/resource.h>

class FullFilesystem {
public:
    // Mounts an empty tmpfs over `folder` (what the folder held is hidden until the end).
    explicit FullFilesystem(const QString& folder);
    // Lifts the limit or removes the filling, and unmounts.
    ~FullFilesystem();
    FullFilesystem(const FullFilesystem&) = delete;
    FullFilesystem& operator=(const FullFilesystem&) = delete;

    bool is_tmpfs() const { return mounted; }
    // Why no tmpfs could be mounted; empty when one is.
    QString why_no_tmpfs() const { return mount_error; }
    // From now on no new byte fits, or only about `room` bytes more (the tmpfs: in all, in
    // whole pages; the file-size limit: in each file); false with why() when the filesystem
    // could not be filled.
    bool fill(qint64 room = 0);
    // Room again.
    void release();
    // The toolkit's text for the failed write ("No space left on device", "File too large").
    QString reason() const;
    QString why() const { return error; }
    // The file that fills the tmpfs; not there with the file-size limit.
    QString filler_name() const { return QStringLiteral("filler"); }

private:
    QString folder;
    bool mounted = false;
    bool limited = false;
    QString mount_error;
    QString error;
    rlimit previous_limit{};
};
