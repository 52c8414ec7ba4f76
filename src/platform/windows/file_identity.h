// Whether two open files are one, told from what Windows says of each: the
// volume serial and 128-bit file ID of FileIdInfo (which ReFS needs, its
// 64-bit index not being unique there), else the volume serial and 64-bit
// index of GetFileInformationByHandle (before Windows 8, FAT on some
// versions). An all-zero ID or index is no identity (a network share may give
// one for every file), so it is passed over for the next; where neither
// tells, the answer is kUnknown. Pure, portable code, tested on every stage.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace kobalux {

struct FileIdentity {
  bool has_id = false;  // FileIdInfo was given
  uint64_t id_volume = 0;
  std::array<uint8_t, 16> id = {};
  bool has_index = false;  // GetFileInformationByHandle was given
  uint32_t index_volume = 0;
  uint64_t index = 0;
};

enum class Sameness { kSame, kOther, kUnknown };

// kSame or kOther by the first identity both files have, the 128-bit ID
// before the 64-bit index; kUnknown where they have none in common.
inline Sameness sameness(const FileIdentity& a, const FileIdentity& b) {
  const auto known_id = [](const FileIdentity& f) {
    return f.has_id && std::any_of(f.id.begin(), f.id.end(), [](uint8_t byte) { return byte; });
  };
  if (known_id(a) && known_id(b)) {
    return a.id_volume == b.id_volume && a.id == b.id ? Sameness::kSame : Sameness::kOther;
  }
  const auto known_index = [](const FileIdentity& f) { return f.has_index && f.index != 0; };
  if (known_index(a) && known_index(b)) {
    return a.index_volume == b.index_volume && a.index == b.index ? Sameness::kSame
                                                                  : Sameness::kOther;
  }
  return Sameness::kUnknown;
}

}  // namespace kobalux
