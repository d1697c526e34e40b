// A compound CDX bag read for its orders: 512-byte pages, a bag directory
// that is itself an index of tag names, a 1024-byte header per tag and
// B-trees whose leaves pack their keys (bytes shared with the previous key
// and trailing fill left out, record numbers in bit fields).
//
// Keys come out in the file's order, ascending by key and then by record
// number; a descending tag is walked from the other end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rdd/ntx_file.h"
#include "rdd/os_file.h"

namespace ts::rdd {

constexpr uint32_t kCdxPageSize = 512;

struct CdxTag {
    std::string name;
    uint32_t headerPos = 0;
    uint32_t root = 0;
    uint16_t keySize = 0;
    uint8_t options = 0;
    bool unique = false;
    bool descending = false;
    std::string keyExpr;
    std::string forExpr;
};

class CdxFile {
public:
    // Opens a bag and reads its tags in the order they were created. Raises
    // EG_OPEN or EG_CORRUPTION (DBFCDX) and gives null on failure.
    static std::unique_ptr<CdxFile> open(const std::string& path, bool shared);

    const std::string& path() const noexcept { return file_.path(); }
    const std::vector<CdxTag>& tags() const noexcept { return tags_; }

    // The keys of a tag in file order; fill is the byte trailing fill stands
    // for (blank for character keys, 00h otherwise). Raises EG_CORRUPTION
    // and returns false for a malformed tree.
    bool readEntries(size_t tag, char fill, std::vector<NtxEntry>& out);

private:
    CdxFile() = default;
    bool corrupt();
    bool readImage();
    bool readTree(uint32_t root, uint16_t keySize, char fill, std::vector<NtxEntry>& out);
    bool readTagHeader(uint32_t pos, CdxTag& tag);

    OsFile file_;
    std::string image_;
    std::vector<CdxTag> tags_;
};

}  // namespace ts::rdd
