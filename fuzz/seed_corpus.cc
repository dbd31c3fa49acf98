// fuzz_seed_corpus OUT_DIR DEMO_MANIFEST: writes the seed corpus of every fuzz target into
// OUT_DIR/<target>/. make-corpus.sh runs it; the output is committed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "container/deployment_record.h"
#include "records/record_sealing.h"
#include "validation/record_rules.h"

using namespace business;

namespace {

constexpr BusinessKey kFuzzBusinessKey = {
    0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf,
    0xb0, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xbb, 0xbc, 0xbd, 0xbe, 0xbf};

void writeSeed(const std::string& directory, int number, ByteView contents) {
  ::mkdir(directory.c_str(), 0755);
  const std::string path = directory + "/seed-" + std::to_string(number);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid() || !writeFully(fd.get(), contents)) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

Bytes readAll(const std::string& path) {
  UniqueFd fd;
  struct stat status {};
  if (openRegularFileForReading(path, 0, 1 << 24, &fd, &status) != FileOpenStatus::Opened) {
    std::perror(path.c_str());
    std::exit(1);
  }
  Bytes contents(static_cast<std::size_t>(status.st_size));
  if (!readFully(fd.get(), contents)) std::exit(1);
  return contents;
}

std::vector<BusinessRecord> sampleRecords() {
  BusinessRecord native;
  native.active = true;
  native.generation = 7;
  native.identifier = "svc";
  native.nativeName = "a";
  native.nativePath = "bin/a";
  native.arguments = {"-q", ""};
  native.environment = {"A=1"};

  BusinessRecord full = native;
  full.identifier = "full";
  full.nativeName = "full";
  full.nativePath = "opt/full/bin/full";
  full.arguments = StringList(15, "--argument");  // 218 of the 264 bytes with the environment
  full.environment = {"PATH=/system/bin:/vendor/bin", "X="};

  BusinessRecord apk;
  apk.active = true;
  apk.apkService = true;
  apk.generation = 4294967295u;
  apk.identifier = "push";
  apk.apkName = "pusher";
  apk.apkPackage = "com.example.push";
  apk.apkServiceClass = ".PushService$Inner";
  apk.apkHex64 = std::string(64, 'a');
  apk.apkHex32 = std::string(32, '0');
  apk.environment = {"MODE=fast", "", "NOEQUALS"};

  BusinessRecord inactiveApk;
  inactiveApk.apkService = true;
  inactiveApk.generation = 3;
  return {native, full, apk, BusinessRecord{}, inactiveApk};
}

SlotPlaintext plaintextOf(const BusinessRecord& record) {
  SlotPlaintext plaintext;
  std::string errorText;
  if (!encodeSlotPayload(record, plaintext, &errorText)) {
    std::fprintf(stderr, "seed record %s: %s\n", record.identifier.c_str(), errorText.c_str());
    std::exit(1);
  }
  return plaintext;
}

Bytes sealedImage(const std::vector<BusinessRecord>& records) {
  Bytes image(kRecordFileSize);
  for (std::size_t index = 0; index < kRecordSlotCount; ++index) {
    const BusinessRecord record = index < records.size() ? records[index] : BusinessRecord{};
    std::uint8_t nonce[kSlotNonceSize] = {static_cast<std::uint8_t>(index)};
    sealRecordSlot(
        static_cast<std::uint16_t>(index), kFuzzBusinessKey, record.generation, plaintextOf(record),
        nonce, MutableByteView(image).subspan(index * kRecordSlotSize).first<kRecordSlotSize>());
  }
  return image;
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
    writeSeed(out + "/decode_slot_payload_fuzzer", n++, plaintextOf(record));
  }

  // Record files: one raw sealed image, and slot plaintexts for the sealing mode.
  writeSeed(out + "/decode_record_slots_fuzzer", 0, prefixed(0, sealedImage(records)));
  Bytes units = {1};
  for (const BusinessRecord& record : records) {
    units.push_back(0);
    const SlotPlaintext plaintext = plaintextOf(record);
    units.insert(units.end(), plaintext.begin(), plaintext.end());
  }
  writeSeed(out + "/decode_record_slots_fuzzer", 1, units);

  // Deployment records: a sealed key file, a plain file, and payloads for the sealing mode.
  const std::string scratch = out + "/.scratch-record";
  Bytes keyPayload = {'B', 'U', 'S', 'K', 'E', 'Y', 0x01, 0x00};
  keyPayload.insert(keyPayload.end(), kFuzzBusinessKey.begin(), kFuzzBusinessKey.end());
  if (!writeDeploymentRecord(scratch, keyPayload, nullptr)) return 1;
  writeSeed(out + "/read_deployment_record_fuzzer", 0, prefixed(0, readAll(scratch)));
  ::unlink(scratch.c_str());
  writeSeed(out + "/read_deployment_record_fuzzer", 1, prefixed(0, asBytes("DINRE")));
  writeSeed(out + "/read_deployment_record_fuzzer", 2, prefixed(0, asBytes("DINREC\x01")));
  Bytes sealedMode = {1, 0, 30, 0};
  sealedMode.insert(sealedMode.end(), keyPayload.begin(), keyPayload.end());
  writeSeed(out + "/read_deployment_record_fuzzer", 3, sealedMode);
  sealedMode[3] = 0x10;
  writeSeed(out + "/read_deployment_record_fuzzer", 4, sealedMode);

  writeSeed(out + "/manifest_fuzzer", 0, readAll(argv[2]));
  writeSeed(out + "/manifest_fuzzer", 1, asBytes(R"({"records": []})"));
  writeSeed(out + "/manifest_fuzzer", 2,
            asBytes(R"({"records": [{"slot": 3, "active": false, "kind": "apkService",
              "generation": 9}, {"slot": 4, "kind": "native", "identifier": "x",
              "nativeName": "x", "nativePath": "x", "arguments": ["caf\u00e9", "\u0000"]}]})"));
  // A field name holding a line feed must still give a one-line message.
  writeSeed(out + "/manifest_fuzzer", 3,
            asBytes(R"({"records": [{"slot": 0, "kind": "native", "x\ny": 1}]})"));
  return 0;
}
