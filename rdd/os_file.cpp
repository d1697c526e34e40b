#include "rdd/os_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts::rdd {

namespace {

constexpr size_t kGatherLimit = 1 << 20;
constexpr uint64_t kKickEvery = 8 << 20;
constexpr uint64_t kGapLimit = 64 << 10;

}  // namespace

OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), gather_(o.gather_), pending_(std::move(o.pending_)), pendingAt_(o.pendingAt_),
      unkicked_(o.unkicked_), unkickedFrom_(o.unkickedFrom_) {
    o.fd_ = -1;
    o.pending_.clear();
}

OsFile& OsFile::operator=(OsFile&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        gather_ = o.gather_;
        pending_ = std::move(o.pending_);
        pendingAt_ = o.pendingAt_;
        unkicked_ = o.unkicked_;
        unkickedFrom_ = o.unkickedFrom_;
        o.fd_ = -1;
        o.pending_.clear();
    }
    return *this;
}

OsFile OsFile::open(const std::string& path, bool readWrite, int* err) {
    OsFile f;
    f.fd_ = ::open(path.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (f.fd_ < 0) {
        if (err) *err = errno;
    } else {
        struct stat st;
        if (::fstat(f.fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            f.close();
            if (err) *err = EISDIR;
        }
    }
    f.path_ = path;
    return f;
}

OsFile OsFile::create(const std::string& path, int* err) {
    OsFile f;
    f.path_ = path;
    f.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (f.fd_ < 0) {
        if (err) *err = errno;
        return f;
    }
    // A file another program has open (a table in use) is not emptied.
    if (!f.lockWhole(true) || ::ftruncate(f.fd_, 0) != 0) {
        if (err) *err = errno == EWOULDBLOCK ? EBUSY : errno;
        f.close();
    }
    return f;
}

void OsFile::close() noexcept {
    if (fd_ >= 0) {
        flush();
        ::close(fd_);
    }
    fd_ = -1;
}

void OsFile::gatherWrites(bool on) {
    if (!on) flush();
    gather_ = on;
    long long n = size();
    written_ = n < 0 ? 0 : uint64_t(n);
}

bool OsFile::flush() noexcept {
    if (pending_.empty()) return true;
    bool ok = rawWrite(pendingAt_, pending_.data(), pending_.size());
    if (ok) {
        written_ = std::max(written_, pendingAt_ + pending_.size());
        if (unkicked_ == 0) unkickedFrom_ = pendingAt_;
        unkicked_ += pending_.size();
        if (unkicked_ >= kKickEvery) {
            uint64_t from = std::min(unkickedFrom_, pendingAt_);
            ::sync_file_range(fd_, off_t(from), off_t(pendingAt_ + pending_.size() - from), SYNC_FILE_RANGE_WRITE);
            unkicked_ = 0;
        }
    }
    pending_.clear();
    return ok;
}

long long OsFile::readAt(uint64_t off, void* buf, size_t n) const noexcept {
    if (!pending_.empty() && off < pendingAt_ + pending_.size() && off + n > pendingAt_)
        const_cast<OsFile*>(this)->flush();
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, off_t(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return (long long)done;
}

bool OsFile::writeAt(uint64_t off, const void* buf, size_t n) noexcept {
    if (!gather_) return rawWrite(off, buf, n);
    uint64_t end = pendingAt_ + pending_.size();
    // A short gap past the end of the file is a hole: zeros keep the
    // writes together.
    if (!pending_.empty() && off > end && end >= written_ && off - end <= kGapLimit) pending_.append(size_t(off - end), '\0');
    if (!pending_.empty() && off != pendingAt_ + pending_.size() && !flush()) return false;
    if (pending_.empty()) pendingAt_ = off;
    pending_.append(static_cast<const char*>(buf), n);
    return pending_.size() < kGatherLimit || flush();
}

bool OsFile::rawWrite(uint64_t off, const void* buf, size_t n) noexcept {
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, off_t(off + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(r);
    }
    return true;
}

long long OsFile::size() const noexcept {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    long long gathered = pending_.empty() ? 0 : (long long)(pendingAt_ + pending_.size());
    return std::max((long long)st.st_size, gathered);
}

bool OsFile::truncate(uint64_t n) noexcept {
    if (!flush() || ::ftruncate(fd_, off_t(n)) != 0) return false;
    written_ = n;
    return true;
}

bool OsFile::sync() noexcept { return flush() && ::fdatasync(fd_) == 0; }

bool OsFile::lock(uint64_t off, uint64_t len, bool write, bool wait) noexcept {
    struct flock fl {};
    fl.l_type = short(write ? F_WRLCK : F_RDLCK);
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(off);
    fl.l_len = off_t(len);
    fl.l_pid = 0;
    for (;;) {
        if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void OsFile::unlock(uint64_t off, uint64_t len) noexcept {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(off);
    fl.l_len = off_t(len);
    fl.l_pid = 0;
    while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0 && errno == EINTR) {
    }
}

bool OsFile::lockWhole(bool exclusive) noexcept {
    for (;;) {
        if (::flock(fd_, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool fileExists(const std::string& path) noexcept {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int removeFile(const std::string& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int replaceFile(const std::string& from, const std::string& to) noexcept {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace ts::rdd
