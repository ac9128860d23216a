// Small owners for a descriptor, a directory stream and a stdio stream:
// each releases what it holds when it goes out of scope.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

// In all three classes, destruction and replacement go through reset, which releases the old
// resource before storing the new one, while release hands it to the caller still open. Copying is
// deleted because two owners would close the same resource twice.
class FdHolder {
public:
    explicit FdHolder(int fd = -1) : fd_(fd) {}
    ~FdHolder() { reset(); }
    FdHolder(const FdHolder &) = delete;
    FdHolder &operator=(const FdHolder &) = delete;

    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
    void reset(int fd = -1)
    {
        // Descriptor 0 counts as held; a negative value, such as open's -1 on failure, means
        // empty.
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

class DirHolder {
public:
    explicit DirHolder(DIR *dp = nullptr) : dp_(dp) {}
    ~DirHolder() { reset(); }
    DirHolder(const DirHolder &) = delete;
    DirHolder &operator=(const DirHolder &) = delete;

    DIR *get() const { return dp_; }
    DIR *release() { DIR *dp = dp_; dp_ = nullptr; return dp; }
    void reset(DIR *dp = nullptr)
    {
        // This also closes the stream's underlying descriptor, so no FdHolder may still own that.
        if (dp_)
            closedir(dp_);
        dp_ = dp;
    }

private:
    DIR *dp_;
};

class FileHolder {
public:
    explicit FileHolder(FILE *fp = nullptr) : fp_(fp) {}
    ~FileHolder() { reset(); }
    FileHolder(const FileHolder &) = delete;
    FileHolder &operator=(const FileHolder &) = delete;

    FILE *get() const { return fp_; }
    FILE *release() { FILE *fp = fp_; fp_ = nullptr; return fp; }
    void reset(FILE *fp = nullptr)
    {
        // Buffered output is written out here and the result dropped, so callers needing it flush
        // first.
        if (fp_)
            fclose(fp_);
        fp_ = fp;
    }

private:
    FILE *fp_;
};
