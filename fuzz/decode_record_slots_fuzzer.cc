// decodeRecordSlots in two modes, chosen by the first input byte:
//  - even: the rest of the input, cut or zero-padded to 65536 bytes, is the record file itself,
//    so only the header checks and the tag check are reached;
//  - odd: the rest is a sequence of 469-byte units, a control byte and a slot plaintext, which
//    are sealed under the test business key into slots 0, 1, ... (the other slots inactive;
//    store_inputs.h), so that decoding, validation, the generation check and the duplicate
//    check are reached.
// Either way an accepted file holds 128 valid records without duplicates and no message; a
// rejected one leaves exactly one of the system's messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/byte_reader.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/store_inputs.h"
#include "records/record_file.h"
#include "records/record_sealing.h"
#include "records/slot_payload.h"
#include "tests/support/record_fixtures.h"
#include "validation/duplicate_identities.h"
#include "validation/record_rules.h"

using namespace business;

using testing::kTestBusinessKey;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  Bytes image;
  if ((data[0] & 1) == 0) {
    image.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(
                                                  std::min(rest.size(), kRecordFileSize)));
    image.resize(kRecordFileSize, 0);
  } else {
    image = fuzzing::sealedImage(rest, kTestBusinessKey);
  }

  std::vector<BusinessRecord> records;
  std::string errorText;
  if (!decodeRecordSlots(image, kTestBusinessKey, &records, &errorText)) {
    fuzzing::require(fuzzing::isSystemMessage(errorText), "one system message after a failure");
    fuzzing::require(records.size() <= kRecordSlotCount, "at most 128 records");
    return 0;
  }
  fuzzing::require(errorText.empty(), "no message after success");
  fuzzing::require(records.size() == kRecordSlotCount, "128 records after success");
  fuzzing::require(checkDuplicateIdentities(records, nullptr), "no duplicate identities");
  for (const BusinessRecord& record : records) {
    fuzzing::require(validateBusinessRecord(record, nullptr), "every record valid");
  }
  return 0;
}
