// DBT memo files: 512-byte blocks; block 0 is the header with the next free
// block (little-endian) at byte 0. A value is followed by 1Ah 1Ah and ends,
// when read, at its first 1Ah. Every write goes to fresh blocks at the end of
// the file: DBT keeps no list of free blocks.
#include <cstring>

#include "rdd/memo_file.h"

namespace ts::rdd {

namespace {

constexpr uint32_t kDbtBlock = 512;
constexpr char kSignature[] = "Harbour";

class DbtFile final : public MemoFile {
public:
    DbtFile(OsFile f, bool shared, std::string_view subsystem) : MemoFile(std::move(f), MemoType::Dbt, shared, subsystem) {
        version_ = kMemoDbt;
        blockSize_ = kDbtBlock;
    }

    bool load() {
        nextFree_ = readNextFree();
        return nextFree_ != UINT32_MAX;
    }

    std::string read(uint32_t block) override {
        if (block == 0) return std::string();
        uint64_t off = uint64_t(block) * kDbtBlock;
        std::string out;
        char buf[4096];
        for (bool first = true;; first = false) {
            long long n = file_.readAt(off, buf, sizeof buf);
            if (n < 0) {
                readFailed();
                return std::string();
            }
            if (n == 0 && first) {
                corrupt();  // the block lies past the end of the file
                return std::string();
            }
            const void* end = std::memchr(buf, 0x1A, size_t(n));
            if (end) {
                out.append(buf, size_t(static_cast<const char*>(end) - buf));
                return out;
            }
            out.append(buf, size_t(n));
            if (size_t(n) < sizeof buf) return out;
            off += uint64_t(n);
        }
    }

    uint32_t write(uint32_t, std::string_view value) override {
        if (value.empty()) return 0;
        uint64_t blocks = (uint64_t(value.size()) + 1 + kDbtBlock - 1) / kDbtBlock;
        std::string bytes(value);
        bytes.append("\x1A\x1A", 2);
        if (bytes.size() > blocks * kDbtBlock) bytes.resize(blocks * kDbtBlock);
        beginAlloc();
        uint32_t block = nextFree_;
        bool ok = uint64_t(block) + blocks <= UINT32_MAX && file_.writeAt(uint64_t(block) * kDbtBlock, bytes.data(), bytes.size());
        if (ok) {
            nextFree_ = uint32_t(block + blocks);
            grewTo(uint64_t(block) * kDbtBlock + bytes.size());
        }
        endAlloc();
        if (!ok) {
            writeFailed();
            return 0;
        }
        return block;
    }

    // The header of a new, empty file.
    void init() {
        nextFree_ = 1;
        writeHeader();
        grewTo(kDbtBlock);
    }

    void writeHeader() {
        uint8_t h[kDbtBlock] = {};
        putHeader(h);
        if (!file_.writeAt(0, h, sizeof h)) writeFailed();
    }

protected:
    uint32_t readNextFree() override {
        uint8_t h[4];
        if (file_.readAt(0, h, 4) != 4) {
            corrupt();
            return UINT32_MAX;
        }
        uint32_t v = uint32_t(h[0]) | uint32_t(h[1]) << 8 | uint32_t(h[2]) << 16 | uint32_t(h[3]) << 24;
        return v == 0 ? 1 : v;
    }

    void writeNextFree() override {
        uint8_t h[4];
        putNext(h);
        if (!file_.writeAt(0, h, 4)) writeFailed();
    }

private:
    void putNext(uint8_t* h) const noexcept {
        h[0] = uint8_t(nextFree_);
        h[1] = uint8_t(nextFree_ >> 8);
        h[2] = uint8_t(nextFree_ >> 16);
        h[3] = uint8_t(nextFree_ >> 24);
    }
    void putHeader(uint8_t* h) const noexcept {
        putNext(h);
        h[4] = uint8_t(kDbtBlock & 0xFF);
        h[5] = uint8_t(kDbtBlock >> 8);
        std::memcpy(h + 8, kSignature, sizeof kSignature);
    }
};

}  // namespace

std::unique_ptr<MemoFile> openDbt(OsFile f, bool shared, std::string_view subsystem) {
    auto m = std::make_unique<DbtFile>(std::move(f), shared, subsystem);
    if (!m->load()) return nullptr;
    return m;
}

std::unique_ptr<MemoFile> createDbt(OsFile f, bool shared, std::string_view subsystem) {
    auto m = std::make_unique<DbtFile>(std::move(f), shared, subsystem);
    m->init();
    return m;
}

}  // namespace ts::rdd
