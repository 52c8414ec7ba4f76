// Telling one file from another by the identities Windows gives, with the
// all-zero ones that some shares give for every file.
#include "file_identity.h"

#include <gtest/gtest.h>

namespace kobalux {
namespace {

FileIdentity with_id(uint64_t volume, uint8_t last) {
  FileIdentity f;
  f.has_id = true;
  f.id_volume = volume;
  f.id[15] = last;
  return f;
}

FileIdentity with_index(FileIdentity f, uint32_t volume, uint64_t index) {
  f.has_index = true;
  f.index_volume = volume;
  f.index = index;
  return f;
}

TEST(FileIdentity, TheFirstIdentityBothHaveDecides) {
  const FileIdentity none;
  const FileIdentity zero_id = with_id(7, 0);  // given, but all zero
  struct Case {
    const char* what;
    FileIdentity a, b;
    Sameness expected;
  };
  const Case cases[] = {
      {"one ID", with_id(7, 1), with_id(7, 1), Sameness::kSame},
      {"other IDs", with_id(7, 1), with_id(7, 2), Sameness::kOther},
      {"one ID on other volumes", with_id(7, 1), with_id(8, 1), Sameness::kOther},
      // The ID decides before the index, which ReFS repeats.
      {"other IDs, one index", with_index(with_id(7, 1), 7, 5), with_index(with_id(7, 2), 7, 5),
       Sameness::kOther},
      {"one index, no ID", with_index(none, 7, 5), with_index(none, 7, 5), Sameness::kSame},
      {"other indexes", with_index(none, 7, 5), with_index(none, 7, 6), Sameness::kOther},
      {"one index on other volumes", with_index(none, 7, 5), with_index(none, 8, 5),
       Sameness::kOther},
      {"an ID on one side only", with_index(with_id(7, 1), 7, 5), with_index(none, 7, 6),
       Sameness::kOther},
      // All-zero IDs say nothing: the index decides, or nothing does.
      {"zero IDs, other indexes", with_index(zero_id, 7, 5), with_index(zero_id, 7, 6),
       Sameness::kOther},
      {"zero IDs, one index", with_index(zero_id, 7, 5), with_index(zero_id, 7, 5),
       Sameness::kSame},
      {"zero IDs, no index", zero_id, zero_id, Sameness::kUnknown},
      {"zero IDs, zero indexes", with_index(zero_id, 7, 0), with_index(zero_id, 7, 0),
       Sameness::kUnknown},
      {"nothing given", none, none, Sameness::kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sameness(c.a, c.b), c.expected);
    EXPECT_EQ(sameness(c.b, c.a), c.expected);
  }
}

}  // namespace
}  // namespace kobalux
