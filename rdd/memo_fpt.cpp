// FPT memo files: blocks of a chosen size; the header holds the next free
// block (big-endian) at byte 0 and the block size at byte 6. Each value
// starts on a block with 8 bytes: its type (1 = text) and its length, both
// big-endian. Three header layouts exist: FoxPro's 512 bytes, the SIX layout
// (512 bytes, "SIxMemo" at byte 8) and the FlexFile-compatible one (1024
// bytes, a FlexFile area at byte 512 with the free-block lists). A value no
// longer than the blocks it had is rewritten in place; a longer one moves to
// the end. Blocks given up are not entered in the free lists: the lists other
// drivers keep stay valid, and PACK reclaims the space.
#include <algorithm>
#include <cstring>

#include "rdd/memo_file.h"

namespace ts::rdd {

namespace {

constexpr uint32_t kTextType = 1;
constexpr uint64_t kFlexCountAt = 532;

uint32_t be32(const uint8_t* p) noexcept { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void putBe32(uint8_t* p, uint32_t v) noexcept {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t headerSize(int version) noexcept { return version == kMemoFlex ? 1024 : 512; }
uint32_t le32(const uint8_t* p) noexcept { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

class FptFile final : public MemoFile {
public:
    FptFile(OsFile f, bool shared, std::string_view subsystem) : MemoFile(std::move(f), MemoType::Fpt, shared, subsystem) {}

    bool load() {
        uint8_t h[1024] = {};
        long long n = file_.readAt(0, h, sizeof h);
        if (n < 8) {
            corrupt();
            return false;
        }
        blockSize_ = uint32_t(h[6]) << 8 | h[7];
        if (blockSize_ == 0) blockSize_ = be32(h + 4);
        if (blockSize_ == 0 || blockSize_ > 0x10000) {
            corrupt();
            return false;
        }
        if (std::memcmp(h + 8, "SIxMemo", 7) == 0)
            version_ = kMemoSix;
        else if (n >= 521 && std::memcmp(h + 512, "FlexFile3", 9) == 0)
            version_ = kMemoFlex;
        else
            version_ = kMemoFoxPro;
        nextFree_ = be32(h);
        if (version_ == kMemoFlex) stored_ = le32(h + kFlexCountAt);
        return true;
    }

    void init(int version, uint32_t blockSize, bool packCopy) {
        version_ = version;
        blockSize_ = blockSize;
        packCopy_ = packCopy;
        zap();
    }

    std::string read(uint32_t block) override {
        if (block == 0) return std::string();
        // One read brings the block header and, mostly, the whole value.
        uint64_t off = uint64_t(block) * blockSize_;
        uint8_t head[1024];
        long long n = file_.readAt(off, head, sizeof head);
        if (n < 8) {
            corrupt();
            return std::string();
        }
        uint32_t len = be32(head + 4);
        if (!within(off + 8 + len)) {
            corrupt();
            return std::string();
        }
        std::string out(len, '\0');
        size_t have = std::min<size_t>(len, size_t(n) - 8);
        std::memcpy(out.data(), head + 8, have);
        if (have < len && file_.readAt(off + 8 + have, out.data() + have, len - have) != (long long)(len - have)) {
            readFailed();
            return std::string();
        }
        return out;
    }

    bool blockHeader(uint32_t block, uint32_t& type, uint32_t& len) override {
        uint64_t off = uint64_t(block) * blockSize_;
        uint8_t h[8];
        if (block == 0 || file_.readAt(off, h, 8) != 8) {
            corrupt();
            return false;
        }
        type = be32(h);
        len = be32(h + 4);
        if (!within(off + 8 + len)) {
            corrupt();
            return false;
        }
        return true;
    }

    uint32_t write(uint32_t oldBlock, std::string_view value) override {
        if (value.empty()) return 0;
        uint64_t blocks = blocksFor(8 + value.size());
        std::string bytes(8, '\0');
        putBe32(reinterpret_cast<uint8_t*>(bytes.data()), kTextType);
        putBe32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, uint32_t(value.size()));
        bytes.append(value);
        if (version_ == kMemoFlex && !packCopy_ && bytes.size() % blockSize_) {
            bytes.resize(size_t(blocks * blockSize_) - 1, '\0');
            bytes += char(0xAF);
        }
        if (oldBlock != 0 && blocks <= oldBlocks(oldBlock)) {
            if (!file_.writeAt(uint64_t(oldBlock) * blockSize_, bytes.data(), bytes.size())) writeFailed();
            grewTo(uint64_t(oldBlock) * blockSize_ + bytes.size());
            return oldBlock;
        }
        return append(bytes, blocks);
    }

    std::string readRaw(uint32_t block, uint32_t len) override {
        uint64_t off = uint64_t(block) * blockSize_;
        if (block == 0 || !within(off + len)) {
            corrupt();
            return std::string();
        }
        std::string out(len, '\0');
        if (file_.readAt(off, out.data(), len) != (long long)len) {
            readFailed();
            return std::string();
        }
        return out;
    }

    uint32_t writeRaw(std::string_view bytes) override {
        if (bytes.empty()) return 0;
        return append(bytes, blocksFor(bytes.size()));
    }

    void zap() override {
        file_.truncate(0);
        knownSize_ = 0;
        uint32_t size = headerSize(version_);
        nextFree_ = (size + blockSize_ - 1) / blockSize_;
        stored_ = 0;
        std::string h(size, '\0');
        uint8_t* p = reinterpret_cast<uint8_t*>(h.data());
        putBe32(p, nextFree_);
        p[6] = uint8_t(blockSize_ >> 8);
        p[7] = uint8_t(blockSize_);
        if (version_ == kMemoSix) std::memcpy(p + 8, "SIxMemo", 8);
        if (version_ == kMemoFlex) {
            std::memcpy(p + 8, "Harbour", 8);
            std::memcpy(p + 512, "FlexFile3\x03", 10);
        }
        if (!file_.writeAt(0, h.data(), h.size())) writeFailed();
        grewTo(h.size());
    }

protected:
    uint32_t readNextFree() override {
        uint8_t h[4];
        if (file_.readAt(0, h, 4) != 4) {
            corrupt();
            return UINT32_MAX;
        }
        if (version_ == kMemoFlex) {
            uint8_t c[4];
            if (file_.readAt(kFlexCountAt, c, 4) == 4) stored_ = le32(c);
        }
        return be32(h);
    }

    void writeNextFree() override {
        uint8_t h[4];
        putBe32(h, nextFree_);
        if (!file_.writeAt(0, h, 4)) writeFailed();
        if (version_ == kMemoFlex) {
            uint8_t c[4] = {uint8_t(stored_), uint8_t(stored_ >> 8), uint8_t(stored_ >> 16), uint8_t(stored_ >> 24)};
            if (!file_.writeAt(kFlexCountAt, c, 4)) writeFailed();
        }
    }

private:
    uint64_t blocksFor(uint64_t bytes) const noexcept { return (bytes + blockSize_ - 1) / blockSize_; }

    uint64_t oldBlocks(uint32_t block) {
        uint64_t off = uint64_t(block) * blockSize_;
        uint8_t h[8];
        if (file_.readAt(off, h, 8) != 8) return 0;
        return blocksFor(8 + uint64_t(be32(h + 4)));
    }

    uint32_t append(std::string_view bytes, uint64_t blocks) {
        beginAlloc();
        uint32_t block = nextFree_;
        bool ok = uint64_t(block) + blocks <= UINT32_MAX &&
                  file_.writeAt(uint64_t(block) * blockSize_, bytes.data(), bytes.size());
        if (ok) {
            nextFree_ = uint32_t(block + blocks);
            grewTo(uint64_t(block) * blockSize_ + bytes.size());
            if (!packCopy_) ++stored_;
        }
        endAlloc();
        if (!ok) {
            writeFailed();
            return 0;
        }
        return block;
    }

    uint32_t stored_ = 0;
    bool packCopy_ = false;
};

}  // namespace

std::unique_ptr<MemoFile> openFpt(OsFile f, bool shared, std::string_view subsystem) {
    auto m = std::make_unique<FptFile>(std::move(f), shared, subsystem);
    if (!m->load()) return nullptr;
    return m;
}

std::unique_ptr<MemoFile> createFpt(OsFile f, int version, uint32_t blockSize, bool shared, bool forPack,
                                    std::string_view subsystem) {
    auto m = std::make_unique<FptFile>(std::move(f), shared, subsystem);
    m->init(version == kMemoFoxPro || version == kMemoSix ? version : kMemoFlex, blockSize ? blockSize : 64, forPack);
    return m;
}

}  // namespace ts::rdd
