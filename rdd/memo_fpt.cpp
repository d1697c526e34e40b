// FPT memo files: blocks of a chosen size; the header holds the next free
// block (big-endian) at byte 0 and the block size at byte 6. Each value
// starts on a block with 8 bytes: its type (1 = text) and its length, both
// big-endian. Three header layouts exist: FoxPro's 512 bytes, the SIX layout
// (512 bytes, "SIxMemo" at byte 8) and the FlexFile-compatible one (1024
// bytes, a FlexFile area at byte 512). A value no longer than the blocks it
// had is rewritten in place; a longer one moves.
//
// In the FlexFile layout blocks given up are kept for later values, as the
// other FlexFile-compatible drivers keep them: the area at byte 512 holds
// the byte offsets of two list pages (by size at 524, by offset at 528, both
// little-endian) and the count of values stored (532). A list page is a
// block of type 1000 with 1010 bytes: a 16-bit word (entries << 2 | 3), then
// up to 126 entries of two little-endian 32-bit numbers — size and offset in
// the one page, offset and size in the other — both in the same order:
// ascending size, equal sizes in the order they were freed. A freed run of
// blocks carries a block header of type 1001 whose length covers the rest of
// the run. A new value takes the first run that holds it (the smallest that
// fits) and leaves the remainder on the list; a value that shrinks gives its
// tail blocks back. The other layouts keep no lists: their space comes back
// with PACK.
#include <algorithm>
#include <cstring>
#include <vector>

#include "rdd/byte_order.h"
#include "rdd/memo_file.h"

namespace ts::rdd {

namespace {

constexpr uint32_t kTextType = 1;
constexpr uint32_t kListPageType = 1000;
constexpr uint32_t kFreeRunType = 1001;
constexpr uint64_t kBySizePageAt = 524;
constexpr uint64_t kByOffsetPageAt = 528;
constexpr uint64_t kFlexCountAt = 532;
constexpr uint32_t kListPageLen = 1010;
constexpr size_t kListPageBytes = 8 + kListPageLen;
constexpr size_t kMaxRuns = (kListPageLen - 2) / 8;


uint32_t headerSize(int version) noexcept { return version == kMemoFlex ? 1024 : 512; }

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
        if (version_ == kMemoFlex) loadFlexArea(h + 512);
        return true;
    }

    // The header of a new, empty file.
    void init(int version, uint32_t blockSize, bool packCopy) {
        version_ = version;
        blockSize_ = blockSize;
        packCopy_ = packCopy;
        uint32_t size = headerSize(version_);
        nextFree_ = (size + blockSize_ - 1) / blockSize_;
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
        uint64_t had = oldBlock ? valueBlocks(oldBlock) : 0;
        if (value.empty()) {
            leaveBehind(oldBlock, had);
            return 0;
        }
        uint64_t blocks = blocksFor(8 + value.size());
        std::string bytes(8, '\0');
        putBe32(reinterpret_cast<uint8_t*>(bytes.data()), kTextType);
        putBe32(reinterpret_cast<uint8_t*>(bytes.data()) + 4, uint32_t(value.size()));
        bytes.append(value);
        if (version_ == kMemoFlex && !packCopy_ && bytes.size() % blockSize_) {
            bytes.resize(size_t(blocks * blockSize_) - 1, '\0');
            bytes += char(0xAF);
        }
        if (oldBlock != 0 && blocks <= had) {
            if (!file_.writeAt(uint64_t(oldBlock) * blockSize_, bytes.data(), bytes.size())) writeFailed();
            grewTo(uint64_t(oldBlock) * blockSize_ + bytes.size());
            giveBack(uint32_t(oldBlock + blocks), had - blocks);
            return oldBlock;
        }
        uint32_t block = store(bytes, blocks, true);
        if (block) leaveBehind(oldBlock, had);
        return block;
    }

    void settle(bool recordWritten) override {
        std::vector<Run> runs;
        runs.swap(leftBehind_);
        if (recordWritten)
            for (const Run& r : runs) giveBack(r.block, r.blocks);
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
        return store(bytes, blocksFor(bytes.size()), false);
    }

protected:
    uint32_t readNextFree() override {
        uint8_t h[4];
        if (file_.readAt(0, h, 4) != 4) {
            corrupt();
            return UINT32_MAX;
        }
        if (version_ == kMemoFlex) {
            uint8_t area[24];
            if (file_.readAt(512, area, sizeof area) == (long long)sizeof area) loadFlexArea(area);
        }
        return be32(h);
    }

    void writeNextFree() override {
        uint8_t h[4];
        putBe32(h, nextFree_);
        if (!file_.writeAt(0, h, 4)) writeFailed();
        if (version_ != kMemoFlex) return;
        uint8_t area[12];
        put32(area, bySizePage_);
        put32(area + 4, byOffsetPage_);
        put32(area + 8, stored_);
        if (!file_.writeAt(kBySizePageAt, area, sizeof area)) writeFailed();
        writeLists();
    }

private:
    struct Run {
        uint32_t block;
        uint32_t blocks;
    };

    uint64_t blocksFor(uint64_t bytes) const noexcept { return (bytes + blockSize_ - 1) / blockSize_; }
    uint32_t firstDataBlock() const noexcept { return (headerSize(version_) + blockSize_ - 1) / blockSize_; }
    bool keepsLists() const noexcept { return version_ == kMemoFlex && !packCopy_ && listsUsable_; }

    // The blocks the value at `block` occupies; 0 when its header does not
    // describe a value lying inside the file (its blocks are then left alone).
    uint64_t valueBlocks(uint32_t block) {
        uint64_t off = uint64_t(block) * blockSize_;
        uint8_t h[8];
        if (block < firstDataBlock() || file_.readAt(off, h, 8) != 8) return 0;
        if (be32(h) >= kListPageType) return 0;
        uint64_t blocks = blocksFor(8 + uint64_t(be32(h + 4)));
        return within(off + 8 + be32(h + 4)) ? blocks : 0;
    }

    // Writes bytes into `blocks` blocks: a free run that holds them, or the
    // end of the file. counted: a value (the FlexFile area counts them).
    uint32_t store(std::string_view bytes, uint64_t blocks, bool counted) {
        beginAlloc();
        uint32_t block = keepsLists() ? takeRun(blocks) : 0;
        // Lists that still offered the run after a crash would hand out a
        // live value's blocks, so they go to the file before the value does
        // (blocks given back may reach it later: lost space, nothing worse).
        if (block) writeLists();
        bool ok = true;
        if (block == 0) {
            block = nextFree_;
            ok = uint64_t(block) + blocks <= UINT32_MAX;
            if (ok) nextFree_ = uint32_t(block + blocks);
        }
        ok = ok && file_.writeAt(uint64_t(block) * blockSize_, bytes.data(), bytes.size());
        if (ok) {
            grewTo(uint64_t(block) * blockSize_ + bytes.size());
            if (counted && !packCopy_) ++stored_;
        }
        endAlloc();
        if (!ok) {
            writeFailed();
            return 0;
        }
        return block;
    }

    void leaveBehind(uint32_t block, uint64_t blocks) {
        if (block != 0 && blocks != 0 && keepsLists()) leftBehind_.push_back(Run{block, uint32_t(blocks)});
    }

    // Blocks a value no longer needs go on the free lists.
    void giveBack(uint32_t block, uint64_t blocks) {
        if (block == 0 || blocks == 0 || !keepsLists()) return;
        beginAlloc();
        if (keepsLists() && pagesReady()) addRun(Run{block, uint32_t(blocks)});
        endAlloc();
    }

    // The first run (the lists are by ascending size) holding `blocks`; the
    // rest of it stays free. 0 when none does.
    uint32_t takeRun(uint64_t blocks) {
        auto it = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) { return r.blocks >= blocks; });
        if (it == runs_.end()) return 0;
        Run r = *it;
        runs_.erase(it);
        listsDirty_ = true;
        if (r.blocks > blocks) insertRun(Run{uint32_t(r.block + blocks), uint32_t(r.blocks - blocks)});
        return r.block;
    }

    // Joins a freed run with free neighbours and lists it; a run the full
    // lists cannot take is lost until PACK.
    void addRun(Run run) {
        for (auto it = runs_.begin(); it != runs_.end();) {
            if (it->block + it->blocks == run.block) {
                run.block = it->block;
                run.blocks += it->blocks;
            } else if (run.block + run.blocks == it->block) {
                run.blocks += it->blocks;
            } else {
                ++it;
                continue;
            }
            it = runs_.erase(it);
            listsDirty_ = true;
        }
        if (runs_.size() < kMaxRuns) insertRun(run);
    }

    void insertRun(const Run& run) {
        uint8_t h[8];
        putBe32(h, kFreeRunType);
        putBe32(h + 4, uint32_t(uint64_t(run.blocks) * blockSize_ - 8));
        if (!file_.writeAt(uint64_t(run.block) * blockSize_, h, sizeof h)) writeFailed();
        auto at = std::upper_bound(runs_.begin(), runs_.end(), run.blocks,
                                   [](uint32_t n, const Run& r) { return n < r.blocks; });
        runs_.insert(at, run);
        listsDirty_ = true;
    }

    // The two list pages, made at the end of the file the first time blocks
    // are given back.
    bool pagesReady() {
        if (bySizePage_ && byOffsetPage_) return true;
        uint64_t pageBlocks = blocksFor(kListPageBytes);
        if (uint64_t(nextFree_) + 2 * pageBlocks > UINT32_MAX / blockSize_) return false;
        byOffsetPage_ = uint32_t(uint64_t(nextFree_) * blockSize_);
        bySizePage_ = uint32_t((nextFree_ + pageBlocks) * blockSize_);
        nextFree_ = uint32_t(nextFree_ + 2 * pageBlocks);
        listsDirty_ = true;
        writeLists();
        return true;
    }

    void writeLists() {
        if (!listsDirty_ || !bySizePage_ || !byOffsetPage_) return;
        size_t pageSize = size_t(blocksFor(kListPageBytes) * blockSize_);
        std::string bySize(pageSize, '\0'), byOffset(pageSize, '\0');
        for (std::string* page : {&bySize, &byOffset}) {
            uint8_t* p = reinterpret_cast<uint8_t*>(page->data());
            putBe32(p, kListPageType);
            putBe32(p + 4, kListPageLen);
            uint16_t word = uint16_t(runs_.size() << 2 | 3);
            p[8] = uint8_t(word);
            p[9] = uint8_t(word >> 8);
            std::memset(p + 10 + runs_.size() * 8, 0xAD, kListPageBytes - 10 - runs_.size() * 8);
        }
        for (size_t i = 0; i < runs_.size(); ++i) {
            uint32_t off = uint32_t(uint64_t(runs_[i].block) * blockSize_);
            uint32_t size = uint32_t(uint64_t(runs_[i].blocks) * blockSize_);
            put32(reinterpret_cast<uint8_t*>(bySize.data()) + 10 + i * 8, size);
            put32(reinterpret_cast<uint8_t*>(bySize.data()) + 14 + i * 8, off);
            put32(reinterpret_cast<uint8_t*>(byOffset.data()) + 10 + i * 8, off);
            put32(reinterpret_cast<uint8_t*>(byOffset.data()) + 14 + i * 8, size);
        }
        if (!file_.writeAt(bySizePage_, bySize.data(), bySize.size()) ||
            !file_.writeAt(byOffsetPage_, byOffset.data(), byOffset.size()))
            writeFailed();
        grewTo(std::max(bySizePage_, byOffsetPage_) + pageSize);
        listsDirty_ = false;
    }

    // The FlexFile area (from byte 512): list pages, value count, and the
    // free runs. Lists that do not make sense are left as they are and not
    // used: the values stay readable, freed space waits for PACK.
    void loadFlexArea(const uint8_t* area) {
        bySizePage_ = le32(area + (kBySizePageAt - 512));
        byOffsetPage_ = le32(area + (kByOffsetPageAt - 512));
        stored_ = le32(area + (kFlexCountAt - 512));
        runs_.clear();
        listsDirty_ = false;
        listsUsable_ = readRuns();
        if (!listsUsable_) runs_.clear();
    }

    bool readRuns() {
        if (!bySizePage_ && !byOffsetPage_) return true;
        if (!bySizePage_ || !byOffsetPage_ || bySizePage_ % blockSize_ || byOffsetPage_ % blockSize_) return false;
        uint8_t page[kListPageBytes];
        if (file_.readAt(byOffsetPage_, page, sizeof page) != (long long)sizeof page) return false;
        size_t count = size_t(page[8] | page[9] << 8) >> 2;
        if (be32(page) != kListPageType || count > kMaxRuns) return false;
        uint64_t end = std::max<uint64_t>(nextFree_, blocksFor(knownSize_));
        for (size_t i = 0; i < count; ++i) {
            uint32_t off = le32(page + 10 + i * 8), size = le32(page + 14 + i * 8);
            if (off % blockSize_ || size % blockSize_ || size == 0) return false;
            Run r{off / blockSize_, size / blockSize_};
            if (r.block < firstDataBlock() || uint64_t(r.block) + r.blocks > end) return false;
            runs_.push_back(r);
        }
        return true;
    }

    std::vector<Run> runs_;
    std::vector<Run> leftBehind_;  // blocks the record on disk may still name
    uint32_t bySizePage_ = 0;
    uint32_t byOffsetPage_ = 0;
    uint32_t stored_ = 0;
    bool listsUsable_ = true;
    bool listsDirty_ = false;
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
