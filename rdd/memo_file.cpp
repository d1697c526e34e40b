#include "rdd/memo_file.h"

#include <cerrno>

#include "rdd/file_names.h"
#include "rdd/rdd_error.h"

namespace ts::rdd {

std::string MemoFile::readRaw(uint32_t, uint32_t) { return std::string(); }

uint32_t MemoFile::writeRaw(std::string_view) { return 0; }

bool MemoFile::blockHeader(uint32_t, uint32_t&, uint32_t&) { return false; }

void MemoFile::flush() {
    if (!headerDirty_) return;
    writeNextFree();
    headerDirty_ = false;
}

void MemoFile::beginAlloc() {
    if (shared_) {
        file_.lock(0, 1, true, true);
        long long n = file_.size();
        if (n > 0) knownSize_ = uint64_t(n);
        nextFree_ = readNextFree();
    }
    // A header older than the data it describes (a writer that died before
    // updating it) must not make new values overwrite old ones.
    uint64_t end = (knownSize_ + blockSize_ - 1) / blockSize_;
    if (nextFree_ < end) nextFree_ = uint32_t(end);
}

void MemoFile::endAlloc() {
    if (shared_) {
        writeNextFree();
        file_.unlock(0, 1);
    } else {
        headerDirty_ = true;
    }
}

bool MemoFile::within(uint64_t end) {
    if (end <= knownSize_) return true;
    long long n = file_.size();
    if (n > 0) knownSize_ = uint64_t(n);
    return end <= knownSize_;
}

void MemoFile::corrupt() const {
    raise(DriverError{subsystem_, EG_CORRUPTION, kSubCorrupt, file_.path()});
}

void MemoFile::writeFailed() const {
    raise(DriverError{subsystem_, EG_WRITE, kSubWrite, file_.path(), {}, errno});
}

void MemoFile::readFailed() const {
    raise(DriverError{subsystem_, EG_READ, kSubRead, file_.path(), {}, errno});
}

std::unique_ptr<MemoFile> MemoFile::open(const std::string& path, MemoType type, bool shared, bool readOnly,
                                         std::string_view subsystem) {
    int osCode = 0;
    OsFile f = openTableFile(subsystem, kSubOpenMemo, path, !readOnly, !shared, &osCode);
    if (!f.valid()) return nullptr;
    f.mapForReads();
    switch (type) {
        case MemoType::Dbt: return openDbt(std::move(f), shared, subsystem);
        case MemoType::Fpt: return openFpt(std::move(f), shared, subsystem);
        default:
            raise(DriverError{subsystem, EG_UNSUPPORTED, kSubOpen, path});
            return nullptr;
    }
}

std::unique_ptr<MemoFile> MemoFile::create(const std::string& path, MemoType type, int version, uint32_t blockSize,
                                           bool forPack, std::string_view subsystem, int* err) {
    if (type != MemoType::Dbt && type != MemoType::Fpt) {
        *err = ENOTSUP;
        return nullptr;
    }
    OsFile f = OsFile::create(path, err);
    if (!f.valid()) return nullptr;
    if (type == MemoType::Dbt) return createDbt(std::move(f), false, subsystem);
    return createFpt(std::move(f), version, blockSize, false, forPack, subsystem);
}

std::string memoPathFor(const std::string& tablePath, MemoType type) {
    return withExtension(tablePath, type == MemoType::Fpt ? ".fpt" : type == MemoType::Smt ? ".smt" : ".dbt");
}

}  // namespace ts::rdd
