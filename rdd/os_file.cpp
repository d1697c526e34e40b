#include "rdd/os_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ts::rdd {

namespace {

// Large enough that a write costs little per byte, small enough that a
// fresh buffer's first page faults do not outweigh the writes it saves.
constexpr size_t kGatherLimit = 256 << 10;
constexpr uint64_t kKickEvery = 8 << 20;
constexpr uint64_t kGapLimit = 64 << 10;
constexpr uint64_t kMapMinimum = 1 << 20;

// A fault while copying from a mapping jumps back to the copy, which then
// reports failure. The handler is the process's for SIGBUS; a fault outside
// a copy goes to the handler that was there before, by putting it back and
// letting the faulting instruction run again.
thread_local sigjmp_buf* volatile tCopyGuard = nullptr;
struct sigaction gPreviousBusHandler;

void onBusError(int, siginfo_t*, void*) {
    if (sigjmp_buf* guard = tCopyGuard) siglongjmp(*guard, 1);
    ::sigaction(SIGBUS, &gPreviousBusHandler, nullptr);
}

bool installBusHandler() noexcept {
    struct sigaction sa {};
    sa.sa_sigaction = onBusError;
    // No mask to restore after the jump: the signal is not blocked in the handler.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    return ::sigaction(SIGBUS, &sa, &gPreviousBusHandler) == 0;
}

bool guardedCopy(void* dst, const void* src, size_t n) noexcept {
    static const bool installed = installBusHandler();
    if (!installed) return false;
    sigjmp_buf here;
    if (sigsetjmp(here, 0)) {
        tCopyGuard = nullptr;
        return false;
    }
    // The fences keep the copy between the two stores, which the compiler
    // would otherwise be free to merge or move.
    tCopyGuard = &here;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tCopyGuard = nullptr;
    return true;
}

}  // namespace

OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& o) noexcept { *this = std::move(o); }

OsFile& OsFile::operator=(OsFile&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        path_ = std::move(o.path_);
        gather_ = o.gather_;
        pending_ = std::move(o.pending_);
        o.pending_.clear();
        pendingAt_ = o.pendingAt_;
        written_ = o.written_;
        unkicked_ = o.unkicked_;
        unkickedFrom_ = o.unkickedFrom_;
        mapped_ = std::exchange(o.mapped_, false);
        map_ = std::exchange(o.map_, nullptr);
        mapLen_ = std::exchange(o.mapLen_, 0);
        mapValid_ = std::exchange(o.mapValid_, 0);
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
        unmap();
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
    if (mapped_ && n > 0 && off + n <= mapValid_) {
        if (off + n > mapLen_) growMapping(mapValid_);
        if (copyMapped(off, buf, n)) return (long long)n;
    }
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
    // A short gap keeps the writes together: past the end of the file it is
    // a hole, zeros; inside it, the bytes the file holds there, which no one
    // else writes while this handle gathers.
    if (!pending_.empty() && off > end && off - end <= kGapLimit && (end >= written_ || mapped_)) fillGap(end, off);
    if (!pending_.empty() && off != pendingAt_ + pending_.size() && !flush()) return false;
    if (pending_.empty()) pendingAt_ = off;
    pending_.append(static_cast<const char*>(buf), n);
    return pending_.size() < kGatherLimit || flush();
}

// The gap is read before it joins the gathered bytes, which a read
// overlapping them would write out first.
void OsFile::fillGap(uint64_t from, uint64_t to) {
    std::string gap(size_t(to - from), '\0');
    if (from < written_) {
        size_t n = size_t(std::min(to, written_) - from);
        if (readAt(from, gap.data(), n) != (long long)n) return;
    }
    pending_.append(gap);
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
    mapValid_ = std::max(mapValid_, off + n);
    return true;
}

long long OsFile::size() const noexcept {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return -1;
    if (mapped_) growMapping(uint64_t(st.st_size));
    long long gathered = pending_.empty() ? 0 : (long long)(pendingAt_ + pending_.size());
    return std::max((long long)st.st_size, gathered);
}

bool OsFile::truncate(uint64_t n) noexcept {
    if (!flush() || ::ftruncate(fd_, off_t(n)) != 0) return false;
    written_ = n;
    mapValid_ = std::min(mapValid_, n);
    return true;
}

bool OsFile::sync() noexcept { return flush() && ::fdatasync(fd_) == 0; }

void OsFile::mapForReads() noexcept {
    if (fd_ < 0 || mapped_) return;
    mapped_ = true;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        mapped_ = false;
        return;
    }
    growMapping(uint64_t(st.st_size));
    mapped_ = map_ != nullptr;
}

// The mapping reaches past the file's end by half its size again, so a table
// others append to is mapped anew only now and then; pages past the end are
// never touched (reads stop at the size last seen).
void OsFile::growMapping(uint64_t fileSize) const noexcept {
    mapValid_ = fileSize;
    if (fileSize <= mapLen_) return;
    uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
    uint64_t want = (std::max(fileSize + fileSize / 2, kMapMinimum) + page - 1) / page * page;
    void* m = map_ ? ::mremap(map_, mapLen_, want, MREMAP_MAYMOVE) : ::mmap(nullptr, want, PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) {
        // Reads past the old mapping go to the system, as without one.
        mapValid_ = std::min(mapValid_, mapLen_);
        return;
    }
    map_ = static_cast<char*>(m);
    mapLen_ = want;
}

void OsFile::unmap() noexcept {
    if (map_) ::munmap(map_, mapLen_);
    map_ = nullptr;
    mapLen_ = mapValid_ = 0;
    mapped_ = false;
}

// Another program may cut the file short between our look at its size and a
// copy. The page holding the new end reads as zeros past it, pages beyond it
// fault (SIGBUS), which the copy catches. So a copy that faulted is not
// trusted, nor one whose last byte is zero (as every copy reaching past the
// end is) unless the file's last byte as last seen, looked at after the copy,
// is not zero: the file then still reaches past the copy. Untrusted copies
// are answered by the system's read, short at the end of the file as always.
bool OsFile::copyMapped(uint64_t off, void* buf, size_t n) const noexcept {
    if (off + n > mapLen_ || !guardedCopy(buf, map_ + off, n)) return false;
    if (static_cast<const char*>(buf)[n - 1] != 0) return true;
    char last = 0;
    return mapValid_ <= mapLen_ && guardedCopy(&last, map_ + mapValid_ - 1, 1) && last != 0;
}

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
