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
#include "fuzz/install_seeds.h"
#include "fuzz/report_inputs.h"
#include "records/record_sealing.h"
#include "tests/support/elf_fixtures.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/test_util.h"
#include "tools/provision/manifest/manifest.h"
#include "validation/record_rules.h"

using namespace business;
using namespace std::string_view_literals;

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

// The input that fuzzing::expandedText expands to |head|, |count| times |unit|, and |tail|.
std::string expanded(std::size_t count, std::string_view head, std::string_view unit,
                     std::string_view tail) {
  std::string input = {'\0', static_cast<char>(count >> 16), static_cast<char>(count >> 8),
                       static_cast<char>(count)};
  ((input += head) += '\0') += unit;
  return (input += '\0') += tail;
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

  // The operator's words on stores (store_words_fuzzer.cc): two control bytes, units, then
  // perhaps a manifest. A store that shows and checks back to itself; one with arguments that
  // are not UTF-8; one whose third slot repeats a name; one under a key file of each other
  // shape; a file that is no store; and manifests of their own: the demo's, one whose strings
  // break rules at length, and one past the 1 MiB limit.
  const auto storeSeed = [&](std::uint8_t key, const std::vector<BusinessRecord>& slots,
                             std::string_view manifest) {
    Bytes seed = {key, static_cast<std::uint8_t>(slots.size())};
    for (const BusinessRecord& record : slots) {
      seed.push_back(0);
      const SlotPlaintext plaintext = testing::encodePlaintext(record);
      seed.insert(seed.end(), plaintext.begin(), plaintext.end());
    }
    const ByteView text = asBytes(manifest);
    seed.insert(seed.end(), text.begin(), text.end());
    writeSeed(out + "/store_words_fuzzer", n++, seed);
  };
  n = 0;
  storeSeed(0, records, "");
  BusinessRecord foreign = testing::sampleNativeRecord();
  foreign.arguments = {"caf\xe9", std::string(200, '\xff'), "ok"};
  storeSeed(0, {foreign}, "");
  BusinessRecord again = testing::sampleNativeRecord();
  again.identifier = "again";
  storeSeed(0, {records[0], records[1], again}, "");
  for (std::uint8_t key = 8; key <= 12; ++key) storeSeed(key, records, "");
  writeSeed(out + "/store_words_fuzzer", n++, prefixed(0, prefixed(0xff, asBytes("no store"))));
  const Bytes demo = testing::readFile(argv[2]);
  storeSeed(0, records, std::string_view(reinterpret_cast<const char*>(demo.data()), demo.size()));
  const std::string longPath = "opt/" + std::string(120, 'x') + "/../bin/\\u00e9t\\u00e9";
  storeSeed(0, {},
            R"({"records": [{"slot": 0, "kind": "native", "identifier": "a b", "nativeName": "n",
              "nativePath": ")" +
                longPath + R"(", "arguments": [], "environment": ["NOEQUALS",
              ")" +
                std::string(300, 'y') + R"("]}, {"slot": 1, "kind": "native", "identifier": "a",
              "nativeName": "n", "nativePath": "bin/n"}]})");
  storeSeed(0, {}, expanded(kMaxManifestSize, R"({"records": [)", " ", "]}"));

  // Command lines (command_line_fuzzer.cc), arguments ended by NUL, on the files that target
  // makes: every command on files it takes, and some of an operator's mistakes.
  const std::string_view kCommandLines[] = {
      "show\0key\0records.bin"sv,
      "inspect\0other.key\0damaged.bin"sv,
      "check\0key\0manifest.json"sv,
      "check\0-"sv,
      "seal\0key\0manifest.json\0new.bin"sv,
      "seal\0--dry-run\0--force\0key\0bad.json\0records.bin"sv,
      "seal\0--strict-generations\0key\0manifest.json\0records.bin"sv,
      "create-key\0new.key"sv,
      "key-id\0other.key"sv,
      "rekey\0key\0other.key\0records.bin\0rekeyed.bin"sv,
      "stage\0key\0records.bin\0staged"sv,
      "build-id\0program"sv,
      "help\0seal"sv,
      "--version"sv,
      "show\0--help"sv,
      "shwo\0key"sv,
      "inspect\0--frce\0key\0records.bin"sv,
      "seal\0key\0manifest.json\0dir/"sv,
      "inspect\0key\0\0records.bin"sv,
      "check\0--\0-x"sv,
  };
  n = 0;
  for (const std::string_view line : kCommandLines)
    writeSeed(out + "/command_line_fuzzer", n++, asBytes(line));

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
  // A payload one byte past the writer's limit, which it refuses for its size.
  Bytes oversized = {1, 0, 30, 0};
  oversized.resize(oversized.size() + kDeploymentMaxPayload + 1, 'x');
  writeSeed(out + "/read_deployment_record_fuzzer", 5, oversized);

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

  // At the limits, in the few bytes of fuzzing::expandedText: an inactive record of 131,072
  // empty arguments, which renders past 1 MiB (and so names a record no store holds), and a
  // manifest past 1 MiB, refused unread.
  writeSeed(out + "/manifest_fuzzer", seed++,
            asBytes(expanded(131071, R"({"records": [{"slot": 0, "kind": "native", "active": false,
              "arguments": ["")",
                             ",\"\"", "]}]}")));
  writeSeed(out + "/manifest_fuzzer", seed++,
            asBytes(expanded(kMaxManifestSize, R"({"records": [)", " ", "]}")));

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

  seed = 0;
  for (const std::string& stream : fuzzing::reportSeeds()) {
    writeSeed(out + "/fleet_reports_fuzzer", seed++, asBytes(stream));
  }
  fuzzing::writeInstallSeeds(out + "/install_fuzzer");
  return 0;
}
