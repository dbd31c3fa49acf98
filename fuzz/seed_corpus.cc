// fuzz_seed_corpus OUT_DIR DEMO_MANIFEST: writes the seed corpus of every fuzz target into
// OUT_DIR/<target>/. make-corpus.sh runs it; the output is committed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "container/deployment_record.h"
#include "records/record_sealing.h"
#include "tests/support/elf_fixtures.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"
#include "validation/record_rules.h"

using namespace business;

namespace {

void writeSeed(const std::string& directory, int number, ByteView contents) {
  ::mkdir(directory.c_str(), 0755);
  testing::writeFile(directory + "/seed-" + std::to_string(number), contents, 0644);
}

std::vector<BusinessRecord> sampleRecords() {
  BusinessRecord native = testing::sampleNativeRecord();
  native.arguments.push_back("");
  BusinessRecord full = native;
  full.identifier = "full";
  full.nativeName = "full";
  full.nativePath = "opt/full/bin/full";
  full.arguments = StringList(15, "--argument");  // 218 of the 264 bytes with the environment
  full.environment = {"PATH=/system/bin:/vendor/bin", "X="};
  BusinessRecord apk = testing::sampleApkServiceRecord();
  apk.generation = 4294967295u;
  apk.environment = {"MODE=fast", "", "NOEQUALS"};
  return {native, full, apk, testing::inactiveRecord(), testing::inactiveRecord(3, true)};
}

Bytes prefixed(std::uint8_t first, ByteView rest) {
  Bytes bytes = {first};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seed_corpus OUT_DIR DEMO_MANIFEST\n");
    return 64;
  }
  const std::string out = argv[1];
  ::mkdir(out.c_str(), 0755);
  const std::vector<BusinessRecord> records = sampleRecords();

  int n = 0;
  for (const BusinessRecord& record : records) {
    Bytes area;
    encodeStringList(record.arguments, &area);
    writeSeed(out + "/decode_string_list_fuzzer", n++, area);
    encodeStringList(record.environment, &area);
    writeSeed(out + "/decode_string_list_fuzzer", n++, area);
  }
  n = 0;
  for (const BusinessRecord& record : records) {
    writeSeed(out + "/decode_slot_payload_fuzzer", n++, testing::encodePlaintext(record));
  }

  // Record files: one raw sealed image, and slot plaintexts for the sealing mode.
  writeSeed(out + "/decode_record_slots_fuzzer", 0,
            prefixed(0, testing::buildRecordImage(records)));
  Bytes units = {1};
  for (const BusinessRecord& record : records) {
    units.push_back(0);
    const SlotPlaintext plaintext = testing::encodePlaintext(record);
    units.insert(units.end(), plaintext.begin(), plaintext.end());
  }
  writeSeed(out + "/decode_record_slots_fuzzer", 1, units);

  // The inspector's read: five control bytes (inspection_fuzzer.cc), then units. A store that
  // loads under each way of reading it, the key files and record files of every shape, a
  // damaged slot, a generation mismatch, a slot under another key and a repeated identity.
  Bytes inspection = {0, 0, 0, 0, 0};
  inspection.insert(inspection.end(), units.begin() + 1, units.end());
  n = 0;
  const auto inspectionSeed = [&](std::uint8_t key, std::uint8_t file, std::uint8_t b2,
                                  std::uint8_t b3, std::uint8_t b4) {
    Bytes seed = inspection;
    seed[0] = key;
    seed[1] = file;
    seed[2] = b2;
    seed[3] = b3;
    seed[4] = b4;
    writeSeed(out + "/inspection_fuzzer", n++, seed);
  };
  for (std::uint8_t key = 8; key <= 12; ++key) inspectionSeed(key, 0, 0, 0, 0);
  for (std::uint8_t file = 0; file <= 7; ++file) inspectionSeed(0, file, 0, 0, 0);
  for (std::uint8_t fault = 1; fault <= 3; ++fault)
    inspectionSeed(0, static_cast<std::uint8_t>(fault << 3), 1, 7, 0);
  inspectionSeed(0, 0x20, 0x02, 0x58, 0x01);  // a byte of slot 1's ciphertext
  inspectionSeed(0, 0x20, 0x00, 0x05, 0x01);  // slot 0's reserved header byte
  Bytes twice = inspection;
  twice[5] = 1;  // the first unit's generation differs from its header's
  writeSeed(out + "/inspection_fuzzer", n++, twice);
  twice[5] = 2;  // sealed under the other key
  writeSeed(out + "/inspection_fuzzer", n++, twice);
  twice[5] = 0;
  // The first record again in the third slot: a repeated identity.
  std::copy(twice.begin() + 5,
            twice.begin() + 5 + static_cast<std::ptrdiff_t>(kSlotPlaintextSize + 1),
            twice.begin() + 5 + 2 * static_cast<std::ptrdiff_t>(kSlotPlaintextSize + 1));
  writeSeed(out + "/inspection_fuzzer", n++, twice);
  Bytes raw = {0, 4, 0, 0, 0};
  const Bytes image = testing::buildRecordImage(records);
  raw.insert(raw.end(), image.begin(), image.end());
  writeSeed(out + "/inspection_fuzzer", n++, raw);
  raw.pop_back();
  writeSeed(out + "/inspection_fuzzer", n++, raw);

  // Deployment records: a sealed key file, a plain file, and payloads for the sealing mode.
  const std::string scratch = out + "/.scratch-record";
  Bytes keyPayload = {'B', 'U', 'S', 'K', 'E', 'Y', 0x01, 0x00};
  keyPayload.insert(keyPayload.end(), testing::kTestBusinessKey.begin(),
                    testing::kTestBusinessKey.end());
  if (!writeDeploymentRecord(scratch, keyPayload, nullptr)) return 1;
  writeSeed(out + "/read_deployment_record_fuzzer", 0, prefixed(0, testing::readFile(scratch)));
  ::unlink(scratch.c_str());
  writeSeed(out + "/read_deployment_record_fuzzer", 1, prefixed(0, asBytes("DINRE")));
  writeSeed(out + "/read_deployment_record_fuzzer", 2, prefixed(0, asBytes("DINREC\x01")));
  Bytes sealedMode = {1, 0, 30, 0};
  sealedMode.insert(sealedMode.end(), keyPayload.begin(), keyPayload.end());
  writeSeed(out + "/read_deployment_record_fuzzer", 3, sealedMode);
  sealedMode[3] = 0x10;
  writeSeed(out + "/read_deployment_record_fuzzer", 4, sealedMode);

  writeSeed(out + "/manifest_fuzzer", 0, testing::readFile(argv[2]));
  writeSeed(out + "/manifest_fuzzer", 1, asBytes(R"({"records": []})"));
  writeSeed(out + "/manifest_fuzzer", 2,
            asBytes(R"({"records": [{"slot": 3, "active": false, "kind": "apkService",
              "generation": 9}, {"slot": 4, "kind": "native", "identifier": "x",
              "nativeName": "x", "nativePath": "x", "arguments": ["caf\u00e9", "\u0000"]}]})"));
  // A field name holding a line feed must still give a one-line message.
  writeSeed(out + "/manifest_fuzzer", 3,
            asBytes(R"({"records": [{"slot": 0, "kind": "native", "x\ny": 1}]})"));
  // What the reader refuses beyond the grammar: content after the document, bytes that are not
  // UTF-8, half a surrogate pair, an escaped NUL, a repeated name, a slot that is not a whole
  // number, nesting beyond the limit, a byte order mark.
  const std::string_view kRefused[] = {
      std::string_view("{\"records\": []}\0{\"records\": [1]}", 32),
      "{\"records\": [{\"slot\": 0, \"kind\": \"native\", \"identifier\": \"a\xff\xc3\"}]}",
      R"({"records": [{"slot": 0, "kind": "native", "identifier": "\ud800\u0041"}]})",
      R"({"records": [{"slot": 0, "kind": "native", "arguments": ["a\u0000b", "\udc00"]}]})",
      R"({"records": [{"slot": 0, "kind": "native", "slot": 1}]})",
      R"({"records": [{"slot": 1.0, "kind": "native"}, {"slot": 1e0}, {"slot": -0}]})",
      R"({"records": [{"slot": 0, "kind": "native", "arguments": [[[[[[["x"]]]]]]]}]})",
      "\xef\xbb\xbf{\"records\": []}",
  };
  int seed = 4;
  for (const std::string_view text : kRefused)
    writeSeed(out + "/manifest_fuzzer", seed++, asBytes(text));
  // An inactive record is read whole, fields of either kind and empty lists included.
  writeSeed(out + "/manifest_fuzzer", seed++,
            asBytes(R"({"records": [{"slot": 5, "active": false, "kind": "native",
              "identifier": "old", "apkHex32": "00", "arguments": [], "environment": ["A="]}]})"));

  // Program files of each class and byte order; then the same with their notes in note
  // segments too, and stripped of their section headers, which leaves the segments alone.
  seed = 0;
  for (const bool stripped : {false, true}) {
    for (const bool is64 : {true, false}) {
      for (const bool bigEndian : {false, true}) {
        const testing::ElfShape shape{is64, bigEndian};
        const testing::ElfImage program =
            testing::sampleProgram(shape, testing::buildNote(shape, "0123456789abcdef", "0.1.0"));
        writeSeed(out + "/elf_build_note_fuzzer", seed++,
                  stripped ? testing::withoutSections(testing::withNoteSegments(program)).bytes
                           : program.bytes);
      }
    }
  }
  return 0;
}
